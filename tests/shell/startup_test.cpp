#include <gtest/gtest.h>
#include <pthread.h>

#include "platform/thread.hpp"

namespace nimbrel::platform {
namespace {

// The settings are built on a thread of its own with an 8 MiB stack, and start-up waits for it.
TEST(ContextThread, RunsTheBodyWithTheAskedStackAndWaits) {
    std::size_t stack = 0;
    bool ran = false;
    auto done = run_on_thread(8 * 1024 * 1024, [&] {
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        ran = true;
    });
    ASSERT_TRUE(done);
    EXPECT_TRUE(ran);
    EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(ContextThread, ImpossibleStackIsAnErrorAndTheBodyDoesNotRun) {
    bool ran = false;
    auto done = run_on_thread(1, [&] { ran = true; });
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().message.find("(os error"), std::string::npos);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace nimbrel::platform
