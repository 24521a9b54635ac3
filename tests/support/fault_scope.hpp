#pragma once
// The platform layer's fault seam, held for one scope of a test.
#include "platform/fault.hpp"

namespace nimbrel::test {

// Sets the fault hook while it lives and clears it when it goes, however the test goes on.
class FaultScope {
public:
    explicit FaultScope(platform::FaultHook hook);
    ~FaultScope();
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;
};

}  // namespace nimbrel::test
