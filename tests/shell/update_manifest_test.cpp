// The update feed's release manifest, and the version order that decides whether it is newer.
#include "update/update_manifest.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "test_helpers.hpp"
#include "update/semver.hpp"
#include "vorn/client/json.hpp"

using namespace vorn::client;

namespace vorn::shell {
namespace {

// The list walks through the precedence rules: numeric identifiers compare as numbers (1.8 before
// 1.10), a longer identifier list wins when the shared ones are equal (1.10 before 1.10.0),
// numeric identifiers sort before alphanumeric ones (1.10.0 before 1.alpha, 2 before alpha),
// alphanumeric ones compare as text (beta.11 after beta.2 only because 11 is numeric), a
// pre-release sorts before its release, and the last entry has the largest 64-bit major number.
TEST(VersionPrecedence, FollowsSemanticVersioning) {
    // Each version comes after every one before it in this list.
    const char* ascending[] = {
        "0.9.99",
        "0.10.0-1.8",
        "0.10.0-1.10",
        "0.10.0-1.10.0",
        "0.10.0-1.alpha",
        "0.10.0-2",
        "0.10.0-alpha",
        "0.10.0-alpha.1",
        "0.10.0-alpha.beta",
        "0.10.0-beta",
        "0.10.0-beta.2",
        "0.10.0-beta.11",
        "0.10.0-rc.1",
        "0.10.0",
        "0.10.1",
        "0.11.0",
        "1.0.0-0",
        "1.0.0",
        "10.0.0",
        "18446744073709551615.0.0",
    };
    // Every ordered pair is compared, each version with itself included, so order, reverse order
    // and equality are all checked; for "0.10.0-1.8" against "0.10.0-1.10" the wanted sign is -1.
    for (std::size_t i = 0; i < std::size(ascending); ++i) {
        for (std::size_t j = 0; j < std::size(ascending); ++j) {
            const auto a = parse_semver(ascending[i]).value();
            const auto b = parse_semver(ascending[j]).value();
            const int c = compare_precedence(a, b);
            const int want = i < j ? -1 : (i > j ? 1 : 0);
            // compare_precedence may answer any negative or positive int; (c > 0) - (c < 0) folds
            // it to -1, 0 or 1 before it is compared with the wanted sign.
            EXPECT_EQ((c > 0) - (c < 0), want) << ascending[i] << " vs " << ascending[j];
        }
    }
    // Build metadata takes no part.
    EXPECT_EQ(compare_precedence(parse_semver("0.10.0-1.8+a").value(),
                                 parse_semver("0.10.0-1.8+b.2").value()),
              0);
    // Build metadata is ignored even when only one side has any.
    EXPECT_EQ(compare_precedence(parse_semver("1.0.0+x").value(), parse_semver("1.0.0").value()),
              0);
}

// A signature file that reads well (it verifies nothing: these tests only read manifests).
std::string signature_b64() {
    // Decoded, the signature file has four lines: an untrusted comment, the Base64 of the tag "ED"
    // with an 8-byte key id and a 64-byte signature, the trusted comment "t", and the Base64 of a
    // 64-byte global signature. Only the shape is read here; the filler bytes are never checked
    // against a key.
    const std::string line2 = test::base64("ED" + std::string(8, '\x11') + std::string(64, '\x22'));
    const std::string line4 = test::base64(std::string(64, '\x33'));
    return test::base64("untrusted comment: test\n" + line2 + "\ntrusted comment: t\n" + line4 +
                        "\n");
}

// Only this platform's entry is meant to be read: the other entry has an ftp URL and no signature,
// which the refusal cases show would be refused if it were this platform's.
Json good_manifest() {
    Json m = {{"version", "0.10.0-1.10"},
              {"notes", "Fixes."},
              {"pub_date", "2025-03-01T12:00:00Z"},
              {"platforms",
               {{std::string(current_platform()),
                 {{"url", "https://updates.example/admin/0.10.0-1.10/corvandel-vorn-admin"},
                  {"signature", signature_b64()}}},
                {"other-arch", {{"url", "ftp://x"}}}}}};
    return m;
}

TEST(UpdateManifest, ReadsEveryMember) {
    // The manifest is parsed from its text, so the test covers the JSON parse as well as the
    // member checks.
    auto r = parse_manifest(good_manifest().dump(), current_platform());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->version_text, "0.10.0-1.10");
    EXPECT_EQ(r->version, parse_semver("0.10.0-1.10").value());
    EXPECT_EQ(r->notes, "Fixes.");
    EXPECT_EQ(r->pub_date, "2025-03-01T12:00:00Z");
    EXPECT_EQ(r->url, "https://updates.example/admin/0.10.0-1.10/corvandel-vorn-admin");
    EXPECT_EQ(r->signature.algorithm, minisign::Algorithm::Prehashed);
    EXPECT_EQ(r->signature.trusted_comment, "t");

