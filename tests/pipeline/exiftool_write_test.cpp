// ExifTool's write of marking and unmarking on real files: photos with minor flaws in their XMP
// (a property named twice, a mistaken namespace URI, several rdf:about values), damaged images
// that must still fail, and animated PNGs that keep their frames for FFmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "exiftool/run.hpp"
#include "pipeline/exiftool_write.hpp"
#include "pipeline/mark.hpp"
#include "pipeline/unmark.hpp"
#include "support/fake_bridge.hpp"
#include "support/fake_exiftool.hpp"
#include "support/support.hpp"

namespace nimbrel::test {
namespace {

using nlohmann::json;

constexpr const char* KEYWORD = "contains-synthetic-performer";

// What a phone camera writes: exif:InteroperabilityVersion twice, the second copy with another
// value, beside properties of other namespaces and kinds; `subjects` are the dc:subject items.
std::string phone_xmp(std::initializer_list<std::string_view> subjects) {
    std::string items;
    for (auto subject : subjects) items += "<rdf:li>" + std::string(subject) + "</rdf:li>";
    return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/'"
           " xmlns:tiff='http://ns.adobe.com/tiff/1.0/' xmlns:dc='http://purl.org/dc/elements/1.1/'"
           " xmlns:xmp='http://ns.adobe.com/xap/1.0/'>"
           "<exif:InteroperabilityVersion>0100</exif:InteroperabilityVersion>"
           "<tiff:ResolutionUnit>2</tiff:ResolutionUnit>"
           "<exif:InteroperabilityVersion>0101</exif:InteroperabilityVersion>"
           "<xmp:CreatorTool>PhoneCam 1.0</xmp:CreatorTool>"
           "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Beach</rdf:li></rdf:Alt></dc:title>"
           "<dc:subject><rdf:Bag>" +
           items + "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>";
}

// A generated image of `kind` with tags outside XMP and `xmp` as its XMP packet, byte for byte
// (ExifTool copies a packet given whole without reading it).
std::string photo_with_xmp(Media kind, const std::string& path, const std::string& xmp) {
    make_media(kind, path);
    if (kind == Media::jpeg)
        run_exiftool_tool({"-q", "-overwrite_original", "-EXIF:Artist=Ann", "-EXIF:Make=PhoneCam",
                           "-IPTC:Keywords=iptc-keyword", "-Comment=hello", path});
    const std::string packet = path + ".xmp";
    write_bytes(packet, xmp);
    run_exiftool_tool({"-q", "-overwrite_original", "-xmp<=" + packet, path});
    std::filesystem::remove(native_path(packet));
    return path;
}

// Every tag outside XMP and the file's own facts (names, dates, size), by group and name.
json tags_outside_xmp(const std::string& path) {
    json all = json::parse(run_exiftool_tool({"-j", "-a", "-G1", "-n", path}))[0];
    json kept = json::object();
    for (auto& [key, value] : all.items()) {
        if (key == "SourceFile" || key.starts_with("XMP") || key.starts_with("System:") || key.starts_with("File:") ||
            key.starts_with("ExifTool:"))
            continue;
        kept[key] = value;
    }
    return kept;
}

// The XMP properties, "[group] Tag : value" sorted, a property named twice listed twice; the
// writer's own XMPToolkit left out.
std::vector<std::string> xmp_properties(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream out(run_exiftool_tool({"-a", "-G1", "-s", "-n", "-XMP:all", path}));
    for (std::string line; std::getline(out, line);) {
        std::string compact;
        std::istringstream words(line);
        for (std::string word; words >> word;) compact += (compact.empty() ? "" : " ") + word;
        if (!compact.empty() && !compact.starts_with("[XMP-x] XMPToolkit")) lines.push_back(compact);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// FFmpeg's digest of every decoded frame: the pixels as FFmpeg reads them.
std::string frame_digests(const std::string& path) {
    std::string out = run_tool(ffmpeg_path(), {"-hide_banner", "-loglevel", "error", "-i", path, "-f", "framemd5", "-"});
    std::string frames;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#') frames += line + "\n";
    return frames;
}

struct Snapshot {
    json tags;
    std::string frames;
};
Snapshot snapshot(const std::string& path) { return {tags_outside_xmp(path), frame_digests(path)}; }

MarkResult mark_one_file(const std::string& path, const ToolPaths& tools = real_tools()) {
    FakeApp app;
    auto results = mark_batch(app.handle, std::vector<std::string>{path}, {.marker_ids = {"synthetic-performer"}}, tools);
    EXPECT_TRUE(results);
    return results ? results->at(0) : MarkResult{};
}

UnmarkResult unmark_one_file(const std::string& path, const ToolPaths& tools = real_tools()) {
    FakeApp app;
    auto results = unmark_batch(app.handle, std::vector<std::string>{path}, tools);
    EXPECT_TRUE(results);
    return results ? results->at(0) : UnmarkResult{};
}

TEST(ExifToolWrite, OnlyMinorXmpFlawsAreWrittenAgainIgnoringMinorErrors) {
    struct Case {
        const char* err;
        bool again;
    } cases[] = {
        {"Warning: [Minor] Duplicate XMP property: exif:InteroperabilityVersion - /p/a.jpg\n", true},
        {"Warning: [Minor] Duplicate XMP property: exif:A - a.jpg\r\n"
         "Warning: [Minor] Duplicate XMP property: tiff:B - a.jpg\nWarning: [minor] Ignored empty rdf:Bag list\n",
         true},
        {"  Warning: [Minor] Duplicate XMP property: exif:A  \n\n", true},
        {"", false},
        {"Warning: [minor] Empty XMP - a.jpg\n", false},
        {"Warning: Error parsing XMP - a.jpg\n", false},
        {"Warning: [Minor] Can't handle XMP attribute 'foo:bar' - a.jpg\n", false},
        {"Warning: [Minor] Improperly enclosed XMP property: x:xmpmeta/xmp:A - a.jpg\n", false},
        // Another cause "-m" would pass over as well: nothing is passed over.
        {"Warning: [Minor] Duplicate XMP property: exif:A - a.jpg\n"
         "Warning: [Minor] IPTC doesn't conform to spec: Records out of sequence - a.jpg\n",
         false},
        {"warning: [Minor] Duplicate XMP property: exif:A\n", false},
        {"Warning: [minor] Duplicate XMP property: exif:A\n", false},
        // A corrected namespace only tells; the duplicate it made is what left the write undone.
        {"Warning: [minor] Fixed incorrect URI for xmlns:MicrosoftPhoto_1_ - a.jpg\n", false},
        {"Warning: [minor] Fixed incorrect URI for xmlns:MicrosoftPhoto_1_ - a.jpg\n"
         "Warning: [Minor] Duplicate XMP property: MicrosoftPhoto:Rating - a.jpg\n",
         true},
        {"Warning: [Minor] Fixed incorrect URI for xmlns:MicrosoftPhoto_1_ - a.jpg\n", true},
        {"Error: [minor] Different 'rdf:about' attributes not handled - a.jpg\n", true},
        {"Warning: [minor] Fixed incorrect URI for xmlns:MicrosoftPhoto_1_ - a.jpg\n"
         "Error: [minor] Different 'rdf:about' attributes not handled - a.jpg\n",
         true},
        {"Error: Different 'rdf:about' attributes not handled - a.jpg\n", false},
        {"Error: [minor] Bad CRC for IHDR chunk - a.png\n", false},
        {"Error: [minor] Different 'rdf:about' attributes not handled - a.png\n"
         "Error: [minor] Bad CRC for IHDR chunk - a.png\n",
         false},
        {"Warning: [Minor] Duplicate XMP property: exif:A - a.jpg\nError: Corrupted JPEG image - a.jpg\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(passes_over_minor_xmp(c.err), c.again) << c.err;

    EXPECT_EQ(with_warnings("写入后校验失败：未读到标记", {}), "写入后校验失败：未读到标记");
    EXPECT_EQ(with_warnings("移除后校验失败：文件仍含标记", {.lines = {"Warning: a", "Warning: b", "Warning: c", "Warning: d"}}),
              "移除后校验失败：文件仍含标记（Warning: a; Warning: b; Warning: c）");
}

// Phone photos whose XMP names a property twice: ExifTool alone would copy them unchanged. Every
// tag outside XMP, every pixel and every XMP property but the second copy stays.
TEST(ExifToolWrite, PhotoWhoseXmpNamesAPropertyTwiceIsMarkedAndUnmarked) {
    const std::vector<std::string> kept{"[XMP-dc] Title : Beach", "[XMP-exif] InteroperabilityVersion : 0100",
                                        "[XMP-tiff] ResolutionUnit : 2", "[XMP-xmp] CreatorTool : PhoneCam 1.0"};
    auto with = [&](std::string subjects) {
        std::vector<std::string> lines = kept;
        lines.push_back("[XMP-dc] Subject : " + subjects);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    TempDir dir;

    const std::string photo = photo_with_xmp(Media::jpeg, dir.file("IMG_0001.jpg"), phone_xmp({"holiday"}));
    ASSERT_EQ(xmp_properties(photo).size(), 6u) << "the packet's duplicate is what the test is about";
    const Snapshot before = snapshot(photo);
    const std::string photo_bytes = read_bytes(photo);
    MarkResult marked = mark_one_file(photo);
    ASSERT_EQ(marked.status, MarkStatus::success) << marked.error.value_or("");
    ASSERT_EQ(marked.output_path, dir.file("IMG_0001_marked.jpg"));
    EXPECT_EQ(marked.subjects, (std::vector<std::string>{"holiday", KEYWORD}));
    EXPECT_EQ(xmp_properties(*marked.output_path), with(std::string("holiday, ") + KEYWORD));
    const Snapshot after_mark = snapshot(*marked.output_path);
    EXPECT_EQ(after_mark.tags, before.tags);
    EXPECT_EQ(after_mark.frames, before.frames);
    EXPECT_EQ(read_bytes(photo), photo_bytes);

    // Marked elsewhere, the duplicate still in: unmarking replaces it with the cleaned file.
    const std::string other = photo_with_xmp(Media::jpeg, dir.file("IMG_0002.jpg"), phone_xmp({"holiday", KEYWORD}));
    const Snapshot other_before = snapshot(other);
    UnmarkResult unmarked = unmark_one_file(other);
    ASSERT_EQ(unmarked.status, UnmarkStatus::success) << unmarked.error.value_or("");
    EXPECT_EQ(unmarked.output_path, other);
    EXPECT_EQ(xmp_properties(other), with("holiday"));
    const Snapshot after_unmark = snapshot(other);
    EXPECT_EQ(after_unmark.tags, other_before.tags);
    EXPECT_EQ(after_unmark.frames, other_before.frames);

    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"IMG_0001.jpg", "IMG_0001_marked.jpg", "IMG_0002.jpg"}));
}

// What photo managers write, each a flaw ExifTool alone keeps the XMP for, shown by the warning
// it prints first: Windows' rating under both its prefixes, one with a trailing "/" on the
// namespace (corrected, the two then name one property), and descriptions of two rdf:about
// values. Marked and unmarked, every tag outside XMP and every pixel stays, and of the XMP only
// the second rating and the second rdf:about go.
TEST(ExifToolWrite, PhotosWithOtherMinorXmpFlawsAreMarkedAndUnmarked) {
    auto xmp = [](std::string_view descriptions, std::string_view subjects) {
        return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>" +
               std::string(descriptions) +
               "<rdf:Description rdf:about='uuid:faf5bdd5-ba3d-11da-ad31-d33d75182f1b'"
               " xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:subject><rdf:Bag>" +
               std::string(subjects) + "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>";
    };
    struct Case {
        const char* label;
        const char* descriptions;
        const char* first_warning;  // what ExifTool alone prints first
        std::vector<std::string> kept;
    } cases[] = {
        {"a rating under a mistaken namespace URI",
         "<rdf:Description rdf:about='uuid:faf5bdd5-ba3d-11da-ad31-d33d75182f1b'"
         " xmlns:MicrosoftPhoto='http://ns.microsoft.com/photo/1.0'>"
         "<MicrosoftPhoto:Rating>75</MicrosoftPhoto:Rating></rdf:Description>"
         "<rdf:Description rdf:about='uuid:faf5bdd5-ba3d-11da-ad31-d33d75182f1b'"
         " xmlns:MicrosoftPhoto_1_='http://ns.microsoft.com/photo/1.0/'>"
         "<MicrosoftPhoto_1_:Rating>75</MicrosoftPhoto_1_:Rating></rdf:Description>",
         "Warning: [minor] Fixed incorrect URI for xmlns:MicrosoftPhoto_1_",
         {"[XMP-microsoft] RatingPercent : 75", "[XMP-rdf] About : uuid:faf5bdd5-ba3d-11da-ad31-d33d75182f1b"}},
        {"two rdf:about values",
         "<rdf:Description rdf:about='uuid:faf5bdd5-ba3d-11da-ad31-d33d75182f1b'"
         " xmlns:xmp='http://ns.adobe.com/xap/1.0/'><xmp:Rating>3</xmp:Rating></rdf:Description>"
         "<rdf:Description rdf:about='uuid:0b6e3c1e-0000-4000-8000-000000000002'"
         " xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/'><photoshop:City>Hangzhou</photoshop:City>"
         "</rdf:Description>",
         "Error: [minor] Different 'rdf:about' attributes not handled",
         {"[XMP-photoshop] City : Hangzhou", "[XMP-rdf] About : uuid:faf5bdd5-ba3d-11da-ad31-d33d75182f1b",
          "[XMP-xmp] Rating : 3"}},
    };
    auto with = [](std::vector<std::string> lines, std::string subjects) {
        lines.push_back("[XMP-dc] Subject : " + subjects);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string photo =
            photo_with_xmp(Media::jpeg, dir.file("IMG_0001.jpg"), xmp(c.descriptions, "<rdf:li>holiday</rdf:li>"));
        // ExifTool alone leaves the mark undone, saying so first with the flaw of this case.
        const std::string alone = dir.file("alone.jpg");
        const std::vector<std::string> plain_args{std::string("-XMP-dc:Subject+=") + KEYWORD, "-o", alone, photo};
        auto plain = run_exiftool(exiftool_path(), plain_args);
        ASSERT_TRUE(plain);
        ASSERT_TRUE(plain->stderr_text.starts_with(c.first_warning)) << plain->stderr_text;
        if (std::filesystem::exists(native_path(alone))) {
            EXPECT_TRUE(json::parse(run_exiftool_tool({"-j", "-XMP-dc:Subject", alone}))[0]["Subject"] == "holiday");
            std::filesystem::remove(native_path(alone));
        }

        const Snapshot before = snapshot(photo);
        const std::string photo_bytes = read_bytes(photo);
        MarkResult marked = mark_one_file(photo);
        ASSERT_EQ(marked.status, MarkStatus::success) << marked.error.value_or("");
        EXPECT_EQ(marked.subjects, (std::vector<std::string>{"holiday", KEYWORD}));
        EXPECT_EQ(xmp_properties(*marked.output_path), with(c.kept, std::string("holiday, ") + KEYWORD));
        const Snapshot after_mark = snapshot(*marked.output_path);
        EXPECT_EQ(after_mark.tags, before.tags);
        EXPECT_EQ(after_mark.frames, before.frames);
        EXPECT_EQ(read_bytes(photo), photo_bytes);

        const std::string other = photo_with_xmp(Media::jpeg, dir.file("IMG_0002.jpg"),
                                                 xmp(c.descriptions, std::string("<rdf:li>holiday</rdf:li><rdf:li>") +
                                                                         KEYWORD + "</rdf:li>"));
        const Snapshot other_before = snapshot(other);
        UnmarkResult unmarked = unmark_one_file(other);
        ASSERT_EQ(unmarked.status, UnmarkStatus::success) << unmarked.error.value_or("");
        EXPECT_EQ(xmp_properties(other), with(c.kept, "holiday"));
        const Snapshot after_unmark = snapshot(other);
        EXPECT_EQ(after_unmark.tags, other_before.tags);
        EXPECT_EQ(after_unmark.frames, other_before.frames);
        EXPECT_EQ(list_names(dir.path()),
                  (std::vector<std::string>{"IMG_0001.jpg", "IMG_0001_marked.jpg", "IMG_0002.jpg"}));
    }
}

// "-m" would write past a damaged image: a bad CRC, or a JPEG cut off in its headers, still fails
// with ExifTool's error, the duplicate XMP beside it or not.
TEST(ExifToolWrite, DamagedImagesStillFailWithExifToolsError) {
    struct Case {
        const char* label;
        Media media;
        const char* name;
        bool unmark;
        const char* error;
    } cases[] = {
        {"bad CRC, marked", Media::png, "crc.png", false, "Error: [minor] Bad CRC for IHDR chunk - "},
        {"bad CRC, unmarked", Media::png, "crc.png", true, "Error: [minor] Bad CRC for IHDR chunk - "},
        {"cut JPEG, marked", Media::jpeg, "cut.jpg", false, "Error: Corrupted JPEG image - "},
        {"cut JPEG, unmarked", Media::jpeg, "cut.jpg", true, "Error: Corrupted JPEG image - "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string path = dir.file(c.name);
        std::string bytes = read_bytes(photo_with_xmp(
            c.media, path, c.unmark ? phone_xmp({"holiday", KEYWORD}) : phone_xmp({"holiday"})));
        if (c.media == Media::png) {
            bytes[29] = static_cast<char>(bytes[29] ^ 0xff);  // IHDR's CRC
        } else {
            const auto tables = bytes.find("\xff\xdb");  // cut inside the quantisation tables
            ASSERT_NE(tables, std::string::npos);
            bytes.resize(tables + 10);
        }
        write_bytes(path, bytes);

        const std::optional<std::string> error =
            c.unmark ? unmark_one_file(path).error : mark_one_file(path).error;
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->starts_with(c.error)) << *error;
        EXPECT_EQ(read_bytes(path), bytes);
        EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{c.name});
    }
}

// A write ExifTool leaves undone says why: here ExifTool also warns of something else that "-m"
// would pass over, so the duplicate isn't passed over either.
TEST(ExifToolWrite, AWriteLeftUndoneSaysWhatExifToolWarned) {
    TempDir dir;
    const std::string tool = place_forwarding_tool(dir.path() / "exiftool", "exiftool", exiftool_path(),
                                                   {.err = "Warning: [Minor] Unrecognized data in IPTC padding\n"});
    const ToolPaths tools{.exiftool = tool, .ffmpeg = ffmpeg_path()};
    const std::string warned = "（Warning: [Minor] Duplicate XMP property: exif:InteroperabilityVersion; "
                               "Warning: [Minor] Unrecognized data in IPTC padding）";

    const std::string photo = photo_with_xmp(Media::jpeg, dir.file("a.jpg"), phone_xmp({"holiday"}));
    MarkResult marked = mark_one_file(photo, tools);
    EXPECT_EQ(marked.status, MarkStatus::failed);
    EXPECT_EQ(marked.error, "写入后校验失败：未读到标记" + warned);

    const std::string other = photo_with_xmp(Media::jpeg, dir.file("b.jpg"), phone_xmp({"holiday", KEYWORD}));
    const std::string other_bytes = read_bytes(other);
    UnmarkResult unmarked = unmark_one_file(other, tools);
    EXPECT_EQ(unmarked.status, UnmarkStatus::failed);
    EXPECT_EQ(unmarked.error, "移除后校验失败：文件仍含标记" + warned);
    EXPECT_EQ(read_bytes(other), other_bytes);
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"a.jpg", "b.jpg", "exiftool"}));
}

