#include "core/error.hpp"

#include <ostream>

namespace nimbrel {

std::ostream& operator<<(std::ostream& out, const Error& error) {
    if (error.kind == Error::Kind::abnormal_end) out << "[abnormal end] ";
    return out << error.message;
}

}  // namespace nimbrel
