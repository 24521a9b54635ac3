#include "commands.hpp"

namespace nimbrel {

// No command is served yet.
bool handle_invoke(const AppHandle&, std::string_view, std::string_view, std::unique_ptr<Responder>&) { return false; }

}  // namespace nimbrel
