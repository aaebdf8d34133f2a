// The self-update service against a loopback HTTPS feed whose certificate only this test trusts:
// what is offered, what is downloaded and checked, and that the program's file changes only by
// one rename of a verified file, and not at all after any failure.
#include "update/updater.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config.hpp"
#include "fake_server.hpp"
#include "ipc.hpp"
#include "update/updater_plugin.hpp"
#include "update_support.hpp"
#include "vorn/shell/ui_assets.hpp"

using vorn::base::err;
using vorn::base::Result;
using namespace vorn::client;

namespace vorn::shell {
namespace {

using fixtures::MinisignKey;
using test::CertificateOptions;
using test::CertificateSet;
using test::FakeServer;
using test::read_file;
using test::TempDir;
using test::TestCertificate;
using test::TestKey;
using test::write_file;

// The installed program is a short script, so its exact bytes can be compared after every failure.
constexpr const char* kOldProgram = "#!/bin/sh\necho old program\n";
constexpr const char* kProgramName = "corvandel-vorn-admin";

// The trusted comment that a release's signature must carry.
std::string release_comment(const std::string& version) {
    // Version first, then file, one space between: the form parse_release_comment reads.
    return "version:" + version + " file:corvandel-vorn-admin";
}

std::string new_program() {
    // More than 300000 bytes, so the download arrives in several chunks, and a letter cycle so
    // that flipping one byte in the middle changes the content without changing the length.
    std::string s = "#!/bin/sh\necho new program\n#";
    for (int i = 0; i < 300000; ++i) s += static_cast<char>('a' + i % 26);  // several reads' worth
    return s + "\n";
}

// One minisign key pair for the whole file: making one runs the tool.
const MinisignKey& feed_key() {
    // The key is made on first use and never destroyed, so every later test in the run signs and
    // checks with the same pair and its folder stays in place.
    static const MinisignKey* key = new MinisignKey();
    return *key;
}
// A second, unrelated key pair, for signatures the feed's key must refuse.
const MinisignKey& other_key() {
    static const MinisignKey* key = new MinisignKey();
    return *key;
}

// A loopback feed: HTTPS with a leaf certificate of the test CA, a program folder holding the
// installed program, and a signed new version.
class Feed : public ::testing::Test {
  public:
    // The signature is made before serve_manifest, because the manifest embeds whatever the
    // signature member holds at that moment.
    void SetUp() override {
        write_file(ca_file(), CertificateSet::get().ca.pem());
        ASSERT_EQ(mkdir(app_dir().c_str(), 0755), 0);
        // The old program is written with mode 0755 so a later install can be checked for keeping
        // the file's mode.
        write_file(program(), kOldProgram, 0755);
        write_file(tmp.file("new"), new_program());
        signature = feed_key().sign(tmp.file("new"), false, release_comment("0.10.0-1.10"));
        serve_installer(new_program());
        serve_manifest("0.10.0-1.10");
    }

    std::string ca_file() const { return tmp.file("ca.pem"); }
    std::string app_dir() const { return tmp.file("app"); }
    std::string program() const { return app_dir() + "/" + kProgramName; }
    std::string endpoint() const { return server.url() + "/admin/latest.json"; }
    std::string installer_url() const { return server.url() + "/download/new"; }

    // The manifest always embeds the current signature member, so a test that changes the
    // signature must serve the manifest again afterwards.
    Json manifest(const std::string& version) const {
        return Json{{"version", version},
                    {"notes", "Fixes."},
                    {"pub_date", "2025-03-01T12:00:00Z"},
                    {"platforms",
                     {{std::string(current_platform()),
                       {{"url", installer_url()}, {"signature", test::base64(signature)}}}}}};
    }
    void serve_manifest(const std::string& version) {
        server.route("GET", "/admin/latest.json", test::Reply::json(200, manifest(version).dump()));
    }
    void serve_installer(std::string bytes) {
        server.route("GET", "/download/new",
                     test::Reply::text(200, std::move(bytes), "application/octet-stream"));
    }

    // The updater's key comes from the given pair's public file: the feed's key by default,
    // another pair's to test refusal.
    UpdaterSettings settings(const MinisignKey& key = feed_key()) const {
        UpdaterSettings s;
        s.endpoints = {endpoint()};
        s.key = minisign::parse_public_key(key.public_file_text()).value();
        return s;
    }
    // The default running version 0.10.0-1.8 is older than the signed 0.10.0-1.10 build, so a
    // default check offers the update; the 2-second stall limit bounds how long the
    // stalled-download case waits.
    UpdaterEnvironment environment(std::string version = "0.10.0-1.8") const {
        UpdaterEnvironment env;
        env.current_version = std::move(version);
        env.executable = program();
        env.ca_file = ca_file();
        env.limits.connect_timeout = std::chrono::seconds(10);
        env.limits.manifest_timeout = std::chrono::seconds(20);
        env.limits.installer_timeout = std::chrono::seconds(20);
        env.limits.stall_timeout = std::chrono::seconds(2);
        return env;
    }
    // A fresh Updater for each call, so each check, download or install sees exactly the settings
    // and environment given here.
    Updater updater(UpdaterEnvironment env, UpdaterSettings s) const {
        return Updater::create(std::move(s), std::move(env)).value();
    }
    Updater updater() const { return updater(environment(), settings()); }

    // On a failed or empty check the test failure is recorded and an empty Release is answered, so
    // callers still get a value.
    Release offered() {
        auto r = updater().check();
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
        EXPECT_TRUE(r.ok() && r->has_value());
        return r.ok() && r->has_value() ? **r : Release{};
    }

