// Reading absolute URLs: their parts, their origins, and what is not one.
#include "vorn/client/url.hpp"

#include <gtest/gtest.h>

namespace vorn::client {
namespace {

TEST(Url, ReadsAbsoluteUrls) {
    auto dev = parse_url("http://localhost:1421/");
    ASSERT_TRUE(dev.ok()) << dev.error();
    EXPECT_EQ(dev->scheme, "http");
    EXPECT_EQ(dev->host, "localhost");
    EXPECT_EQ(dev->port, 1421);
    EXPECT_EQ(dev->path, "/");
    auto page = parse_url("VORN-ADMIN://LocalHost/index.html?x#y");
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->origin(), "vorn-admin://localhost");
    EXPECT_EQ(page->path, "/index.html");
    auto bare = parse_url("https://[::1]:8443");
    ASSERT_TRUE(bare.ok()) << bare.error();
    EXPECT_EQ(bare->host, "[::1]");
    EXPECT_EQ(bare->port, 8443);
    EXPECT_EQ(bare->path, "/");
}

TEST(Url, RejectsWhatIsNotAnAbsoluteUrl) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "relative URL without a base"},
        {"not a url", "relative URL without a base"},
        {"localhost:1421", "URL has no authority"},
        {"/relative", "relative URL without a base"},
        {"http://", "empty host"},
        {"http://host:99999/", "invalid port number"},
        {"http://host:12a/", "invalid port number"},
        {"http://user@host/", "URL carries user information"},
        {"http://ho st/", "invalid host character"},
        {"1http://x/", "relative URL without a base"},
        // A host with a ":" in it: what follows its first ":" is no port.
        {"http://localhost:tp:/", "invalid port number"},
        {"http://a::/", "invalid port number"},
        {"http://[::1/", "invalid host character"},
        {"http://ho%st/", "invalid host character"},
        {"http://h|st/", "invalid host character"},
        {"http://@host/", "URL carries user information"},
        {"http://:secret@host/", "URL carries user information"},
    };
    for (const Case& c : cases) {
        auto url = parse_url(c.text);
        ASSERT_FALSE(url.ok()) << c.text;
        EXPECT_EQ(url.error(), c.error) << c.text;
    }
    // The reader takes C strings: a NUL byte would cut the address short.
    auto nul = parse_url(std::string_view("http://host/\0@evil", 18));
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error(), "the URL holds a NUL byte");
}

}  // namespace
}  // namespace vorn::client
