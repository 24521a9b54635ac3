// The marker catalogue and its rules.
#include <gtest/gtest.h>

#include "core/markers.hpp"
#include "core/records.hpp"
#include "core/records_json.hpp"

using namespace nimbrel;

TEST(Markers, Catalogue) {
    // The catalogue has one entry; its label and description are checked only by their byte
    // length, and to_json writes the fields in this order with the key defaultOn.
    auto catalogue = marker_catalogue();
    ASSERT_EQ(catalogue.size(), 1u);
    const MarkerDescriptor& m = catalogue[0];
    EXPECT_EQ(m.id, "synthetic-performer");
    EXPECT_EQ(m.field, MarkerField::subject);
    EXPECT_EQ(m.value, COMPLIANCE_KEYWORD);
    EXPECT_EQ(COMPLIANCE_KEYWORD, "contains-synthetic-performer");
    EXPECT_EQ(m.label.size(), 37u);
    EXPECT_EQ(m.description.size(), 254u);
    EXPECT_TRUE(m.default_on);
    EXPECT_EQ(find_marker("synthetic-performer"), &catalogue[0]);
    // The lookup is case-sensitive: a different case finds nothing.
    EXPECT_EQ(find_marker("Synthetic-Performer"), nullptr);
    EXPECT_EQ(to_json(catalogue), "[{\"id\":\"synthetic-performer\",\"field\":\"subject\","
                                  "\"value\":\"contains-synthetic-performer\",\"label\":\"" + m.label +
                                  "\",\"description\":\"" + m.description + "\",\"defaultOn\":true}]");
}

TEST(Markers, ResolveIds) {
    using Ids = std::vector<std::string>;
    EXPECT_EQ(default_marker_ids(), Ids{"synthetic-performer"});
    // No selection means the defaults, an empty selection is an error, repeats pass through
    // unchanged, and only the first unknown id is reported.
    EXPECT_EQ(resolve_marker_ids(std::nullopt).value(), Ids{"synthetic-performer"});
    EXPECT_EQ(resolve_marker_ids(Ids{}).error().message, "请至少选择一种标记");
    EXPECT_EQ(resolve_marker_ids(Ids{"synthetic-performer", "synthetic-performer"}).value(),
              (Ids{"synthetic-performer", "synthetic-performer"}));
    EXPECT_EQ(resolve_marker_ids(Ids{"Synthetic-Performer"}).error().message, "未知的标记类型: Synthetic-Performer");
    EXPECT_EQ(resolve_marker_ids(Ids{"synthetic-performer", "x", "y"}).error().message, "未知的标记类型: x");
}

TEST(DetectMarkers, FindsTheKeywordOnlyByExactBytes) {
    const std::string keyword(COMPLIANCE_KEYWORD);
    using V = std::vector<std::string>;
    // Strings other than the keyword are ignored, and the keyword found twice still yields its id
    // only once.
    EXPECT_EQ(detect_markers(V{"other", keyword, keyword}, std::nullopt), V{"synthetic-performer"});
    EXPECT_TRUE(detect_markers(V{" " + keyword}, std::nullopt).empty());
    EXPECT_TRUE(detect_markers(V{"Contains-Synthetic-Performer"}, std::nullopt).empty());
    // The second argument is checked against source-type markers, so the subject keyword given
    // there matches nothing.
    EXPECT_TRUE(detect_markers(V{}, keyword).empty());  // the built-in marker is a subject, not a source type
}

// A selection may repeat a marker; what a job writes or removes holds each value once, in the
// order first selected.
TEST(Markers, KeywordsAreEachOnceInTheOrderFirstSelected) {
    using V = std::vector<std::string>;
    const MarkerDescriptor a{.id = "a", .field = MarkerField::subject, .value = "x"};
    const MarkerDescriptor b{.id = "b", .field = MarkerField::subject, .value = "y"};
    const MarkerDescriptor t{.id = "t", .field = MarkerField::digital_source_type, .value = "z"};
    // t is a digital_source_type marker and is left out; of the subjects, y is seen first and x
    // second, giving {"y", "x"} however often either repeats.
    EXPECT_EQ(marker_keywords(std::vector<MarkerDescriptor>{b, a, t, a, b, b}), (V{"y", "x"}));
    const std::vector<MarkerDescriptor> repeated = selected_markers(V(3, "synthetic-performer"));
    EXPECT_EQ(repeated.size(), 3u);
    EXPECT_EQ(marker_keywords(repeated), V{std::string(COMPLIANCE_KEYWORD)});
}