    // Whether the program's folder holds the program alone, with these bytes and this mode.
    void expect_program(const std::string& bytes, mode_t mode = 0755) const {
        EXPECT_EQ(read_file(program()), bytes);
        EXPECT_EQ(test::file_mode(program()), mode);
        EXPECT_EQ(folder_names(), std::vector<std::string>{kProgramName});
    }
    std::vector<std::string> folder_names() const {
        // Directory order is unspecified, so callers compare only with a single name or a count.
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(app_dir())) {
            out.push_back(e.path().filename().string());
        }
        return out;
    }

    TempDir tmp;
    FakeServer server{CertificateSet::get().leaf};
    std::string signature;
};

TEST_F(Feed, OffersOnlyANewerVersion) {
    struct Case {
        const char* feed;
        const char* running;
        bool offered;
    };
    // The ordering rules of the version test, now through a full check against the running
    // version.
    const Case cases[] = {
        {"0.10.0-1.10", "0.10.0-1.8", true},  // numeric identifiers, not text order
        {"0.10.0", "0.10.0-1.10", true},      // the release after its pre-releases
        {"0.11.0", "0.10.0", true},
        {"18446744073709551615.0.0", "0.10.0-1.8", true},  // offered; the signature decides
        {"0.10.0-1.8", "0.10.0-1.8", false},               // equal
        {"0.10.0-1.8+build.2", "0.10.0-1.8", false},       // build metadata is no newer
        {"0.10.0-1.7", "0.10.0-1.8", false},               // older
        {"0.9.99", "0.10.0-1.8", false},
    };
    for (const Case& c : cases) {
        // Each case serves its own manifest and builds a new updater with its running version.
        serve_manifest(c.feed);
        auto r = updater(environment(c.running), settings()).check();
        ASSERT_TRUE(r.ok()) << c.feed << ": " << r.error();
        ASSERT_EQ(r->has_value(), c.offered) << c.feed << " on " << c.running;
        if (c.offered) {
            EXPECT_EQ((*r)->version_text, c.feed);
            EXPECT_EQ((*r)->url, installer_url());
        }
    }
    // A feed with nothing to say answers 204.
    server.route("GET", "/admin/latest.json", test::Reply::empty(204));
    auto none = updater().check();
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none->has_value());
}

TEST_F(Feed, ChecksFailWithAReasonAndTryTheNextEndpoint) {
    struct Case {
        const char* name;
        test::Reply reply;
        std::string error;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"status", test::Reply::json(500, "{}"), "the update feed answered with status 500"});
    cases.push_back(
        {"not JSON", test::Reply::text(200, "<html>"), "the update manifest is not JSON: "});
    // 2 << 20 is 2097152 bytes, twice the 1048576-byte limit the error names.
    cases.push_back({"too large", test::Reply::json(200, "\"" + std::string(2 << 20, 'x') + "\""),
                     "the update manifest is larger than 1048576 bytes"});
    cases.push_back({"no platform", test::Reply::json(200, R"({"version":"1.0.0","platforms":{}})"),
                     "invalid update manifest: `platforms." + std::string(current_platform()) +
                         "` is missing: the feed offers no build for this platform"});
    // A label that is no semantic version is refused, however large it means to be.
    for (const char* label :
         {"18446744073709551616.0.0", "0.10.0-99999999999999999999", "latest"}) {
        Json m = manifest("1.0.0");
        m["version"] = label;
        cases.push_back({label, test::Reply::json(200, m.dump()),
                         "invalid update manifest: `version` is not a semantic version: "});
    }
    for (Case& c : cases) {
        // Each case's reply is moved into the route, so the cases are not used again.
        server.route("GET", "/admin/latest.json", std::move(c.reply));
        auto r = updater().check();
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
    }

    // The endpoints are tried in order until one answers.
    serve_manifest("0.10.0-1.10");
    // The first endpoint answers 404, so the check must move on to the second one, which offers
    // the update.
    server.route("GET", "/first.json", test::Reply::json(404, "{}"));
    UpdaterSettings s = settings();
    s.endpoints = {server.url() + "/first.json", endpoint()};
    auto r = updater(environment(), s).check();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->has_value());
}

TEST_F(Feed, TrustsOnlyTheConfiguredCertificatesAndHttps) {
    // Without the test's CA file the system's trust store decides, and it knows no test CA.
    UpdaterEnvironment system_store = environment();
    // An empty CA file leaves the choice of trust to the system's store.
    system_store.ca_file.clear();
    auto r = updater(system_store, settings()).check();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("the update manifest could not be fetched: ")) << r.error();

    // A certificate of the trusted CA for another host name is refused too.
    CertificateOptions other_host;
    other_host.serial = 40;
    other_host.dns_names = {"other.example"};
    other_host.ip_addresses = {};
    server.set_certificate(
        TestCertificate::issued_by(CertificateSet::get().ca, TestKey::shared_ec(), other_host));
    r = updater().check();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("the update manifest could not be fetched: ")) << r.error();
    // So is a self-signed one.
    server.set_certificate(CertificateSet::get().current);
    r = updater().check();
    ASSERT_FALSE(r.ok());
    // The leaf certificate is put back for the rest of the test.
    server.set_certificate(CertificateSet::get().leaf);

    // A redirect to plain HTTP is not followed; one to HTTPS is.
    FakeServer plain;
    plain.route("GET", "/admin/latest.json", test::Reply::json(200, manifest("9.0.0").dump()));
    server.route("GET", "/admin/latest.json",
                 test::Reply::redirect(302, plain.url() + "/admin/latest.json"));
    r = updater().check();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("the update manifest could not be fetched: ")) << r.error();
    EXPECT_EQ(plain.request_count(), 0u);
    // A redirect to another path on the same HTTPS server is followed, and 9.0.0 is newer than the
    // running version, so it is offered.
    server.route("GET", "/moved.json", test::Reply::json(200, manifest("9.0.0").dump()));
    server.route("GET", "/admin/latest.json",
                 test::Reply::redirect(301, server.url() + "/moved.json"));
    r = updater().check();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->has_value());

    // A plain-HTTP endpoint is never asked.
    UpdaterSettings s = settings();
    s.endpoints = {plain.url() + "/admin/latest.json"};
    r = updater(environment(), s).check();
    ASSERT_FALSE(r.ok());
    // A plain-HTTP endpoint is refused by the address check before any connection, so the plain
    // server still sees no request.
    EXPECT_EQ(r.error(), "the update manifest: the address is not an https:// address");
    EXPECT_EQ(plain.request_count(), 0u);
}

