// Serving of the embedded front end: lookup order, percent-decoding, fallbacks, content types,
// byte-exact decoding and the script hashes.
#include "assets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vorn/shell/ui_assets.hpp"

namespace vorn::shell::testing {
// page() calls this for the table built from the test page folder, whose files the checks below
// read back from VORN_TEST_PAGE_DIR.
const AssetTable& test_page_assets();
}

namespace vorn::shell {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const AssetTable& page() {
    return testing::test_page_assets();
}

// The leading '/' is dropped before joining, because std::filesystem lets an absolute right-hand
// path replace the left one; a missing file leaves the stream failed and the vector empty.
Bytes read_source(const std::string& path) {
    std::ifstream in(fs::path(VORN_TEST_PAGE_DIR) / path.substr(1), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

struct ServeCase {
    const char* request;
    const char* served_path;
    const char* content_type;
};

class ServeTable : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ServeTable, AnswersWithTheRightFileAndType) {
    const ServeCase& c = GetParam();
    auto served = serve_asset(page(), c.request);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->path, c.served_path);
    EXPECT_EQ(served->content_type, c.content_type);
    // broken.html is left out of the byte comparison because serving replaces its invalid UTF-8,
    // so its body differs from the file on disk.
    if (std::string(c.served_path) != "/broken.html") {
        EXPECT_EQ(served->body, read_source(c.served_path));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ServeTable,
    ::testing::Values(
        // The document itself, under every name that stands for it.
        ServeCase{"/", "/index.html", "text/html"}, ServeCase{"", "/index.html", "text/html"},
        ServeCase{"/index.html", "/index.html", "text/html"},
        ServeCase{"/index.html/", "/index.html", "text/html"},
        // The ".html" and "/index.html" fallbacks, in that order.
        ServeCase{"/about", "/about.html", "text/html"},
        ServeCase{"/nested", "/nested/index.html", "text/html"},
        ServeCase{"/nested/", "/nested/index.html", "text/html"},
        // Paths that are not stored get index.html, typed by its bytes, never an error.
        ServeCase{"/users/42", "/index.html", "text/html"},
        ServeCase{"/lib/missing.js", "/index.html", "text/html"},
        ServeCase{"/INDEX.HTML", "/index.html", "text/html"},
        ServeCase{"/Lib/alpha.js", "/index.html", "text/html"},
        ServeCase{"/..%2Findex.html", "/index.html", "text/html"},
        ServeCase{"/%2e%2e/%2e%2e/etc/passwd", "/index.html", "text/html"},
        ServeCase{"/%zz", "/index.html", "text/html"},
        ServeCase{"/%2F..%2F%2F..%2Fetc%2Fpasswd", "/index.html", "text/html"},
        ServeCase{"/favicon.png%00", "/index.html", "text/html"},
        ServeCase{"/%00", "/index.html", "text/html"}, ServeCase{"//", "/index.html", "text/html"},
        // Percent-decoding comes before the lookup.
        ServeCase{"/favicon%2Epng", "/favicon.png", "image/png"},
        ServeCase{"/%66avicon.png", "/favicon.png", "image/png"},
        ServeCase{"/lib/%5Aeta.js", "/lib/Zeta.js", "text/javascript"},
        // Types by the bytes, else by the requested name.
        ServeCase{"/favicon.png", "/favicon.png", "image/png"},
        ServeCase{"/app.js", "/app.js", "text/javascript"},
        ServeCase{"/lib/alpha.js", "/lib/alpha.js", "text/javascript"},
        ServeCase{"/style.css", "/style.css", "text/css"},
        ServeCase{"/data/info.json", "/data/info.json", "application/json"},
        ServeCase{"/img/logo.svg", "/img/logo.svg", "image/svg+xml"},
        ServeCase{"/img/logo.svg/", "/img/logo.svg", "image/svg+xml"},
        ServeCase{"/data/download.bin", "/data/download.bin", "application/octet-stream"},
        ServeCase{"/broken.html", "/broken.html", "text/html"}),
    [](const ::testing::TestParamInfo<ServeCase>& info) {
        // The index prefix keeps each name non-empty and distinct: the request "" maps to no
        // characters, and every other non-alphanumeric character becomes '_', so different
        // requests can map to the same string.
        std::string name = std::to_string(info.index) + "_";
        for (char c : std::string(info.param.request)) {
            // isalnum needs the value as unsigned char; a char above 0x7F is negative where char
            // is signed, and passing it is undefined.
            name += (std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_';
        }
        return name;
    });

TEST(AssetTable, EveryFileOfTheFolderIsStoredAndDecodesByteForByte) {
    std::vector<std::string> on_disk;
    for (const auto& e : fs::recursive_directory_iterator(VORN_TEST_PAGE_DIR)) {
        if (e.is_regular_file()) {
            on_disk.push_back("/" + fs::relative(e.path(), VORN_TEST_PAGE_DIR).generic_string());
        }
    }
    // This sorts by byte order, so the stored entries must already be in that order, capitals
    // before lowercase, for the two lists to match.
    std::sort(on_disk.begin(), on_disk.end());
    std::vector<std::string> stored;
    for (const AssetEntry& e : page().entries) {
        stored.emplace_back(e.path);
        auto bytes = decode_asset(e);
        ASSERT_TRUE(bytes.has_value()) << e.path;
        EXPECT_EQ(*bytes, read_source(std::string(e.path))) << e.path;
        // The stored form of an asset may be at most 7 bytes longer than its decoded bytes.
        EXPECT_LT(e.stored_size, e.decoded_size + 8) << e.path;
    }
    EXPECT_EQ(stored, on_disk);
}

TEST(AssetTable, AVeryLongPathGetsIndex) {
    std::string path;
    // Each of the 100,000 segments decodes to "/.." and an invalid byte, giving a
    // 1,000,000-character request that must still fall back to index.html.
    for (int i = 0; i < 100000; ++i) path += "/%2E%2E%ff";
    auto served = serve_asset(page(), path);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->path, "/index.html");
    EXPECT_EQ(served->content_type, "text/html");
}

// find compares the stored path exactly, without serve_asset's fallbacks: changed case, a missing
// leading '/' or a trailing '/' finds nothing.
TEST(AssetTable, LookupIsExactWithCase) {
    EXPECT_NE(page().find("/lib/Zeta.js"), nullptr);
    EXPECT_EQ(page().find("/lib/zeta.js"), nullptr);
    EXPECT_EQ(page().find("lib/Zeta.js"), nullptr);
    EXPECT_EQ(page().find("/lib/Zeta.js/"), nullptr);
}

TEST(AssetTable, HtmlGoesOutAsTextWithInvalidSequencesReplaced) {
    auto served = serve_asset(page(), "/broken.html");
    ASSERT_TRUE(served.has_value());
    // Each invalid sequence in the file comes out as EF BF BD, the UTF-8 form of U+FFFD, and the
    // valid text around it is kept.
    EXPECT_EQ(
        text(served->body),
        "<!doctype html>\n<html><body>bad \xEF\xBF\xBD byte and \xEF\xBF\xBD cut</body></html>\n");
}

TEST(AssetTable, DamagedStreamsAreNotServed) {
    const AssetEntry* index = page().find("/index.html");
    ASSERT_NE(index, nullptr);
    AssetEntry cut = *index;
    // Halving stored_size hands the decoder a truncated stream, which must fail rather than return
    // partial bytes.
    cut.stored_size /= 2;
    EXPECT_FALSE(decode_asset(cut).has_value());
    AssetEntry longer = *index;
    longer.decoded_size -= 1;  // the stream holds one byte more than the table says
    EXPECT_FALSE(decode_asset(longer).has_value());
    AssetEntry shorter = *index;
    shorter.decoded_size += 1;
    // A declared size one byte off in either direction also fails, so the decoded length must
    // match exactly, not merely stay under a cap.
    EXPECT_FALSE(decode_asset(shorter).has_value());
    const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(decode_asset(AssetEntry{"/x", garbage, sizeof garbage, 4}).has_value());
}

TEST(AssetTable, WithoutIndexNothingIsServed) {
    // An empty table has no index.html to fall back on, so serve_asset returns nothing even for
    // "/".
    const AssetTable empty{};
    EXPECT_FALSE(serve_asset(empty, "/").has_value());
}

// A 32-byte SHA-256 digest becomes 44 base64 characters, one of them '=' padding; EVP_EncodeBlock
// also writes a NUL, which the 64 bytes leave room for, and returns the length without it.
std::string base64_sha256(const Bytes& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    unsigned char out[64] = {};
    const int n = EVP_EncodeBlock(out, digest, SHA256_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

TEST(ScriptHashes, OnePerScriptInCaseFreeOrderMatchingTheServedBytes) {
    std::vector<std::string> paths;
    for (const ScriptHash& h : page().script_hashes) {
        paths.emplace_back(h.path);
        // 53 is 8 for "'sha256-", 44 base64 characters and the closing quote, which is why
        // substr(8, 44) below takes exactly the hash.
        ASSERT_EQ(h.hash.size(), 53u) << h.path;
        ASSERT_TRUE(h.hash.starts_with("'sha256-") && h.hash.ends_with("'")) << h.hash;
        auto served = serve_asset(page(), h.path);
        ASSERT_TRUE(served.has_value());
        // The script must be served under its own path rather than through the index fallback, so
        // the hash is checked against the script's real bytes.
        ASSERT_EQ(served->path, h.path);
        EXPECT_EQ(h.hash.substr(8, 44), base64_sha256(served->body)) << h.path;
    }
    // "alpha" before "Zeta": compared without case, unlike the table's own byte order.
    EXPECT_EQ(paths, (std::vector<std::string>{"/app.js", "/lib/alpha.js", "/lib/Zeta.js"}));
    EXPECT_EQ(script_hashes_for_html(page(), "/index.html").size(), 3u);
}

TEST(ConsoleFrontEnd, ServesItsIndexForEveryRoute) {
    auto served = serve_asset(embedded_assets(), "/");
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->path, "/index.html");
    EXPECT_EQ(served->content_type, "text/html");
    // The real console page must load /app.js, and an unknown route such as /users must return the
    // same bytes as "/".
    EXPECT_NE(text(served->body).find("src=\"/app.js\""), std::string::npos);
    auto script = serve_asset(embedded_assets(), "/app.js");
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(script->path, "/app.js");
    auto route = serve_asset(embedded_assets(), "/users");
    ASSERT_TRUE(route.has_value());
    EXPECT_EQ(route->body, served->body);
}

struct DecodeCase {
    const char* in;
    const char* out;
};

TEST(PercentDecode, Table) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"/a%41", "/aA"},
        {"%2E", "."},
        {"%2e%2E", ".."},
        {"%4", "%4"},
        {"%", "%"},
        {"%%41", "%A"},
        {"%G1", "%G1"},
        {"%C3%A9", "\xC3\xA9"},
        {"%ff", "\xEF\xBF\xBD"},
        {"%e2%82x", "\xEF\xBF\xBDx"},
        {"%00", std::string(1, '\0')},
        {"a+b", "a+b"},
    };
    // Short or non-hex escapes stay as written ("%4", "%G1"); in "%%41" the first '%' is kept and
    // the second decoded; decoded bytes that are not valid UTF-8 become U+FFFD; '+' stays a '+'.
    for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    const DecodeCase cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xC3", "\xEF\xBF\xBD"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {"\xF0\x9F\x98z", "\xEF\xBF\xBDz"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
        {"a\x80"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
    };
    // A sequence cut short is one maximal subpart and gets one replacement, as with
    // "\xF0\x9F\x98"; when a byte cannot start a sequence, or the byte after a lead is out of
    // range for it, as in the overlong, surrogate and out-of-range cases, each byte is replaced on
    // its own.
    for (const DecodeCase& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(ContentType, Table) {
    const std::string png = "\x89PNG\r\n\x1A\n0000";
    struct Case {
        std::string path, bytes, type;
    };
    const Case cases[] = {
        {"logo.svg", png, "image/svg+xml"},
        {"a/b.SVG", "<svg/>", "image/svg+xml"},
        {"x.js", png, "image/png"},
        {"x.js", "export const a = 1;", "text/javascript"},
        {"x.mjs", "export {}", "text/javascript"},
        {"x.css", "body{}", "text/css"},
        {"x.JSON", "{}", "application/json"},
        {"route", "<!DOCTYPE html><p>", "text/html"},
        {"route.js", "  <html lang=en>", "text/html"},
        {"x.html", "no tags here", "text/html"},
        {"x.txt", "text", "text/plain"},
        {"readme", "words", "text/plain"},
        {"blob", std::string("\0\1\2", 3), "application/octet-stream"},
        {"photo", "\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"anim", "GIF89a....", "image/gif"},
        {"f.woff2", "wOF2....", "font/woff2"},
        {".js", "x", "text/plain"},
    };
    // Signature bytes beat the extension ("x.js" with PNG bytes is image/png), except that .svg
    // wins even over PNG bytes; extensions match without case; HTML is found by its opening tag
    // after leading spaces; ".js" with no stem gives text/plain.
    for (const Case& c : cases) {
        const std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                              c.bytes.size());
        EXPECT_EQ(content_type_for(c.path, b), c.type) << c.path << " / " << c.bytes;
    }
}

}  // namespace
}  // namespace vorn::shell
