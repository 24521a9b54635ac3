/*
 * Writes an Error for test output: its kind in brackets, then its message.
 */
#include "core/error.hpp"

#include <ostream>

namespace nimbrel {

std::ostream& operator<<(std::ostream& out, const Error& error) {
    // A value outside the enum matches no case and prints only the message.
    switch (error.kind) {
        case Error::Kind::refused: out << "[refused] "; break;
        case Error::Kind::failed: out << "[failed] "; break;
        case Error::Kind::ended_by_program: out << "[ended by the program] "; break;
        case Error::Kind::cancelled: out << "[cancelled] "; break;
        case Error::Kind::abnormal_end: out << "[abnormal end] "; break;
    }
    return out << error.message;
}

}  // namespace nimbrel