TEST_F(Feed, InstallsAVerifiedDownloadByOneRename) {
    const Release release = offered();
    // The program as running processes hold it open.
    const int before = open(program().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(before, 0);
    // The program's mode is changed to 0750 so the check after install shows the new file takes
    // the existing mode, not a fixed one.
    chmod(program().c_str(), 0750);

    std::optional<std::uint64_t> announced;
    std::uint64_t received = 0;
    int finished = 0;
    std::vector<mode_t> staged_modes;  // of the temporary file while it is being written
    DownloadProgress progress;
    progress.started = [&](std::optional<std::uint64_t> length) { announced = length; };
    // At each chunk the folder is scanned, so the mode of the temporary file is recorded while it
    // is still being written.
    progress.received = [&](std::uint64_t n) {
        received += n;
        for (const auto& name : folder_names()) {
            if (name != kProgramName)
                staged_modes.push_back(test::file_mode(app_dir() + "/" + name));
        }
    };
    progress.finished = [&] { ++finished; };

    auto staged = updater().download(release, progress);
    ASSERT_TRUE(staged.ok()) << staged.error();
    // The announced length and the sum of chunks both equal the build's size, and finished is
    // called exactly once.
    EXPECT_EQ(announced, new_program().size());
    EXPECT_EQ(received, new_program().size());
    EXPECT_EQ(finished, 1);
    ASSERT_FALSE(staged_modes.empty());
    for (mode_t m : staged_modes) EXPECT_EQ(m, 0600u);  // never executable before the check
    EXPECT_EQ(read_file(program()), kOldProgram);       // nothing changes before install

    // The staged download is moved into install, which performs the rename.
    auto installed = updater().install(std::move(staged).value());
    ASSERT_TRUE(installed.ok()) << installed.error();
    expect_program(new_program(), 0750);
    // The old file was replaced, not rewritten: an open handle still reads the old bytes.
    char buf[64] = {};
    // pread at offset 0 of the old descriptor must give back exactly the old program's bytes.
    EXPECT_EQ(pread(before, buf, sizeof buf - 1, 0),
              static_cast<ssize_t>(std::strlen(kOldProgram)));
    EXPECT_STREQ(buf, kOldProgram);
    close(before);
}

TEST_F(Feed, EveryFailureLeavesTheProgramUntouched) {
    std::string tampered = new_program();
    // Flipping bit 0x20 of the middle byte keeps the length, so only the signature check can
    // notice.
    tampered[tampered.size() / 2] ^= 0x20;
    struct Case {
        const char* name;
        std::function<void(Feed&, Release&, UpdaterEnvironment&, UpdaterSettings&)> arrange;
        std::string error;  // the start of the error text
    };
    // The cases fail at different stages: the signature over the bytes, the key id, the trusted
    // comment, the HTTP status, an empty or cut-off or oversized or stalled body, redirects and
    // addresses that are not https, and the program's file or folder.
    const Case cases[] = {
        {"tampered download",
         [&](Feed& f, Release&, UpdaterEnvironment&, UpdaterSettings&) {
             f.serve_installer(tampered);
         },
         "the downloaded file failed its signature check: the signature does not match the file"},
        {"signed by another key",
         [](Feed& f, Release& r, UpdaterEnvironment&, UpdaterSettings&) {
             // The same file with the same comment, but signed by the other key, replaces the
             // offered release's signature.
             r.signature =
                 minisign::parse_signature(
                     other_key().sign(f.tmp.file("new"), false, release_comment("0.10.0-1.10")))
                     .value();
         },
         "the update's signature is refused: the signature was made with key "},
        {"checked with another key",
         [](Feed&, Release&, UpdaterEnvironment&, UpdaterSettings& s) {
             // The reverse: the feed's own signature, checked with the other key.
             s.key = minisign::parse_public_key(other_key().public_file_text()).value();
         },
         "the update's signature is refused: the signature was made with key "},
        {"edited trusted comment",
         [](Feed&, Release& r, UpdaterEnvironment&, UpdaterSettings&) {
             // The trusted comment is covered by the signature file's global signature, so editing
             // it alone is caught.
             r.signature.trusted_comment += "!";
         },
         "the update's signature is refused: the trusted comment does not match its signature"},
        {"missing download",
         [](Feed& f, Release&, UpdaterEnvironment&, UpdaterSettings&) {
             f.server.route("GET", "/download/new", test::Reply::json(404, "{}"));
         },
         "the download of the new version answered with status 404"},
        {"empty download",
         [](Feed& f, Release&, UpdaterEnvironment&, UpdaterSettings&) { f.serve_installer(""); },
         "the downloaded file is empty"},
        {"cut-off download",
         [](Feed& f, Release&, UpdaterEnvironment&, UpdaterSettings&) {
             test::Reply cut =
                 test::Reply::text(200, new_program().substr(0, 1000), "application/octet-stream");
             // The announced length is the full size while only 1000 bytes are sent, so the body
             // ends early.
             cut.content_length = new_program().size();
             f.server.route("GET", "/download/new", std::move(cut));
         },
         "the new version could not be fetched: "},
        {"larger than the cap",
         [](Feed&, Release&, UpdaterEnvironment& env, UpdaterSettings&) {
             // The cap of 1000 bytes is far below the build's size.
             env.limits.installer_max_bytes = 1000;
         },
         "the new version is larger than 1000 bytes"},
        {"stalled download",
         [](Feed& f, Release&, UpdaterEnvironment&, UpdaterSettings&) {
             f.server.route("GET", "/download/new", test::Reply::headers_then_silent(200, 5000));
         },
         "the new version could not be fetched: "},
        {"redirect to plain HTTP",
         [](Feed& f, Release&, UpdaterEnvironment&, UpdaterSettings&) {
             f.server.route("GET", "/download/new",
                            test::Reply::redirect(302, "http://127.0.0.1:1/x"));
         },
         "the new version could not be fetched: "},
        {"address made plain HTTP",
         [](Feed&, Release& r, UpdaterEnvironment&, UpdaterSettings&) {
             r.url = "http://127.0.0.1:1/x";
         },
         "the new version: the address is not an https:// address"},
        {"program is a link",
         [](Feed& f, Release&, UpdaterEnvironment& env, UpdaterSettings&) {
             // The link points at the real program, so a check that followed links would see a
             // regular file; the link is removed after each case.
             env.executable = f.app_dir() + "/link";
             ASSERT_EQ(symlink(kProgramName, env.executable.c_str()), 0);
         },
         "the program's file is not a regular file"},
        {"program folder gone",
         [](Feed& f, Release&, UpdaterEnvironment& env, UpdaterSettings&) {
             env.executable = f.app_dir() + "/no-such-folder/" + kProgramName;
         },
         "the program's folder cannot be opened: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the full download route and a freshly offered release, so one
        // case's arrangement does not reach the next.
        serve_installer(new_program());
        Release release = offered();
        UpdaterEnvironment env = environment();
        UpdaterSettings s = settings();
        c.arrange(*this, release, env, s);
        // An empty DownloadProgress is passed; no callback is needed here.
        auto staged = updater(env, s).download(release, {});
        ASSERT_FALSE(staged.ok());
        EXPECT_TRUE(staged.error().starts_with(c.error)) << staged.error();
        // Removing the link is harmless in the cases that made none.
        std::filesystem::remove(app_dir() + "/link");
        expect_program(kOldProgram);
    }
}

// The feed's `version` is a label; what counts is the version that the signature names. Each
// case is refused before the download is asked for, and the program stays byte for byte.
TEST_F(Feed, InstallsOnlyTheSignedVersionAndOnlyWhenNewer) {
    const std::string build = tmp.file("new");
    const auto signed_as = [&](const std::string& comment) {
        return feed_key().sign(build, false, comment);
    };
    // Signed as the running version, then given the offered version's comment.
    std::string forged = signed_as(release_comment("0.10.0-1.8"));
    // The third line starts just after the newline before "trusted comment: "; it is replaced up
    // to its own newline, so the global signature still covers the old comment.
    const std::size_t line3 = forged.find("\ntrusted comment: ") + 1;
    forged.replace(line3, forged.find('\n', line3) - line3,
                   "trusted comment: " + release_comment("0.10.0-1.10"));
    const std::string refused = "the update's signature is refused: ";
    // All three numbers are the largest 64-bit value.
    const std::string u64 = "18446744073709551615.18446744073709551615.18446744073709551615";
    const auto not_newer = [](const std::string& v) {
        return "the offered version " + v + " is not newer than the running version 0.10.0-1.8";
    };
    struct Case {
        const char* name;
        std::string label;      // the manifest's `version`
        std::string signature;  // the signature file
        bool offered;           // whether the check offers it
        std::string error;
    };
    // Only the trusted comment's version and file count: a signature for the running, an older or
    // another build's version is refused, while a label that is not newer is not offered at all.
    const Case cases[] = {
        {"replay of the running version", "0.10.0-1.10", signed_as(release_comment("0.10.0-1.8")),
         true, refused + "it is for version 0.10.0-1.8, not for the offered version 0.10.0-1.10"},
        {"downgrade", "0.10.0-1.10", signed_as(release_comment("0.9.3")), true,
         refused + "it is for version 0.9.3, not for the offered version 0.10.0-1.10"},
        {"largest label", u64, signed_as(release_comment("0.10.0-1.10")), true,
         refused + "it is for version 0.10.0-1.10, not for the offered version " + u64},
        {"other build metadata", "0.10.0-1.10", signed_as(release_comment("0.10.0-1.10+b.2")), true,
         refused + "it is for version 0.10.0-1.10+b.2, not for the offered version 0.10.0-1.10"},
        {"same version", "0.10.0-1.8", signed_as(release_comment("0.10.0-1.8")), false,
         not_newer("0.10.0-1.8")},
        {"older version", "0.10.0-1.7", signed_as(release_comment("0.10.0-1.7")), false,
         not_newer("0.10.0-1.7")},
        {"a rebuild of the running version", "0.10.0-1.8+r.1",
         signed_as(release_comment("0.10.0-1.8+r.1")), false, not_newer("0.10.0-1.8+r.1")},
        {"no version signed", "0.10.0-1.10", signed_as("file:corvandel-vorn-admin"), true,
         refused + "the trusted comment names no version"},
        {"the tool's default comment", "0.10.0-1.10", signed_as(""), true,
         refused + "the trusted comment is not a list of `key:value` fields"},
        {"malformed comment", "0.10.0-1.10",
         signed_as("version 0.10.0-1.10 file:corvandel-vorn-admin"), true,
         refused + "the trusted comment is not a list of `key:value` fields"},
        {"two versions signed", "0.10.0-1.10",
         signed_as("version:0.10.0-1.10 version:0.10.0-1.8 file:corvandel-vorn-admin"), true,
         refused + "the trusted comment repeats a field"},
        {"another file of the same key", "0.10.0-1.10",
         signed_as("version:0.10.0-1.10 file:console-bridge"), true,
         refused + "it is for another file than corvandel-vorn-admin"},
        {"forged version", "0.10.0-1.10", forged, true,
         refused + "the trusted comment does not match its signature"},
        {"unsigned version", "0.10.0-1.10",
         other_key().sign(build, false, release_comment("0.10.0-1.10")), true,
         refused + "the signature was made with key " +
             minisign::key_id_text(
                 minisign::parse_public_key(other_key().public_file_text())->key_id) +
             ", not with key " +
             minisign::key_id_text(
                 minisign::parse_public_key(feed_key().public_file_text())->key_id)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The signature is set before serving the manifest, because the manifest embeds it.
        signature = c.signature;
        serve_manifest(c.label);
        auto checked = updater().check();
        ASSERT_TRUE(checked.ok()) << checked.error();
        ASSERT_EQ(checked->has_value(), c.offered);
        // What the check does not offer is refused all the same when asked for.
        const Release release =
            c.offered ? **checked
                      : parse_manifest(manifest(c.label).dump(), current_platform()).value();
        // The request count taken before the download must not grow, showing each refusal comes
        // before the build is requested.
        const std::size_t asked = server.request_count();
        auto staged = updater().download(release, {});
        ASSERT_FALSE(staged.ok());
        EXPECT_EQ(staged.error(), c.error);
        EXPECT_EQ(server.request_count(), asked);
        expect_program(kOldProgram);
    }
}

TEST_F(Feed, AnUnusedOrRefusedDownloadLeavesNothingBehind) {
    {
        auto staged = updater().download(offered(), {});
        ASSERT_TRUE(staged.ok()) << staged.error();
        EXPECT_EQ(folder_names().size(), 2u);
    }
    expect_program(kOldProgram);

    // The program's file turned into a folder between download and install.
    auto staged = updater().download(offered(), {});
    ASSERT_TRUE(staged.ok()) << staged.error();
    // The program is moved aside and a folder takes its name, so install finds something that is
    // not a regular file; the program is then put back.
    ASSERT_EQ(std::rename(program().c_str(), tmp.file("aside").c_str()), 0);
    ASSERT_EQ(mkdir(program().c_str(), 0755), 0);
    auto r = updater().install(std::move(staged).value());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "the program's file is not a regular file");
    rmdir(program().c_str());
    ASSERT_EQ(std::rename(tmp.file("aside").c_str(), program().c_str()), 0);
    expect_program(kOldProgram);

    // A default StagedInstaller holds no download, and install says so instead of renaming
    // anything.
    EXPECT_EQ(updater().install(StagedInstaller{}).error(),
              "nothing has been downloaded to install");
}

// --- The plugin, through the page's router and the console's permissions --------------------

struct Answer {
    bool ok = false;
    std::string text;
};

// Collects the router's answers, which may arrive from another thread, and hands them out in the
// order they came, waiting up to 60 seconds for each.
class Waiter {
  public:
    commands::Reply reply() {
        return commands::Reply([this](bool ok, std::string text) {
            std::lock_guard lock(m_);
            answers_.push_back({ok, std::move(text)});
            cv_.notify_all();
        });
    }
    Answer next() {
        std::unique_lock lock(m_);
        EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(60), [&] {
            return taken_ < answers_.size();
        })) << "no answer";
        // After a timeout a failed answer is returned instead of reading past the end.
        if (taken_ >= answers_.size()) return {false, "no answer"};
        return answers_[taken_++];
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Answer> answers_;
    std::size_t taken_ = 0;
};

// The updater plugin with Feed's environment behind the console's router and permissions; events
// sent to the page are recorded under events_mutex.
class UpdaterPlugin : public Feed {
  protected:
    void SetUp() override {
        Feed::SetUp();
        UpdaterPluginOptions options;
        options.environment = environment();
        options.send = [this](std::uint64_t channel, const Json& message) {
            std::lock_guard lock(events_mutex);
            events.emplace_back(channel, message);
        };
        plugins.add(make_updater_plugin(std::move(options)));
        // The section names the feed's endpoint and the Base64 of the feed's public-key file, the
        // form the configuration uses.
        auto r = plugins.initialise_all(Json{
            {"updater", {{"endpoints", {endpoint()}}, {"pubkey", feed_key().public_base64()}}}});
        ASSERT_TRUE(r.ok()) << r.error();
    }

    // Routes the command as the main window's local page and blocks until its answer arrives.
    Answer call(const std::string& cmd, Json args = Json::object()) {
        router.route(IpcMessage{cmd, std::move(args)},
                     IpcCaller{"main", "main", CallerOrigin::local_page()}, waiter.reply());
        return waiter.next();
    }
    // Answers 0 when the offer holds no rid; a resource id must be a positive integer, so 0 names
    // no offer.
    std::uint64_t check_rid() {
        Answer a = call("plugin:updater|check");
        EXPECT_TRUE(a.ok) << a.text;
        auto offer = Json::parse(a.text, nullptr, false);
        if (!offer.is_object() || !offer.contains("rid")) return 0;
        return offer["rid"].get<std::uint64_t>();
    }

    PluginList plugins;
    AccessAuthority authority = build_console_authority().value();
    IpcRouter router{authority, plugins, nullptr};
    Waiter waiter;
    std::mutex events_mutex;
    std::vector<std::pair<std::uint64_t, Json>> events;
};

TEST_F(UpdaterPlugin, OffersWithAHandleAndInstallsThroughIt) {
    Answer offer = call("plugin:updater|check");
    ASSERT_TRUE(offer.ok) << offer.text;
    // The offer is compact JSON with its keys in sorted order, and the first offer gets resource
    // id 1.
    EXPECT_EQ(
        offer.text,
        R"({"available":true,"currentVersion":"0.10.0-1.8","notes":"Fixes.","pubDate":"2025-03-01T12:00:00Z","rid":1,"version":"0.10.0-1.10"})");

    Answer done = call("plugin:updater|download_and_install", Json{{"rid", 1}, {"channel", 7}});
    ASSERT_TRUE(done.ok) << done.text;
    EXPECT_EQ(done.text, "null");
    expect_program(new_program());

    std::lock_guard lock(events_mutex);
    // The events are started with the content length, then one progress event per chunk, then
    // finished, all on channel 7, and the chunk lengths add up to the build's size.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().second,
              (Json{{"event", "started"}, {"contentLength", new_program().size()}}));
    EXPECT_EQ(events.back().second, (Json{{"event", "finished"}}));
    std::uint64_t total = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].second.at("event"), "progress");
        total += events[i].second.at("chunkLength").get<std::uint64_t>();
    }
    EXPECT_EQ(total, new_program().size());
    for (const auto& [channel, message] : events) EXPECT_EQ(channel, 7u);

    // Nothing newer than the feed's version once it runs: the answer is null.
    serve_manifest("0.10.0-1.8");
    // Once the feed offers the running version, the check answers null instead of an offer.
    EXPECT_EQ(call("plugin:updater|check").text, "null");
}

