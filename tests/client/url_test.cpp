// Reading absolute URLs: their parts, their origins, and what is not one; the server that a
// server address reaches, however it is spelt.
#include "vorn/client/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

// The origin is the key that bounds the work in flight per server: two spellings of one
// server that gave two origins would double its share.
TEST(Url, EverySpellingOfOneServerAddressHasOneOrigin) {
    struct Case {
        const char* origin;
        std::vector<std::string> spellings;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8443",
         {"http://127.0.0.1:8443", "http://127.0.0.1:8443///", "HTTP://127.0.0.1:8443/t/0",
          "http://127.0.0.1:8443/t/39/", "http://127.1:8443", "http://0x7f000001:8443",
          "http://2130706433:8443/x", "http://127.%30.0.1:8443", "http://127.0.0.1:08443",
          " \t\nhttp://127.0.0.1:8443", "http://user:secret@127.0.0.1:8443",
          "http://127.0.0.1:8443?q", "http://127.0.0.1:8443#f",
          // An IPv4-mapped IPv6 literal reaches the IPv4 address it maps.
          "http://[::ffff:127.0.0.1]:8443", "http://[::ffff:7f00:1]:8443",
          "http://[::FFFF:7F00:0001]:8443/t/1", "http://[0:0:0:0:0:ffff:127.0.0.1]:8443",
          "http://[0000:0000:0000:0000:0000:ffff:7f00:0001]:8443"}},
        // Other IPv6 literals that hold an IPv4 address are servers of their own.
        {"http://[::127.0.0.1]:8443",
         {"http://[::127.0.0.1]:8443", "http://[::7f00:1]:8443", "http://[0::7F00:1]:8443"}},
        {"http://[64:ff9b::7f00:1]:8443", {"http://[64:ff9b::127.0.0.1]:8443"}},
        {"https://vorn.example.com:443",
         {"https://vorn.example.com", "https://Vorn.Example.COM:443/", "HTTPS://VORN.example.com/a",
          "https://vorn.example.com:/"}},
        {"http://vorn.example.com:80", {"http://vorn.example.com", "http://VORN.EXAMPLE.COM:80"}},
        {"https://[::1]:8443",
         {"https://[::1]:8443", "https://[0:0::1]:8443/", "https://[0:0:0:0:0:0:0:0001]:8443"}},
        {"http://[fe80::1]:80", {"http://[FE80::1]", "http://[fe80:0::0001]:80"}},
    };
    for (const Case& c : cases) {
        for (const std::string& spelling : c.spellings) {
            EXPECT_EQ(server_origin(spelling), std::optional<std::string>(c.origin)) << spelling;
        }
    }
    // No http or https server: nothing to read, another scheme, a port that is not one, or
    // only a scheme (whose host would come from a request's path).
    for (const char* text : {"", "vorn.example.com", "ftp://vorn.example.com", "https://h:99999",
                             "https:", "https://", "https:///"}) {
        EXPECT_EQ(server_origin(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace vorn::client
