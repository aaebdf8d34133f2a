// Patterns and the origin rules of the asset protocol.
#include <gtest/gtest.h>

#include <string_view>

#include "glob.hpp"
#include "protocol.hpp"

namespace vorn::shell {
namespace {

// Each case must match the whole text, with case counted.
TEST(Glob, MatchesTheWholeTextWithCase) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    // Cases to note: "*" matches across '/', a ']' first in a set is a literal, "\\*" is a literal
    // star, and "**" matches the empty text.
    const Case cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "Main", false},
        {"main", "mai", false},
        {"main", "", false},
        {"https://*", "https://a/b?c#d", true},
        {"https://*", "https://", true},
        {"http://*", "https://x", false},
        {"mailto:*", "MAILTO:x", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"[ab]x", "bx", true},
        {"[!ab]x", "bx", false},
        {"[!ab]x", "cx", true},
        {"[a-c]", "b", true},
        {"[a-c]", "d", false},
        {"[]]", "]", true},
        {"*.js", "a/b.js", true},
        {"*a*b", "xxaxxb", true},
        {"*a*b", "xxbxxa", false},
        {"\\*", "*", true},
        {"\\*", "x", false},
        {"**", "", true},
    };
    for (const Case& c : cases) {
        auto p = GlobPattern::compile(c.pattern);
        ASSERT_TRUE(p.ok()) << c.pattern;
        EXPECT_EQ(p->matches(c.text), c.match) << c.pattern << " ~ " << c.text;
    }
}

TEST(Glob, RefusesPatternsThatDoNotCompile) {
    // Sets that are never closed or are empty, a trailing backslash and a reversed range are all
    // refused.
    for (const char* pattern : {"[", "[a", "main[", "[]", "[!]", "\\", "[z-a]"}) {
        EXPECT_FALSE(GlobPattern::compile(pattern).ok()) << pattern;
    }
}

// The sv literals keep the embedded NUL in their length: "main\0x"sv has six characters and must
// not match "main", and a NUL inside a pattern is refused.
TEST(Glob, ANulByteEndsNothingEarly) {
    using namespace std::string_view_literals;
    auto main = GlobPattern::compile("main");
    ASSERT_TRUE(main.ok());
    EXPECT_FALSE(main->matches("main\0x"sv));
    auto any = GlobPattern::compile("https://*");
    ASSERT_TRUE(any.ok());
    EXPECT_FALSE(any->matches("https://a\0b"sv));
    EXPECT_FALSE(GlobPattern::compile("ma\0in"sv).ok());
}

TEST(AssetProtocol, OnlyItsOwnOriginIsLocal) {
    // A leading slash in the path is not doubled.
    EXPECT_EQ(asset_url("index.html"), "vorn-admin://localhost/index.html");
    EXPECT_EQ(asset_url("/index.html"), "vorn-admin://localhost/index.html");
    EXPECT_TRUE(origin_of_page("vorn-admin://localhost/index.html").local);
    EXPECT_TRUE(origin_of_page("vorn-admin://localhost/").local);
    // Any other port, host or scheme, and the empty text, is not local, and url keeps the text
    // exactly as given.
    for (const char* url :
         {"vorn-admin://localhost:80/", "vorn-admin://evil/", "https://localhost/",
          "http://localhost/", "about:blank", "data:text/html,x", ""}) {
        const CallerOrigin o = origin_of_page(url);
        EXPECT_FALSE(o.local) << url;
        EXPECT_EQ(o.url, url);
    }
}

TEST(AssetProtocol, SubframesLoadOnlyTheShellsOwnPages) {
    // A blob address is allowed only when the origin inside it is the shell's own.
    for (const char* url : {"vorn-admin://localhost/frame.html", "about:blank", "about:srcdoc",
                            "blob:vorn-admin://localhost/5f0c"}) {
        EXPECT_TRUE(subframe_may_load(url)) << url;
    }
    for (const char* url : {"https://evil.example/", "data:text/html,<script>x</script>",
                            "blob:https://evil.example/1", "vorn-admin://other/", "about:config",
                            "javascript:alert(1)", ""}) {
        EXPECT_FALSE(subframe_may_load(url)) << url;
    }
}

TEST(AssetProtocol, TheViewNeverNavigatesToLocalFiles) {
    // The file scheme is refused in any case and even after a leading space; "file:" later in the
    // address, or a scheme that only starts with "file", is allowed.
    for (const char* url : {"file:///etc/passwd", "FILE:///home/x/report.pdf", " file:/x"}) {
        EXPECT_FALSE(may_navigate_to(url)) << url;
    }
    for (const char* url :
         {"vorn-admin://localhost/", "https://example.org/file:/x", "about:blank", "filex://y"}) {
        EXPECT_TRUE(may_navigate_to(url)) << url;
    }
}

}  // namespace
}  // namespace vorn::shell