TEST_F(UpdaterPlugin, DownloadsAndInstallsInTwoSteps) {
    const std::uint64_t rid = check_rid();
    // Installing before the download is refused with its own message.
    Answer early = call("plugin:updater|install", Json{{"rid", rid}});
    EXPECT_FALSE(early.ok);
    EXPECT_EQ(early.text, "the update has not been downloaded yet");

    Answer fetched = call("plugin:updater|download", Json{{"rid", rid}, {"channel", 1}});
    ASSERT_TRUE(fetched.ok) << fetched.text;
    EXPECT_EQ(read_file(program()), kOldProgram);
    Answer installed = call("plugin:updater|install", Json{{"rid", rid}});
    ASSERT_TRUE(installed.ok) << installed.text;
    expect_program(new_program());
}

TEST_F(UpdaterPlugin, RefusesBadHandlesChannelsAndASecondInstallation) {
    const std::uint64_t rid = check_rid();
    const std::string cmd = "plugin:updater|download_and_install";
    struct Case {
        Json args;
        std::string error;
    };
    // The resource id is checked before the channel, and an id that no check gave out is refused.
    const Case cases[] = {
        {Json::object(),
         "invalid args `rid` for command `download_and_install`: missing required key rid"},
        {Json{{"rid", "1"}, {"channel", 1}},
         "invalid args `rid` for command `download_and_install`: expected a resource id (a "
         "positive integer)"},
        {Json{{"rid", -1}, {"channel", 1}},
         "invalid args `rid` for command `download_and_install`: expected a resource id (a "
         "positive integer)"},
        {Json{{"rid", 1.5}, {"channel", 1}},
         "invalid args `rid` for command `download_and_install`: expected a resource id (a "
         "positive integer)"},
        {Json{{"rid", rid}},
         "invalid args `channel` for command `download_and_install`: missing required key channel"},
        {Json{{"rid", rid}, {"channel", nullptr}},
         "invalid args `channel` for command `download_and_install`: expected a channel id (a "
         "positive integer)"},
        {Json{{"rid", 99}, {"channel", 1}}, "no update offer has the resource id 99"},
        {Json::array(),
         "invalid args `rid` for command `download_and_install`: the arguments must be an object"},
    };
    for (const Case& c : cases) {
        Answer a = call(cmd, c.args);
        EXPECT_FALSE(a.ok) << c.args.dump();
        EXPECT_EQ(a.text, c.error) << c.args.dump();
    }

    // While one download runs, a second one is refused at once.
    server.route("GET", "/download/new",
                 test::Reply::text(200, new_program(), "application/octet-stream")
                     .with_delay(std::chrono::milliseconds(1500)));
    // The first call is routed without waiting; its answer is taken later from the waiter.
    router.route(IpcMessage{cmd, Json{{"rid", rid}, {"channel", 1}}},
                 IpcCaller{"main", "main", CallerOrigin::local_page()}, waiter.reply());
    // Waiting until the server has seen the download request ensures the first call is inside its
    // download.
    ASSERT_TRUE(server.wait_for_requests(server.request_count() + 1, std::chrono::seconds(20)));
    // The refusal arrives before the delayed first answer, so call() returns it and the following
    // next() gets the first.
    Answer second = call(cmd, Json{{"rid", rid}, {"channel", 2}});
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.text, "an update is already being downloaded or installed");
    Answer first = waiter.next();
    EXPECT_TRUE(first.ok) << first.text;
    expect_program(new_program());
    // Once it has ended, another may run.
    EXPECT_TRUE(call(cmd, Json{{"rid", rid}, {"channel", 3}}).ok);
}

