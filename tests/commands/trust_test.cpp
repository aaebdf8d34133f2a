// Trust on first use: which addresses are pinned, under which key, and what a pin does to the
// commands that follow.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "fake_server.hpp"
#include "harness.hpp"
#include "vorn/commands/client_cache.hpp"

using namespace vorn::client;

namespace vorn::commands {
namespace {

using fixtures::call;
using fixtures::error;
using fixtures::fingerprint_of;
using fixtures::reply;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const test::CertificateSet& certs() {
    return test::CertificateSet::get();
}

class Trust : public ::testing::Test {
  protected:
    void SetUp() override {
        do {
            server = std::make_unique<test::FakeServer>(certs().current);
        } while (!fixtures::first_use_of(server->url()));
        server->route("GET", "/health", test::Reply::json(200, R"({"ok":true})"));
        server->route("GET", "/setup/status", test::Reply::json(200, R"({"needs_setup":true})"));
        url = server->url();
    }

    static std::string pinned_reply(const test::TestCertificate& cert) {
        return R"({"pinned":true,"fingerprint":")" + fingerprint_of(cert.der()) + "\"}";
    }

    fixtures::Outcome trust(const std::string& address) {
        return call("trust", Json{{"server", address}});
    }
    fixtures::Outcome setup_status(const std::string& address) {
        return call("setup_status", Json{{"server", address}});
    }

    std::unique_ptr<test::FakeServer> server;
    std::string url;
};

TEST_F(Trust, AnHttpsAddressIsPinnedAndItsCommandsUseThePinnedClient) {
    // Before: a self-signed server fails the plain client's check against the public roots.
    auto before = setup_status(url);
    EXPECT_FALSE(before.ok);
    EXPECT_THAT(before.text, StartsWith("network error: "));
    EXPECT_FALSE(client_cache().find(url).has_value());

    EXPECT_EQ(trust(url), reply(pinned_reply(certs().current)));
    EXPECT_TRUE(client_cache().find(url).has_value());
    EXPECT_EQ(setup_status(url), reply("true"));
    // The pinned request carries no bearer header.
    auto seen = server->requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().path(), "/setup/status");
    EXPECT_FALSE(seen.back().header("authorization").has_value());
}

TEST_F(Trust, LeadingWhiteSpaceIsSkippedForTheTestOnlyAndTheKeyKeepsIt) {
    // ASCII blanks and line breaks before the scheme are dropped by the URL parser, so the
    // probe reaches the server and the address is pinned under its text as sent.
    for (const std::string blanks : {"  ", "\t\r\n"}) {
        const std::string address = blanks + url;
        EXPECT_EQ(trust(address), reply(pinned_reply(certs().current))) << address;
        EXPECT_TRUE(client_cache().find(address).has_value());
    }
    // Other white space passes the test too, but no URL parser accepts it before a scheme: the
    // probe is tried (the other path would answer {"pinned":false,...}) and captures nothing.
    for (const std::string blanks : {"\xC2\xA0", "\xE2\x80\x83", "\xE3\x80\x80 "}) {
        const std::string address = blanks + url;
        EXPECT_EQ(trust(address).text, "no certificate captured (server unreachable or not TLS)");
        EXPECT_FALSE(client_cache().find(address).has_value());
    }
    EXPECT_FALSE(client_cache().find(url).has_value()) << "the key must keep the blanks";
}

TEST(PinningTest, SkipsExactlyTheUnicodeWhiteSpaceCharacters) {
    // Every character with the White_Space property, in UTF-8.
    const char* white[] = {
        "\t",           "\n",           "\v",
        "\f",           "\r",           " ",
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
        "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
        "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80",
    };
    std::string all;
    for (const char* w : white) {
        EXPECT_TRUE(takes_pinning_path(std::string(w) + "https://h")) << w;
        all += w;
    }
    EXPECT_TRUE(takes_pinning_path(all + "https"));
    EXPECT_TRUE(takes_pinning_path("httpsX"));  // nothing after the five bytes is looked at

    // Not white space: zero-width space, Mongolian vowel separator, byte-order mark, NUL,
    // next line's bytes out of order, a lone lead byte.
    const char* other[] = {"\xE2\x80\x8B", "\xE1\xA0\x8E",
                           "\xEF\xBB\xBF", std::string_view("\0", 1).data(),
                           "\x85\xC2",     "\xC2"};
    for (const char* o : other) {
        EXPECT_FALSE(takes_pinning_path(std::string(o, o[0] ? std::strlen(o) : 1) + "https://h"))
            << o;
    }
    for (const char* s :
         {"", "http", "http://h", "HTTPS://h", "hTTps://h", " Https://h", "htt ps"}) {
        EXPECT_FALSE(takes_pinning_path(s)) << s;
    }
}

