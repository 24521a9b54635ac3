#pragma once
// The test seam of the file-system services: set_fault_hook for tests, and the question the
// platform implementations ask it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::platform {

// Test seam: when set, every mutating call and the free-space query ask the hook first; a
// returned OS error number makes the call fail with it. `operation` is the function's name.
using FaultHook = std::function<std::optional<int>(std::string_view operation, const std::string& path)>;
void set_fault_hook(FaultHook hook);

}  // namespace nimbrel::platform

namespace nimbrel::platform::detail {

// Asks the hook whether `operation` on `path` must fail: the OS error number, or 0 to go on.
int injected_fault(std::string_view operation, const std::string& path);

}  // namespace nimbrel::platform::detail