TEST_F(UpdaterPlugin, AFailedInstallationIsAnErrorTextAndChangesNothing) {
    std::string tampered = new_program();
    // Changing the last byte keeps the length, so only the signature check catches it.
    tampered.back() = '!';
    serve_installer(tampered);
    const std::uint64_t rid = check_rid();
    Answer a = call("plugin:updater|download_and_install", Json{{"rid", rid}, {"channel", 1}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(
        a.text,
        "the downloaded file failed its signature check: the signature does not match the file");
    expect_program(kOldProgram);

    // A failed check is an error too (the page stays silent about it).
    server.route("GET", "/admin/latest.json", test::Reply::json(503, "{}"));
    Answer check = call("plugin:updater|check");
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.text, "the update feed answered with status 503");
}

// From the page's calls to the new version running: a copy of a program that tells its version
// is offered the feed's build, downloads and checks it, is replaced, and then tells the new one.
TEST_F(UpdaterPlugin, TheProgramStartedAfterwardsIsTheNewVersion) {
    // The running program becomes the older probe, which prints its version.
    write_file(program(), read_file(VORN_PROBE_OLD), 0755);
    ASSERT_EQ(test::run_program({program()}).out, "0.10.0-1.8\n");
    // The signature covers the newer probe's file under the release comment for 0.10.0-1.10.
    signature = feed_key().sign(VORN_PROBE_NEW, false, release_comment("0.10.0-1.10"));
    serve_installer(read_file(VORN_PROBE_NEW));
    serve_manifest("0.10.0-1.10");

    Answer offer = call("plugin:updater|check");
    ASSERT_TRUE(offer.ok) << offer.text;
    const Json o = Json::parse(offer.text);
    EXPECT_EQ(o.at("version"), "0.10.0-1.10");
    Answer done =
        call("plugin:updater|download_and_install", Json{{"rid", o.at("rid")}, {"channel", 1}});
    ASSERT_TRUE(done.ok) << done.text;

    auto run = test::run_program({program()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "0.10.0-1.10\n");
    // The new file keeps the old one's mode 0755, and no temporary file remains.
    EXPECT_EQ(test::file_mode(program()), 0755u);
    EXPECT_EQ(folder_names(), std::vector<std::string>{kProgramName});

    // The new version asks the same feed and is offered nothing.
    auto again = updater(environment("0.10.0-1.10"), settings()).check();
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_FALSE(again->has_value());

    // A tampered build on the feed leaves the new version byte for byte as it is.
    const std::string installed = read_file(program());
    std::string tampered = read_file(VORN_PROBE_OLD);
    // The older probe is signed as 0.10.0-1.11, but the served bytes carry an extra "x", so they
    // fail the signature check.
    signature = feed_key().sign(VORN_PROBE_OLD, false, release_comment("0.10.0-1.11"));
    serve_manifest("0.10.0-1.11");
    serve_installer(tampered + "x");
    const std::uint64_t rid = check_rid();
    Answer refused =
        call("plugin:updater|download_and_install", Json{{"rid", rid}, {"channel", 1}});
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.text.starts_with("the downloaded file failed its signature check: "))
        << refused.text;
    EXPECT_EQ(read_file(program()), installed);
    EXPECT_EQ(test::run_program({program()}).out, "0.10.0-1.10\n");
}

// The older build, genuinely signed as what it is, labelled newer than anything: the running
// copy is offered it, refuses it, and stays as it is; no restart follows, so nothing loops.
TEST_F(UpdaterPlugin, AnOlderSignedBuildLabelledNewerIsRefused) {
    // The running program is the newer probe; the feed serves the older one, correctly signed as
    // 0.10.0-1.8, under the largest label.
    write_file(program(), read_file(VORN_PROBE_NEW), 0755);
    signature = feed_key().sign(VORN_PROBE_OLD, false, release_comment("0.10.0-1.8"));
    serve_installer(read_file(VORN_PROBE_OLD));
    const std::string label = "18446744073709551615.0.0";
    serve_manifest(label);
    // Two rounds show the refusal repeats and leaves the program and its folder as they were.
    for (int round = 0; round < 2; ++round) {
        Answer offer = call("plugin:updater|check");
        ASSERT_TRUE(offer.ok) << offer.text;
        const Json o = Json::parse(offer.text);
        EXPECT_EQ(o.at("version"), label);
        Answer refused =
            call("plugin:updater|download_and_install", Json{{"rid", o.at("rid")}, {"channel", 1}});
        EXPECT_FALSE(refused.ok);
        // The page shows it as "Update failed: " and this text.
        EXPECT_EQ(refused.text,
                  "the update's signature is refused: it is for version 0.10.0-1.8, "
                  "not for the offered version " +
                      label);
        EXPECT_EQ(read_file(program()), read_file(VORN_PROBE_NEW));
        EXPECT_EQ(folder_names(), std::vector<std::string>{kProgramName});
    }
}

// A download whose program ended (its window closed) leaves its temporary file; the next start
// removes exactly such files: regular, ours, named as the updater names them, beside the
// program, and held by no running download.
TEST_F(Feed, AStartRemovesWhatAnEndedDownloadLeftAndNothingElse) {
    // The updater's temporary files are named beside the program: a dot, the program's name,
    // ".update-" and 16 lower-case hexadecimal digits.
    const std::string stem = app_dir() + "/.corvandel-vorn-admin.update-";
    const std::string stale = stem + "0123456789abcdef";
    write_file(stale, "partial", 0600);
    write_file(tmp.file("elsewhere"), "not the program's folder", 0600);
    // Near misses that must be kept: wrong case, too few or too many digits, a non-hexadecimal
    // digit, no leading dot, another program's name.
    std::vector<std::string> kept = {
        stem + "0123456789ABCDEF",                                    // upper-case digits
        stem + "0123456789abcde",                                     // too few
        stem + "0123456789abcdef0",                                   // too many
        stem + "0123456789abcdeg",                                    // not hexadecimal
        app_dir() + "/corvandel-vorn-admin.update-0123456789abcdef",  // no leading dot
        app_dir() + "/.other.update-0123456789abcdef",                // another program's
    };
    for (const auto& path : kept) write_file(path, "keep", 0600);
    // Of the right name, but a link, a folder and a pipe.
    kept.push_back(stem + "1111111111111111");
    ASSERT_EQ(symlink(tmp.file("elsewhere").c_str(), kept.back().c_str()), 0);
    kept.push_back(stem + "2222222222222222");
    ASSERT_EQ(mkdir(kept.back().c_str(), 0700), 0);
    kept.push_back(stem + "3333333333333333");
    ASSERT_EQ(mkfifo(kept.back().c_str(), 0600), 0);
    // Handing a file to another user needs the superuser, so that case is added only there.
    if (geteuid() == 0) {  // only the superuser can give a file away
        kept.push_back(stem + "4444444444444444");
        write_file(kept.back(), "someone else's", 0600);
        ASSERT_EQ(chown(kept.back().c_str(), 65534, 65534), 0);
    }

    // Exactly one file, the stale one, is removed.
    EXPECT_EQ(remove_stale_update_files(program()), 1u);
    EXPECT_FALSE(std::filesystem::exists(stale));
    for (const auto& path : kept) {
        // symlink_status checks the link itself, so a removed link could not hide behind its
        // target.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path))) << path;
    }
    EXPECT_EQ(read_file(tmp.file("elsewhere")), "not the program's folder");
    EXPECT_EQ(read_file(program()), kOldProgram);
    for (const auto& path : kept) std::filesystem::remove(path);

    // A download that is still running (another window of the program) keeps its file.
    server.route("GET", "/download/new",
                 test::Reply::text(200, new_program(), "application/octet-stream")
                     .with_delay(std::chrono::milliseconds(1500)));
    const Release release = offered();
    Result<StagedInstaller> staged = err(std::string("not run"));
    const std::size_t asked = server.request_count();
    // The download runs on its own thread; staged starts as an error so a download that never ran
    // fails the later check.
    std::thread download([&] { staged = updater().download(release, {}); });
    const bool downloading = server.wait_for_requests(asked + 1, std::chrono::seconds(20));
    EXPECT_TRUE(downloading);
    if (downloading) {
        EXPECT_EQ(folder_names().size(), 2u);
        // The running download's temporary file is held by it and is kept.
        EXPECT_EQ(remove_stale_update_files(program()), 0u);
        EXPECT_EQ(folder_names().size(), 2u);
    }
    download.join();
    ASSERT_TRUE(staged.ok()) << staged.error();
    ASSERT_TRUE(updater().install(std::move(staged).value()).ok());
    expect_program(new_program());

    // The plugin does it when the shell initialises it at start-up.
    write_file(stale, "partial", 0600);
    PluginList list;
    UpdaterPluginOptions options;
    options.environment = environment();
    list.add(make_updater_plugin(options));
    ASSERT_TRUE(list.initialise_all(Json{{"updater",
                                          {{"endpoints", {endpoint()}},
                                           {"pubkey", feed_key().public_base64()}}}})
                    .ok());
    expect_program(new_program());
}

TEST(UpdaterSection, ReadsTheBuiltInSettingsAndRefusesBadOnes) {
    auto ctx = build_app_context(embedded_assets());
    ASSERT_TRUE(ctx.ok());
    auto built_in = read_updater_section(ctx->plugins.at("updater"));
    ASSERT_TRUE(built_in.ok()) << built_in.error();
    // The built-in configuration names just the built-in endpoint.
    EXPECT_EQ(built_in->endpoints, std::vector<std::string>{built_in_constants().update_endpoint});

    const std::string key = built_in_constants().update_pubkey;
    struct Case {
        Json section;
        const char* error;
    };
    const Case cases[] = {
        {Json(), "the `updater` settings must be an object"},
        {Json{{"pubkey", key}}, "the `updater` settings' `endpoints` are missing"},
        {Json{{"endpoints", Json::array()}, {"pubkey", key}},
         "the `updater` settings' `endpoints` must be a list of one or more addresses"},
        {Json{{"endpoints", "https://u.example/"}, {"pubkey", key}},
         "the `updater` settings' `endpoints` must be a list of one or more addresses"},
        {Json{{"endpoints", {1}}, {"pubkey", key}},
         "the `updater` settings' `endpoints` must hold only strings"},
        {Json{{"endpoints", {"http://u.example/latest.json"}}, {"pubkey", key}},
         "the `updater` settings' `endpoints` hold an unusable address: the address is not an "
         "https:// address"},
        {Json{{"endpoints", {"https://u.example/"}}},
         "the `updater` settings' `pubkey` is missing"},
        {Json{{"endpoints", {"https://u.example/"}}, {"pubkey", 5}},
         "the `updater` settings' `pubkey` must be a string"},
        {Json{{"endpoints", {"https://u.example/"}},
              {"pubkey", "RWQq8+k0pE4gPdcqde0favLk5SQ+rbU/cidPgn1SxNwLFs5JVS6Stg9U"}},
         "the `updater` settings' `pubkey` is unusable: the public key's first line is not an "
         "untrusted comment"},
    };
    for (const Case& c : cases) {
        auto r = read_updater_section(c.section);
        ASSERT_FALSE(r.ok()) << c.section.dump();
        EXPECT_EQ(r.error(), c.error) << c.section.dump();
    }

    // The plugin refuses such a section when the shell initialises it, which stops start-up.
    PluginList list;
    UpdaterPluginOptions options;
    options.environment.current_version = "0.10.0-1.8";
    list.add(make_updater_plugin(options));
    // A section without pubkey stops initialisation, and the error names the plugin before the
    // reader's own text.
    auto r = list.initialise_all(Json{{"updater", {{"endpoints", {"https://u.example/"}}}}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "plugin `updater` failed to initialise: the `updater` settings' `pubkey` is missing");
}

}  // namespace
}  // namespace vorn::shell
