/*
 * Checks how a page's request path becomes an embedded file. Files lie brotli-compressed in an
 * AssetTable, which finds an entry by exact key through a perfect hash; resolve_asset tries the
 * path and its variants against that table and ends at /index.html, and serve_asset adds the
 * content security policy for HTML. Most tests build the same small table with fixture_table() and
 * compare with the constants it was made from. The steps below that path (percent decoding, brotli
 * and the hash) are then tested by themselves.
 */
#include "desktop/framework/assets.hpp"

#include <random>

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"

namespace zantrove::framework {
namespace {

// The fixed seed gives the same bytes in every run. Noise like this gives a compressor nothing to
// shorten, which the font test relies on.
std::string random_bytes(std::size_t size) {
    std::mt19937 generator(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

const std::string kIndex =
    "<!doctype html><html><head><title>zantrove</title></head><body><div id=\"root\"></div></body></html>";
const std::string kCss = "body{font-family:Inter}";
const std::string kJs = "console.log(1)";
const std::string kLogo = "<svg viewBox=\"0 0 128 128\"></svg>";
const std::string kFont = random_bytes(4096);

// Each test builds its own table. /about.html and /docs/index.html are there for paths that leave
// out the extension or the index page; the other files are asked for by their full names.
AssetTable fixture_table() {
    return AssetTable::from_files({
        {"/index.html", kIndex},
        {"/assets/index-SPoreIex.css", kCss},
        {"/assets/index-iVTfkQm_.js", kJs},
        {"/assets/logo-CJGkCMeQ.svg", kLogo},
        {"/assets/Inter-Regular-BbsdJv6e.woff2", kFont},
        {"/about.html", "about"},
        {"/docs/index.html", "docs"},
    });
}

// `path` is what the page asks for and `key` the table entry that must answer it.
struct PathCase {
    std::string path;
    std::string key;
};

// Both spellings of the escape, %2D and %2d, decode to '-' and reach the logo. A path without its
// leading slash gains one. Dropping one slash from "...css//" leaves "...css/", which is no key,
// so the entry page answers. %00 decodes to a zero byte that stays part of the name, so the style
// sheet is not served for it.
TEST(AssetResolution, FindsTheKeyOrFallsBackToTheEntryPage) {
    const auto table = fixture_table();
    const std::vector<PathCase> cases = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/nothing-here", "/index.html"},
        {"/assets/missing-0000.js", "/index.html"},
        {"/assets/index-SPoreIex.css", "/assets/index-SPoreIex.css"},
        {"/assets/index-SPoreIex.css/", "/assets/index-SPoreIex.css"},
        // Only one trailing slash is dropped.
        {"/assets/index-SPoreIex.css//", "/index.html"},
        {"/assets/logo%2DCJGkCMeQ.svg", "/assets/logo-CJGkCMeQ.svg"},
        {"/assets/logo%2dCJGkCMeQ.svg", "/assets/logo-CJGkCMeQ.svg"},
        {"assets/index-iVTfkQm_.js", "/assets/index-iVTfkQm_.js"},
        {"/about", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/assets/index-SPoreIex.css%00", "/index.html"},
    };
    for (const auto& c : cases) {
        auto served = resolve_asset(table, c.path);
        ASSERT_TRUE(served) << c.path;
        EXPECT_EQ(served->key, c.key) << c.path;
        // value() throws when the table lacks the expected key, so a mistyped case fails instead
        // of comparing two absent results.
        EXPECT_EQ(served->bytes, table.get(c.key).value()) << c.path;
    }
}

TEST(AssetResolution, ServesTheFileBytesWithTheirContentType) {
    const auto table = fixture_table();
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"/", kIndex, "text/html"},
        {"/assets/index-SPoreIex.css", kCss, "text/css"},
        {"/assets/index-iVTfkQm_.js", kJs, "text/javascript"},
        {"/assets/logo-CJGkCMeQ.svg", kLogo, "image/svg+xml"},
        {"/assets/Inter-Regular-BbsdJv6e.woff2", kFont, "font/woff2"},
    };
    for (const auto& [path, bytes, type] : cases) {
        auto served = resolve_asset(table, path);
        ASSERT_TRUE(served) << path;
        EXPECT_EQ(served->bytes, bytes) << path;
        EXPECT_EQ(served->content_type, type) << path;
    }
}

// Brotli has to store noise as it is and adds its own framing, so the stream is longer than the
// 4096 bytes put in. Such an entry still has to be kept as a brotli stream, because get()
// decompresses what it finds.
TEST(AssetTable, AFontThatDoesNotShrinkStillDecodesToItsExactBytes) {
    const auto table = fixture_table();
    const AssetEntry* font = table.find("/assets/Inter-Regular-BbsdJv6e.woff2");
    ASSERT_NE(font, nullptr);
    EXPECT_GT(font->compressed.size(), kFont.size());
    EXPECT_EQ(table.get(font->key), kFont);
}

// Table lookup is exact: no slash is added, no case folded and no space trimmed, as the fallbacks
// belong to resolve_asset. A perfect hash separates just the keys it was built from, so an unknown
// key can land on a taken slot and must still be told apart.
TEST(AssetTable, UnknownKeysAreAbsent) {
    const auto table = fixture_table();
    for (std::string key : {"", "/", "index.html", "/INDEX.HTML", "/assets/", "/index.html "}) {
        EXPECT_EQ(table.find(key), nullptr) << key;
        EXPECT_FALSE(table.get(key)) << key;
    }
}

TEST(AssetTable, AStreamThatDoesNotDecodeCountsAsAbsent) {
    static const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0x00, 0x13};
    // The entry below holds a pointer into this string and a length, so the string must outlive
    // the table.
    const std::string index_stream = brotli_compress(kIndex);
    // The hash answers with a position in this list, so the keys must stand in the same order as
    // `entries`.
    const std::vector<std::string_view> keys = {"/index.html", "/assets/broken.js"};
    const AssetEntry entries[] = {
        {"/index.html", {reinterpret_cast<const std::uint8_t*>(index_stream.data()), index_stream.size()}},
        {"/assets/broken.js", garbage},
    };
    AssetTable table(entries, PerfectHash::build(keys));
    EXPECT_FALSE(table.get("/assets/broken.js"));
    // The key exists but its stream is broken, and the path then falls back to the entry page as a
    // missing file would.
    auto served = resolve_asset(table, "/assets/broken.js");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->key, "/index.html");
}