std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The chunk types of a PNG in order; fails the test on a chunk whose CRC doesn't hold.
std::vector<std::string> chunk_types(const std::string& path) {
    const std::string bytes = read_bytes(path);
    std::vector<std::string> types;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(bytes[at + i]);
        const std::string_view body = std::string_view(bytes).substr(at + 4, 4 + length);
        std::uint32_t crc = 0;
        for (int i = 0; i < 4; ++i) crc = (crc << 8) | static_cast<unsigned char>(bytes[at + 8 + length + i]);
        EXPECT_EQ(crc, crc32(body)) << "chunk " << types.size() << " of " << path;
        types.emplace_back(body.substr(0, 4));
        at += 12 + length;
    }
    return types;
}

// ExifTool puts new XMP between the first frame's fcTL and its IDAT, where FFmpeg's APNG reader
// finds no frame at all; marked or unmarked, the XMP chunk sits right after IHDR.
TEST(ExifToolWrite, AnimatedPngMarkedAndUnmarkedKeepsEveryFrameForFfmpeg) {
    TempDir dir;
    const std::string source = make_media(Media::apng, dir.file("moving.png"));
    const std::string frames = frame_digests(source);
    ASSERT_EQ(std::count(frames.begin(), frames.end(), '\n'), 3);
    std::vector<std::string> types = chunk_types(source);
    ASSERT_NE(std::find(types.begin(), types.end(), "acTL"), types.end());
    std::vector<std::string> with_xmp = types;
    with_xmp.insert(with_xmp.begin() + 1, "iTXt");

    MarkResult marked = mark_one_file(source);
    ASSERT_EQ(marked.status, MarkStatus::success) << marked.error.value_or("");
    EXPECT_EQ(frame_digests(*marked.output_path), frames);
    EXPECT_EQ(chunk_types(*marked.output_path), with_xmp);

    // Marked by ExifTool alone, with a title that stays after unmarking: its XMP where FFmpeg
    // stops.
    const std::string elsewhere = dir.file("elsewhere.png");
    run_exiftool_tool({"-q", "-XMP-dc:Title=t", std::string("-XMP-dc:Subject+=") + KEYWORD, "-o", elsewhere, source});
    const std::vector<std::string> as_written = chunk_types(elsewhere);
    ASSERT_GT(std::find(as_written.begin(), as_written.end(), "iTXt"), std::find(as_written.begin(), as_written.end(), "fcTL"));
    UnmarkResult cleaned = unmark_one_file(elsewhere);
    ASSERT_EQ(cleaned.status, UnmarkStatus::success) << cleaned.error.value_or("");
    EXPECT_EQ(frame_digests(elsewhere), frames);
    EXPECT_EQ(chunk_types(elsewhere), with_xmp);
    EXPECT_EQ(json::parse(run_exiftool_tool({"-j", "-XMP-dc:Title", elsewhere}))[0]["Title"], "t");

    UnmarkResult unmarked = unmark_one_file(*marked.output_path);
    ASSERT_EQ(unmarked.status, UnmarkStatus::success) << unmarked.error.value_or("");
    EXPECT_EQ(frame_digests(*unmarked.output_path), frames);
    EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"elsewhere.png", "moving.png", "moving_marked.png"}));
}

}  // namespace
}  // namespace nimbrel::test