// A probe that another server answers for (its /health redirects there) pins the address's own
// certificate, so the address stays usable.
TEST_F(Trust, AProbeRedirectedToAnotherServerPinsTheAddresssOwnCertificate) {
    test::FakeServer other(certs().renewed);
    other.route("GET", "/health", test::Reply::json(200, R"({"ok":true})"));
    server->route("GET", "/health", test::Reply::redirect(302, other.url() + "/health"));
    EXPECT_EQ(trust(url), reply(pinned_reply(certs().current)));
    EXPECT_EQ(setup_status(url), reply("true"));
    EXPECT_EQ(other.connection_count(), 0u);
}

TEST_F(Trust, OtherSchemesAreNotPinnedAndNothingIsRequested) {
    // The TLS address is pinned first; the other forms of it leave that pin as it is.
    ASSERT_EQ(trust(url), reply(pinned_reply(certs().current)));
    const auto pinned = client_cache().find(url);
    ASSERT_TRUE(pinned.has_value());
    const std::size_t connections = server->connection_count();
    const std::size_t requests = server->request_count();

    const std::string rest = url.substr(5);  // "://127.0.0.1:PORT"
    const std::string cases[] = {
        "HTTPS" + rest,
        "Https" + rest,
        "http" + url.substr(5),  // the plain-HTTP form of the same host
        "http://127.0.0.1:1",
        "",
        "   ",
        "htt",
        "\xC2\x85"
        "HTTPS" +
            rest,
        "\xE2\x80\x8B"
        "https" +
            rest,  // U+200B is no white space
        "ftp" + rest,
    };
    for (const auto& address : cases) {
        EXPECT_EQ(trust(address), reply(R"({"pinned":false,"fingerprint":null})")) << address;
        EXPECT_FALSE(client_cache().find(address).has_value()) << address;
    }
    EXPECT_EQ(server->connection_count(), connections);
    EXPECT_EQ(server->request_count(), requests);
    auto kept = client_cache().find(url);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->agent, pinned->agent);
}

TEST_F(Trust, ATrailingSlashIsAnotherKey) {
    ASSERT_EQ(trust(url), reply(pinned_reply(certs().current)));
    auto other = setup_status(url + "/");
    EXPECT_FALSE(other.ok);
    EXPECT_THAT(other.text, StartsWith("network error: "));
    EXPECT_EQ(setup_status(url), reply("true"));
}

TEST_F(Trust, AnUnreachableAddressKeepsTheEarlierPin) {
    ASSERT_EQ(trust(url), reply(pinned_reply(certs().current)));
    auto pinned = client_cache().find(url);
    ASSERT_TRUE(pinned.has_value());

    server->stop();
    EXPECT_EQ(trust(url), error("no certificate captured (server unreachable or not TLS)"));
    auto kept = client_cache().find(url);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->agent, pinned->agent);
}

TEST_F(Trust, EveryTrustPinsAnewEvenWithTheSameCertificate) {
    ASSERT_EQ(trust(url), reply(pinned_reply(certs().current)));
    auto first = client_cache().find(url);
    ASSERT_EQ(trust(url), reply(pinned_reply(certs().current)));
    auto second = client_cache().find(url);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->agent, second->agent);
}

TEST_F(Trust, AChangedCertificateFailsThePinUntilTrustedAgain) {
    ASSERT_EQ(trust(url), reply(pinned_reply(certs().current)));
    server->set_certificate(certs().renewed);

    auto refused = setup_status(url);
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.text, StartsWith("network error: "));
    EXPECT_THAT(refused.text,
                HasSubstr("server certificate does not match the pinned fingerprint"));

    // A second trust captures and pins the new certificate.
    ASSERT_NE(fingerprint_of(certs().current.der()), fingerprint_of(certs().renewed.der()));
    EXPECT_EQ(trust(url), reply(pinned_reply(certs().renewed)));
    EXPECT_EQ(setup_status(url), reply("true"));
}

TEST_F(Trust, ATlsServerThatIsNeverTrustedIsCheckedAgainstThePublicRoots) {
    // Even the commands that carry no token go through the plain client, and fail.
    auto outcome = call("connect", Json{{"server", url}, {"email", "a@x"}, {"password", "pw"}});
    EXPECT_FALSE(outcome.ok);
    EXPECT_THAT(outcome.text, StartsWith("network error: "));
    EXPECT_THAT(outcome.text, ::testing::Not(HasSubstr("pw")));
    EXPECT_EQ(server->request_count(), 0u);
}

}  // namespace
}  // namespace vorn::commands