    // The optional members: a null notes and a missing pub_date both read as empty optionals, and
    // an unknown member is ignored rather than refused.
    Json m = good_manifest();
    m["notes"] = nullptr;
    m.erase("pub_date");
    m["extra"] = {1, 2};
    r = parse_manifest(m.dump(), current_platform());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->notes);
    EXPECT_FALSE(r->pub_date);

    // Accepted dates include a leap day in a leap year, lower-case t and z, a leap second with a
    // fraction, and offsets on both sides of UTC, one of them not a whole hour.
    for (const char* date : {"2024-02-29T00:00:00Z", "2025-12-31t23:59:60.123456z",
                             "2025-03-01T13:00:00.5+01:00", "2025-03-01T07:00:00-05:30"}) {
        m["pub_date"] = date;
        EXPECT_TRUE(parse_manifest(m.dump(), current_platform()).ok()) << date;
    }
}

// `value` replaces the member at `pointer` (a JSON pointer, where "@" stands for this
// platform's key); none removes it.
Json edited(const std::string& pointer, const std::optional<Json>& value) {
    std::string path = pointer;
    // Only the first '@' is replaced, so "/platforms/@/url" becomes "/platforms/" plus this
    // platform's key plus "/url".
    if (auto at = path.find('@'); at != std::string::npos) {
        path.replace(at, 1, current_platform());
    }
    Json m = good_manifest();
    const Json::json_pointer ptr(path);
    if (value) {
        m[ptr] = *value;
    } else {
        // A member is removed through its parent object and its last reference token, because
        // erasing needs the container that holds it.
        m[ptr.parent_pointer()].erase(ptr.back());
    }
    return m;
}

TEST(UpdateManifest, RefusesEveryBadMember) {
    const std::string p = "invalid update manifest: `platforms." + std::string(current_platform());
    const std::string v = "invalid update manifest: `version` ";
    const std::string date = "invalid update manifest: `pub_date` is not an RFC 3339 date and time";
    const std::string url = p + ".url` is unusable: ";
    // A public-key file in Base64: it decodes and reads as lines, but has two of them, so it
    // reaches the line-count check of the signature reader.
    const std::string key_file = test::base64(
        "untrusted comment: minisign public key 1\n"
        "RWQq8+k0pE4gPdcqde0favLk5SQ+rbU/cidPgn1SxNwLFs5JVS6Stg9U\n");
    struct Case {
        const char* pointer;
        std::optional<Json> value;
        std::string error;
    };
    // Each case breaks one member of the good manifest and expects its whole error text; an empty
    // pointer means the value replaces the whole document.
    const Case cases[] = {
        {"", Json::array(), "the update manifest is not a JSON object"},
        {"/version", std::nullopt, v + "is missing"},
        {"/version", 10, v + "must be a string"},
        {"/version", "v0.10.1",
         v + "is not a semantic version: expected a digit for the major number"},
        {"/version", "0.10.0.1",
         v + "is not a semantic version: unexpected character after the version"},
        {"/version", "1.0.0-" + std::string(300, 'a'), v + "is too long"},
        {"/notes", Json::object(), "invalid update manifest: `notes` must be a string or null"},
        {"/notes", std::string(70000, 'n'), "invalid update manifest: `notes` is too long"},
        {"/pub_date", "yesterday", date},
        {"/pub_date", "2025-03-01T12:00:00", date},   // no zone
        {"/pub_date", "2025-02-29T12:00:00Z", date},  // no leap year
        {"/pub_date", "2025-13-01T12:00:00Z", date},
        {"/pub_date", "2025-03-01T24:00:00Z", date},
        {"/platforms", std::nullopt, "invalid update manifest: `platforms` is missing"},
        {"/platforms", Json::array(), "invalid update manifest: `platforms` must be an object"},
        {"/platforms/@", std::nullopt,
         p + "` is missing: the feed offers no build for this platform"},
        {"/platforms/@", "x", p + "` must be an object"},
        {"/platforms/@/url", std::nullopt, p + ".url` is missing"},
        {"/platforms/@/url", 5, p + ".url` must be a string"},
        {"/platforms/@/url", "http://updates.example/x",
         url + "the address is not an https:// address"},
        {"/platforms/@/url", "ftp://updates.example/x",
         url + "the address is not an https:// address"},
        {"/platforms/@/url", "/admin/x",
         url + "the address is not a URL: relative URL without a base"},
        {"/platforms/@/url", "https://a:b@updates.example/x",
         url + "the address is not a URL: URL carries user information"},
        {"/platforms/@/url", "https://updates.example/a b",
         url + "the address holds a character that is not printable ASCII"},
        {"/platforms/@/url", "https://updates.example/\u00e9",
         url + "the address holds a character that is not printable ASCII"},
        {"/platforms/@/url", "https://u.example/" + std::string(3000, 'a'),
         url + "the address is too long"},
        {"/platforms/@/signature", std::nullopt, p + ".signature` is missing"},
        {"/platforms/@/signature", nullptr, p + ".signature` must be a string"},
        {"/platforms/@/signature", "untrusted comment: x", p + ".signature` is not Base64 text"},
        {"/platforms/@/signature", key_file,
         p + ".signature` is unusable: the signature has 2 lines instead of 4"},
        {"/platforms/@/signature", std::string(8000, 'A'), p + ".signature` is too long"},
    };
    for (const Case& c : cases) {
        // An empty pointer takes the case's value as the document itself, which is how the array
        // case reaches the not-an-object check.
        const Json m = *c.pointer == '\0' ? *c.value : edited(c.pointer, c.value);
        auto r = parse_manifest(m.dump(), current_platform());
        ASSERT_FALSE(r.ok()) << m.dump().substr(0, 300);
        EXPECT_EQ(r.error(), c.error) << c.pointer;
    }
    // Texts that are not one complete JSON value: empty, an unclosed object, trailing text after a
    // value, and a cut-off literal; only the common prefix is compared because the parser's detail
    // follows it.
    for (const char* text : {"", "{", "{\"version\":\"1.0.0\"} x", "nul"}) {
        auto r = parse_manifest(text, current_platform());
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_TRUE(r.error().starts_with("the update manifest is not JSON: ")) << r.error();
    }
}

