#pragma once
// The test seam behind set_fault_hook, shared by the platform implementations.
#include <string>
#include <string_view>

namespace nimbrel::platform::detail {

// Asks the hook whether `operation` on `path` must fail: the OS error number, or 0 to go on.
int injected_fault(std::string_view operation, const std::string& path);

}  // namespace nimbrel::platform::detail
