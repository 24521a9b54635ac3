/*
 * Tests how the page's built-in files are served. serve_asset looks a request path up in an asset
 * table, falling back to the name with .html, then to a folder's index.html, and otherwise to
 * /index.html. It decompresses the Brotli body and sets a content type, and for HTML only it adds
 * a content security policy that html_policy builds from a base policy and the script digests. The
 * last test compares the table and digests built into the program with the files of the page
 * build.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "settings/settings.hpp"
#include "shell/assets.hpp"

namespace nimbrel::shell {
namespace {

// Compresses at quality 5 into a buffer sized by the encoder's worst-case bound plus slack, then
// shrinks it to the bytes written; a failure only marks the test failed.
std::vector<unsigned char> compress(std::string_view text) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    // size goes in as the buffer's capacity and comes back as the compressed length.
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// A small page: one HTML file, a script, a style sheet and a nested folder index.
struct FakeTable {
    // Keys carry a leading slash as request paths do; the bodies are plain text, so each test can
    // compare what serve_asset decompresses.
    std::vector<std::pair<std::string, std::string>> files{
        {"/index.html", "<!doctype html><title>page</title>"},
        {"/assets/index-abc.js", "console.log(1)"},
        {"/assets/app-abc.css", "body{}"},
        {"/docs/index.html", "<p>docs</p>"},
        {"/about.html", "<p>about</p>"},
    };
    // packed is filled completely in its own loop before any table entry is made from it, so no
    // entry is built while packed may still grow.
    std::vector<std::vector<unsigned char>> packed;
    std::vector<settings::Asset> table;
    FakeTable() {
        for (auto& [path, body] : files) packed.push_back(compress(body));
        // Each entry holds the path, the compressed bytes and the uncompressed body length.
        for (std::size_t i = 0; i < files.size(); ++i) table.push_back({files[i].first, packed[i], files[i].second.size()});
    }
};

// The base policy has no script-src; for HTML one is appended with 'self' and the digests.
constexpr std::string_view policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' http://a http://b; img-src 'self' data:";
// Digests are in the quoted source form that goes straight into a policy.
const std::string_view digests[] = {"'sha256-one'", "'sha256-two'"};

TEST(ServeAsset, FallsBackThroughHtmlIndexAndPage) {
    FakeTable fake;
    struct Case { std::string_view request, served; };
    // "" is served like "/"; "/about" gains .html; "/docs" gains /index.html; an unknown route or
    // a missing script falls back to the root page.
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/index-abc.js", "/assets/index-abc.js"},
        {"/about", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/tools/mark", "/index.html"},
        {"/assets/missing.js", "/index.html"},
    };
    for (const auto& c : cases) {
        auto file = serve_asset(c.request, fake.table, policy, digests);
        ASSERT_TRUE(file) << c.request;
        EXPECT_EQ(file->name, c.served) << c.request;
    }
    auto page = serve_asset("/tools/mark", fake.table, policy, digests);
    // The fallback answers with the root page's decompressed body, not an empty one.
    EXPECT_EQ(page->body, "<!doctype html><title>page</title>");
}

TEST(ServeAsset, TypesAndPolicyByServedFile) {
    FakeTable fake;
    auto html = serve_asset("/", fake.table, policy, digests);
    EXPECT_EQ(html->content_type, "text/html");
    ASSERT_TRUE(html->policy);
    // With no script-src in the base, one is appended at the end: 'self' first, then the digests
    // in the order given.
    EXPECT_EQ(*html->policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' http://a http://b; "
              "img-src 'self' data:; script-src 'self' 'sha256-one' 'sha256-two'");
    auto js = serve_asset("/assets/index-abc.js", fake.table, policy, digests);
    EXPECT_EQ(js->content_type, "text/javascript");
    // Scripts and style sheets carry no policy of their own.
    EXPECT_FALSE(js->policy);
    auto css = serve_asset("/assets/app-abc.css", fake.table, policy, digests);
    EXPECT_EQ(css->content_type, "text/css");
    EXPECT_FALSE(css->policy);
}

TEST(ServeAsset, NothingWithoutAPageOrWithACorruptFile) {
    FakeTable fake;
    // Keeps entries 1 and 2, the script and the style sheet, so there is no /index.html to fall
    // back to and nothing is served.
    std::vector<settings::Asset> no_page(fake.table.begin() + 1, fake.table.begin() + 3);
    EXPECT_FALSE(serve_asset("/tools/mark", no_page, policy, digests));
    const unsigned char junk[] = {1, 2, 3, 4};
    // The bytes are not a valid Brotli stream and the claimed size is wrong, so decompression
    // fails and no partial body is served.
    std::vector<settings::Asset> corrupt{{"/index.html", junk, 10}};
    EXPECT_FALSE(serve_asset("/", corrupt, policy, digests));
}

// An existing script-src is rewritten in place: 'self' moves to the front, its other sources keep
// their order, and a digest already there is not added twice. With no digests and no script-src,
// the policy is left alone.
TEST(HtmlPolicy, OneScriptSrcWithSelfFirst) {
    EXPECT_EQ(html_policy("default-src 'self'; script-src https://cdn", digests),
              "default-src 'self'; script-src 'self' https://cdn 'sha256-one' 'sha256-two'");
    EXPECT_EQ(html_policy("script-src 'sha256-one' 'self'; img-src data:", digests),
              "script-src 'self' 'sha256-one' 'sha256-two'; img-src data:");
    EXPECT_EQ(html_policy("default-src 'self'", {}), "default-src 'self'");
}

// Reads the whole file in binary mode, so the comparison is byte for byte.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The table built into the program holds exactly the page build's files, and one digest of
// each script's bytes.
TEST(ConnectSource, AddedLastToConnectSrcOnce) {
    struct Case { std::string_view policy, want; };
    // The source goes last in connect-src and is not added twice. With no connect-src, one is
    // built from default-src's sources plus the new one and appended after them.
    for (const auto& c : std::vector<Case>{
             {"default-src 'self'; connect-src 'self' ws://h:1 http://h:1; img-src 'self'",
              "default-src 'self'; connect-src 'self' ws://h:1 http://h:1 app://localhost; img-src 'self'"},
             {"connect-src 'self' app://localhost", "connect-src 'self' app://localhost"},
             // No connect-src: one made from default-src's sources, which it stood for.
             {"default-src 'self' data:", "default-src 'self' data:; connect-src 'self' data: app://localhost"},
         })
        EXPECT_EQ(with_connect_source(c.policy, "app://localhost"), c.want) << c.policy;
}

TEST(EmbeddedAssets, MatchThePageBuild) {
    // sodium_init returns a negative value only on failure; 1 means it had already been
    // initialised.
    ASSERT_GE(sodium_init(), 0);
    const std::filesystem::path dist = NIMBREL_PAGE_DIST;
    auto table = settings::embedded_assets();
    std::size_t files = 0;
    std::vector<std::string> script_digests;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // The key is "/" plus the relative path with forward slashes, the form the table uses on
        // every platform.
        std::string key = "/" + std::filesystem::relative(entry.path(), dist).generic_string();
        auto it = std::ranges::find(table, key, &settings::Asset::path);
        ASSERT_NE(it, table.end()) << key;
        std::string bytes = read_file(entry.path());
        // Each file's table entry must decompress to exactly the built bytes.
        EXPECT_EQ(decompress_asset(*it), bytes) << key;
        if (key.ends_with(".js")) {
            // Each script's digest is SHA-256 in standard base64 with padding, wrapped as
            // 'sha256-…'.
            unsigned char hash[crypto_hash_sha256_BYTES];
            crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
            char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
            sodium_bin2base64(b64, sizeof b64, hash, sizeof hash, sodium_base64_VARIANT_ORIGINAL);
            script_digests.push_back("'sha256-" + std::string(b64) + "'");
        }
    }
    // Every file matched an entry and the counts agree, so the table holds no extra entries.
    EXPECT_EQ(table.size(), files);
    auto built = settings::embedded_script_digests();
    std::vector<std::string> built_sorted(built.begin(), built.end());
    std::ranges::sort(built_sorted);
    std::ranges::sort(script_digests);  // the directory walk's order is the file system's
    EXPECT_EQ(built_sorted, script_digests);
    // 53 = 8 for "'sha256-", 44 base64 characters for 32 bytes, and 1 closing quote.
    for (auto d : built) EXPECT_EQ(d.size(), 53u);

    // The same check through the app context: the root page's policy must carry the built digests.
    auto context = settings::build_app_context();
    ASSERT_TRUE(context);
    auto page = serve_asset("/", context->assets, context->csp, context->script_digests);
    ASSERT_TRUE(page && page->policy);
    EXPECT_EQ(page->name, "/index.html");
    auto directive = page->policy->substr(page->policy->find("script-src"));
    // The first and last script-src are found at the same place, so the policy has exactly one.
    EXPECT_EQ(page->policy->find("script-src"), page->policy->rfind("script-src"));
    EXPECT_TRUE(directive.starts_with("script-src 'self' 'sha256-"));
    for (const auto& d : script_digests) EXPECT_NE(directive.find(d), std::string::npos);
}

}  // namespace
}  // namespace nimbrel::shell