TEST(ReleaseComment, ReadsTheSignedVersionAndFile) {
    struct Case {
        const char* text;
        const char* version;
        const char* file;
    };
    // Fields may come in either order, and the version keeps its build metadata in version_text.
    const Case cases[] = {
        {"version:0.10.1 file:corvandel-vorn-admin", "0.10.1", "corvandel-vorn-admin"},
        {"file:corvandel-vorn-admin version:0.10.0-1.10+b.7", "0.10.0-1.10+b.7",
         "corvandel-vorn-admin"},
        // Other fields are allowed and not read; a value may hold a colon.
        {"timestamp:1700000000 version:1.0.0 file:a:b", "1.0.0", "a:b"},
    };
    // The parsed version must equal a fresh parse of the same text, so the comment reader and
    // parse_semver agree.
    for (const Case& c : cases) {
        auto r = parse_release_comment(c.text);
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
        EXPECT_EQ(r->version_text, c.version);
        EXPECT_EQ(r->version, parse_semver(c.version).value());
        EXPECT_EQ(r->file, c.file);
    }
}

TEST(ReleaseComment, RefusesAnyOtherForm) {
    const std::string form = "the trusted comment is not a list of `key:value` fields";
    const std::string not_semver =
        "the version that the trusted comment names is not a semantic version: ";
    struct Case {
        std::string text;
        std::string error;
    };
    // The form is strict: exactly one space between fields and none at either end, no tabs, a key
    // and a value on both sides of the colon, a key of lower-case letters only, and a value of
    // printable ASCII with no DEL, non-ASCII byte or NUL.
    const Case cases[] = {
        {"", form},
        {" version:1.0.0 file:f", form},
        {"version:1.0.0 file:f ", form},
        {"version:1.0.0  file:f", form},
        {"version:1.0.0\tfile:f", form},
        // minisign's own default comment
        {"timestamp:1700000000\tfile:corvandel-vorn-admin\thashed", form},
        {"version:1.0.0 file:f hashed", form},
        {"version=1.0.0 file:f", form},
        {"version: file:f", form},
        {":1.0.0 file:f", form},
        {"Version:1.0.0 file:f", form},
        {"ver-sion:1.0.0 file:f", form},
        {"version:1.0.0 file:f\x7f", form},
        {"version:1.0.0 file:\xC3\xA9", form},
        {std::string("version:1.0.0 file:f\0", 21), form},
        {"version:1.0.0 version:1.0.0 file:f", "the trusted comment repeats a field"},
        {"version:2.0.0 file:f version:1.0.0", "the trusted comment repeats a field"},
        {"version:1.0.0 file:f file:g", "the trusted comment repeats a field"},
        {"file:corvandel-vorn-admin", "the trusted comment names no version"},
        {"timestamp:1 file:f", "the trusted comment names no version"},
        {"version:1.0.0", "the trusted comment names no file"},
        {"version:v1.0.0 file:f", not_semver + "expected a digit for the major number"},
        {"version:1.0 file:f", not_semver + "unexpected end of input after the minor number"},
        {"version:18446744073709551616.0.0 file:f", not_semver + "major number is too large"},
        {"version:1.0.0-" + std::string(300, 'a') + " file:f",
         "the version that the trusted comment names is too long"},
    };
    for (const Case& c : cases) {
        auto r = parse_release_comment(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace vorn::shell