// /index.html is the last resort for unmatched paths. Without it they resolve to nothing, while a
// file asked for by its own key is still served.
TEST(AssetResolution, FailsWithoutAnEntryPage) {
    const auto table = AssetTable::from_files({{"/assets/index-SPoreIex.css", kCss}});
    EXPECT_FALSE(resolve_asset(table, "/"));
    EXPECT_FALSE(resolve_asset(table, "/unknown"));
    EXPECT_TRUE(resolve_asset(table, "/assets/index-SPoreIex.css"));
}

// Has no script-src on purpose for the tests below: they expect that directive to be appended with
// 'self' as its first source.
const std::string kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:; "
    "connect-src https://api.workos.com";

TEST(AssetPolicy, GoesOnlyWithHtml) {
    const auto table = fixture_table();
    auto index = serve_asset(table, "/", kPolicy);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->policy, kPolicy + "; script-src 'self'");
    for (std::string path : {"/assets/index-SPoreIex.css", "/assets/index-iVTfkQm_.js", "/assets/logo-CJGkCMeQ.svg",
                             "/assets/Inter-Regular-BbsdJv6e.woff2"}) {
        auto served = serve_asset(table, path, kPolicy);
        ASSERT_TRUE(served) << path;
        EXPECT_FALSE(served->policy) << path;
    }
    // Without a configured policy nothing is sent.
    EXPECT_FALSE(serve_asset(table, "/", "")->policy);
}

