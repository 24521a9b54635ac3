/*
 * Sets a platform fault hook for the object's lifetime; the destructor clears it rather than
 * restoring any earlier hook.
 */
#include "support/fault_scope.hpp"

#include <utility>

namespace nimbrel::test {

FaultScope::FaultScope(platform::FaultHook hook) { platform::set_fault_hook(std::move(hook)); }

FaultScope::~FaultScope() { platform::set_fault_hook(nullptr); }

}  // namespace nimbrel::test
