#include <gtest/gtest.h>

#include "shell/components.hpp"
#include "shell/page_script.hpp"

namespace nimbrel::shell {
namespace {

TEST(DialogOptions, DecodesOpenOptions) {
    auto all = parse_open_options(
        R"({"multiple":true,"title":"选择文件","filters":[{"name":"视频","extensions":["mp4","MOV"]}]})");
    ASSERT_TRUE(all) << all.error();
    EXPECT_TRUE(all->multiple);
    EXPECT_FALSE(all->directory);
    EXPECT_EQ(all->title, "选择文件");
    ASSERT_EQ(all->filters.size(), 1u);
    EXPECT_EQ(all->filters[0].extensions, (std::vector<std::string>{"mp4", "MOV"}));

    auto none = parse_open_options("{}");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->multiple || none->directory || none->title);
    EXPECT_TRUE(parse_open_options(R"({"directory":true,"multiple":null})"));

    const std::string deep = R"({"filters":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_FALSE(parse_open_options(deep));
    EXPECT_FALSE(parse_message_options("dialog:message", deep));
    EXPECT_FALSE(parse_exit_code(deep));
    for (auto bad : {R"({"multiple":1})", R"({"title":5})", R"({"filters":{}})",
                     R"({"filters":[{"name":"x"}]})", R"({"filters":[{"name":"x","extensions":[1]}]})", "[1]", "nope"})
        EXPECT_FALSE(parse_open_options(bad)) << bad;
}

TEST(DialogOptions, DecodesMessagesAndExitCodes) {
    auto message = parse_message_options("dialog:message", R"({"message":"完成","kind":"warning"})");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->kind, MessageKind::warning);
    EXPECT_FALSE(parse_message_options("dialog:message", R"({"title":"t"})"));
    EXPECT_FALSE(parse_message_options("dialog:message", R"({"message":"m","kind":"loud"})"));
    EXPECT_EQ(parse_exit_code(R"({"code":3})"), 3);
    EXPECT_EQ(parse_exit_code("{}"), 0);
    EXPECT_FALSE(parse_exit_code(R"({"code":"3"})"));
    EXPECT_FALSE(parse_exit_code(R"({"code":1e12})"));
}

TEST(DialogFilters, PatternsMatchAnyLetterCase) {
    EXPECT_EQ(case_insensitive_pattern("mp4"), "*.[mM][pP]4");
    EXPECT_EQ(case_insensitive_pattern("JPEG"), "*.[jJ][pP][eE][gG]");
    EXPECT_EQ(case_insensitive_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
    EXPECT_EQ(case_insensitive_pattern("a*b"), "*.[aA][*][bB]");
}

TEST(DialogAnswer, NullTextOrList) {
    EXPECT_EQ(open_answer({}, false), "null");
    EXPECT_EQ(open_answer({}, true), "null");
    EXPECT_EQ(open_answer({"/a/视频.mp4"}, false), R"("/a/视频.mp4")");
    EXPECT_EQ(open_answer({"/a", "/b \"c\""}, true), R"(["/a","/b \"c\""])");
}

TEST(FileDrop, AbsolutePathsFromAUriList) {
    auto paths = paths_from_uri_list(
        "# comment\r\nfile:///home/u/a%20b.mp4\r\nfile:///home/u/%E8%A7%86%E9%A2%91.mov\r\n"
        "https://example.com/x.mp4\r\nfile:relative\r\n\r\n");
    EXPECT_EQ(paths, (std::vector<std::string>{"/home/u/a b.mp4", "/home/u/视频.mov"}));
    EXPECT_TRUE(paths_from_uri_list("").empty());
    // A file on another host is not the local file of the same path.
    EXPECT_EQ(paths_from_uri_list("file://nas/share/x.mp4\r\nfile://localhost/home/u/y.mp4\r\n"),
              (std::vector<std::string>{"/home/u/y.mp4"}));
}

TEST(PageScript, CarriesTheKeyAndKeepsPayloadsAsData) {
    auto script = page_script("abcdefghij0123456789");
    EXPECT_NE(script.find("'abcdefghij0123456789'"), std::string::npos);
    EXPECT_EQ(script.find("__NIMBREL_INVOKE_KEY__"), std::string::npos);
    EXPECT_EQ(script.find("__NIMBREL_DEV_ORIGIN__"), std::string::npos);
    // The file's leading comment is for its readers; the page gets the script alone.
    EXPECT_TRUE(script.starts_with("(function () {")) << script.substr(0, 80);
    EXPECT_NE(script.find("var DEV = null;"), std::string::npos);
    EXPECT_NE(page_script("abcdefghij0123456789", "http://127.0.0.1:1420").find(R"(var DEV = "http://127.0.0.1:1420";)"),
              std::string::npos);
    auto odd = page_script("k", "http://__NIMBREL_INVOKE_KEY__");  // a value is never taken for a point
    EXPECT_NE(odd.find(R"(var DEV = "http://__NIMBREL_INVOKE_KEY__";)"), std::string::npos);
    EXPECT_NE(odd.find("var KEY = 'k';"), std::string::npos);
    EXPECT_EQ(event_script("mark-progress", R"({"path":"</script>\"x"})"),
              R"(window.__shell && window.__shell.__emit("mark-progress", "{\"path\":\"</script>\\\"x\"}");)");
}

// GTK answers a data request late: an answer that comes after the drag has left or has been
// dropped must not tell the page that a new drag has entered (its overlay would stay up).
TEST(DragTracker, LateDataAfterLeaveOrDropIsNotANewEnter) {
    using E = DragTracker::Event;
    {
        DragTracker drag;  // over, then dropped after the paths have come
        EXPECT_TRUE(drag.motion());
        EXPECT_FALSE(drag.motion());
        EXPECT_EQ(drag.data_received(), E::enter);
        drag.drop();
        EXPECT_EQ(drag.data_received(), E::drop);
    }
    {
        DragTracker drag;  // dropped before the first request was answered: two answers follow
        EXPECT_TRUE(drag.motion());
        drag.drop();
        EXPECT_EQ(drag.data_received(), E::drop);
        EXPECT_EQ(drag.data_received(), E::none);
    }
    {
        DragTracker drag;  // passed over the window quickly: left before the paths came
        EXPECT_TRUE(drag.motion());
        EXPECT_TRUE(drag.leave_expired());
        EXPECT_EQ(drag.data_received(), E::none);
        EXPECT_FALSE(drag.leave_expired());
        EXPECT_TRUE(drag.motion());  // a new drag asks again
        EXPECT_EQ(drag.data_received(), E::enter);
    }
    {
        DragTracker drag;  // the leave that GTK reports just before a drop is not a leave
        EXPECT_TRUE(drag.motion());
        EXPECT_EQ(drag.data_received(), E::enter);
        drag.drop();
        EXPECT_FALSE(drag.leave_expired());
        EXPECT_EQ(drag.data_received(), E::drop);
    }
}

}  // namespace
}  // namespace nimbrel::shell