// Global hashes go to both pages and page hashes to their own page, each into the directive of its
// kind. For /about the style hash joins the existing style-src in place, and the script hash
// follows the two global ones in the appended script-src.
TEST(AssetPolicy, AddsTheGlobalAndPageHashes) {
    const std::vector<PolicyHash> global = {{PolicyHash::Kind::script, "'sha256-aaa'"},
                                            {PolicyHash::Kind::script, "'sha256-bbb'"}};
    std::map<std::string, std::vector<PolicyHash>, std::less<>> pages;
    pages["/index.html"] = {};
    pages["/about.html"] = {{PolicyHash::Kind::style, "'sha256-ccc'"}, {PolicyHash::Kind::script, "'sha256-ddd'"}};
    const auto table = AssetTable::from_files({{"/index.html", kIndex}, {"/about.html", "about"}}, global, pages);

    EXPECT_EQ(serve_asset(table, "/", kPolicy)->policy, kPolicy + "; script-src 'self' 'sha256-aaa' 'sha256-bbb'");
    EXPECT_EQ(serve_asset(table, "/about", kPolicy)->policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline' 'sha256-ccc'; font-src 'self'; "
              "img-src 'self' data:; connect-src https://api.workos.com; "
              "script-src 'self' 'sha256-aaa' 'sha256-bbb' 'sha256-ddd'");
    // An existing script-src keeps its sources and gains 'self' only when it lacks it.
    EXPECT_EQ(serve_asset(table, "/", "script-src https://x.test")->policy,
              "script-src 'self' https://x.test 'sha256-aaa' 'sha256-bbb'");
    // The 'self' already there is not repeated, and the closing semicolon leaves no empty
    // directive behind.
    EXPECT_EQ(serve_asset(table, "/", "script-src 'self';")->policy, "script-src 'self' 'sha256-aaa' 'sha256-bbb'");
}

// Decoding is a single pass: "%252D" gives "%2D" and is not decoded again to "-". An escape that
// is cut short or has no hex digits stays as written.
TEST(PercentDecode, DecodesEscapesAndKeepsBrokenOnes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"%2D", "-"}, {"a%20b", "a b"}, {"%zz", "%zz"},
        {"%2", "%2"}, {"%", "%"},       {"100%", "100%"},
        {"%25", "%"}, {"%252D", "%2D"}, {"%E2%80%A6", "\xE2\x80\xA6"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(Brotli, RejectsTruncatedAndTrailingData) {
    const std::string stream = brotli_compress(kIndex);
    // The span only views the string. A temporary such as stream.substr(...) lives until the end
    // of the full expression, which covers the call it is passed to.
    auto bytes = [](const std::string& s) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    EXPECT_EQ(brotli_decompress(bytes(stream)), kIndex);
    EXPECT_FALSE(brotli_decompress(bytes(stream.substr(0, stream.size() - 1))));
    EXPECT_FALSE(brotli_decompress(bytes(stream + "x")));
    // No bytes at all is not a brotli stream and fails, whereas the compressed form of an empty
    // string is a real stream that decodes to "". Callers can so tell a failure from an empty
    // file.
    EXPECT_FALSE(brotli_decompress({}));
    EXPECT_EQ(brotli_decompress(bytes(brotli_compress(""))), "");
}

// candidate() must return each key's position in the list given to build(), since the table uses
// it as an index into its entries.
TEST(PerfectHash, GivesEveryKeyItsOwnSlot) {
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i)
        names.push_back("/assets/file-" + std::to_string(i * 7919) + ".js");
    // These are views into `names`, which must not change while they are in use.
    std::vector<std::string_view> keys(names.begin(), names.end());
    const auto index = PerfectHash::build(keys);
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(index.candidate(keys[i]), i);

    // Two equal keys cannot have different slots, so build() throws. A hash built from nothing has
    // no candidate for a key.
    const std::vector<std::string_view> duplicate = {"/a", "/b", "/a"};
    EXPECT_THROW(PerfectHash::build(duplicate), Error);
    EXPECT_FALSE(PerfectHash{}.candidate("/a"));
}

}  // namespace
}  // namespace zantrove::framework
