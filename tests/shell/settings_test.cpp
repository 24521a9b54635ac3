#include <gtest/gtest.h>

#include "settings/settings.hpp"

namespace nimbrel::settings {
namespace {

TEST(BuiltInSettings, WindowIdentityAndPolicy) {
    auto ctx = build_app_context();
    ASSERT_TRUE(ctx) << ctx.error();
    EXPECT_EQ(ctx->identity.product_name, "QorinToolbox");
    EXPECT_EQ(ctx->identity.version, "0.3.0");
    EXPECT_EQ(ctx->identity.identifier, "com.qorin.toolbox");
    EXPECT_EQ(ctx->window.label, "main");
    EXPECT_EQ(ctx->window.title, "澜禾工具箱");
    EXPECT_EQ(std::pair(ctx->window.width, ctx->window.height), std::pair(1120, 780));
    EXPECT_EQ(std::pair(ctx->window.min_width, ctx->window.min_height), std::pair(920, 640));
    EXPECT_EQ(ctx->icons.window_rgba.size(), 4096u);
    // Both servers of this build's settings, by origin.
    EXPECT_EQ(ctx->csp, "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' " +
                            origin_of(NIMBREL_TEST_LOGIN_API_BASE).value_or("?") + " " +
                            origin_of(NIMBREL_TEST_UPDATE_ORIGIN).value_or("?") + "; img-src 'self' data:");
    EXPECT_FALSE(ctx->updater.public_key.empty());
    EXPECT_TRUE(ctx->updater.endpoint.ends_with("?type=qorin_toolbox&target={{target}}&arch={{arch}}"));
    EXPECT_EQ(ctx->updater.install_mode, "passive");
}

TEST(BuiltInSettings, DevelopmentPolicyAddsTheServerAfterSelf) {
    EXPECT_EQ(development_policy("https://login.example.com", "https://update.example.com", "127.0.0.1:1420"),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' ws://127.0.0.1:1420 "
              "http://127.0.0.1:1420 https://login.example.com https://update.example.com; img-src 'self' data:");
    // This build is no development-window build: it has no such settings to use.
    auto ctx = build_app_context();
    ASSERT_TRUE(ctx);
    EXPECT_FALSE(ctx->development);
}

TEST(BuiltInSettings, OriginsOfServerAddresses) {
    EXPECT_EQ(origin_of("https://Login.Example.com/api/v1?x=1"), "https://login.example.com");
    EXPECT_EQ(origin_of("http://127.0.0.1:18731"), "http://127.0.0.1:18731");
    EXPECT_FALSE(origin_of("login.example.com"));
    EXPECT_FALSE(origin_of("https:///path"));
    EXPECT_FALSE(origin_of("https://user@host/"));
}

TEST(Permissions, GrantsTheDefaultSetsOnly) {
    auto ctx = build_app_context();
    ASSERT_TRUE(ctx);
    for (auto granted : {"dialog:open", "dialog:message", "dialog:confirm", "process:restart", "process:exit",
                         "updater:check", "updater:download_and_install", "event:listen", "window:inner_size"})
        EXPECT_TRUE(permitted(ctx->capability, granted)) << granted;
    for (auto refused : {"window:close", "window:set_title", "window:set_size", "window:set_position", "shell:open",
                         "fs:read_file", "dialog:", "dialog:open ", "Dialog:open", ""})
        EXPECT_FALSE(permitted(ctx->capability, refused)) << refused;
}

}  // namespace
}  // namespace nimbrel::settings
