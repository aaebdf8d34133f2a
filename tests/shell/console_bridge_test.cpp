// The real console-bridge binary, end to end: trust, setup status, sign-in and a list against
// a TLS server with a self-signed certificate; input lines it cannot use; completion order;
// the wait for open calls at the end of the input.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "fake_server.hpp"
#include "harness.hpp"
#include "json_cases.hpp"

using namespace vorn::client;

// The child is spawned with the test's own environment.
extern char** environ;

namespace vorn::commands {
namespace {

using namespace std::chrono_literals;
using ::testing::StartsWith;

// One console-bridge --stdio process with its input and output on pipes.
class BridgeProcess {
  public:
    // The input pipe feeds the child's stdin and the output pipe carries its stdout; stderr goes
    // to a temporary file so it can be read in full after the child ends.
    BridgeProcess() {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        // mkstemp fills in the XXXXXX in place, so err_template then holds the real name, kept for
        // stderr_text and for removal in the destructor.
        char err_template[] = "/tmp/console-bridge-stderr-XXXXXX";
        int err_fd = mkstemp(err_template);
        if (err_fd < 0) throw std::runtime_error("mkstemp");
        stderr_path_ = err_template;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
        // File actions run in order, so these closes come after the dup2s; without them the child
        // would keep its own copy of in[1] and would never see the end of its input.
        for (int fd : {in[0], in[1], out[0], out[1], err_fd}) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
        char arg0[] = VORN_CONSOLE_BRIDGE;
        char arg1[] = "--stdio";
        char* argv[] = {arg0, arg1, nullptr};
        int rc = posix_spawn(&pid_, VORN_CONSOLE_BRIDGE, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes the child's ends for the same reason: if it kept out[1], reading
        // from_child_ would never reach the end of the output.
        close(in[0]);
        close(out[1]);
        close(err_fd);
        if (rc != 0) throw std::runtime_error("posix_spawn");
        to_child_ = in[1];
        from_child_ = out[0];
        // With SIGPIPE ignored, a write to a child that has gone away fails with an error, which
        // send turns into an exception, instead of killing the test process.
        signal(SIGPIPE, SIG_IGN);
    }

    // Both pipe ends are closed first; a child never reaped by wait_exit is killed and then waited
    // for so it does not stay a zombie, and the stderr file is removed either way.
    ~BridgeProcess() {
        if (to_child_ >= 0) close(to_child_);
        if (from_child_ >= 0) close(from_child_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::remove(stderr_path_.c_str());
    }

    void send(const std::string& line) {
        std::string data = line + "\n";
        const char* p = data.data();
        std::size_t left = data.size();
        // write may take fewer bytes than asked, so the loop runs until the whole line and its
        // newline are written; a return of zero or less throws.
        while (left > 0) {
            ssize_t n = write(to_child_, p, left);
            if (n <= 0) throw std::runtime_error("write to console-bridge");
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }

    // Closing the write end gives the child the end of its input.
    void close_input() {
        close(to_child_);
        to_child_ = -1;
    }

    // After this the child's next write to stdout fails, because nothing reads the pipe any more.
    void close_output() {
        close(from_child_);
        from_child_ = -1;
    }

    // The next output line, or none at the end of the output or after the (generous) limit.
    std::optional<std::string> line(std::chrono::milliseconds limit = 60s) {
        // A complete line already in buffer_ is returned before any read; a partial line stays
        // buffered until its newline arrives.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string out = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return out;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            pollfd pfd{from_child_, POLLIN, 0};
            // A poll timeout or error loops back, and the deadline check then ends the wait.
            if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            ssize_t n = read(from_child_, chunk, sizeof chunk);
            // read returns 0 once the child has closed stdout, so the end of the output gives the
            // same nullopt as a timeout.
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The exit status once the process has ended, or -1 after the limit.
    int wait_exit(std::chrono::milliseconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                // The usual shell form is used: the exit code, or 128 plus the signal number, so a
                // child killed by SIGKILL (9) gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

    std::string stderr_text() const {
        std::ifstream in(stderr_path_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string buffer_;
    std::string stderr_path_;
};

// A missing line records a failure but still returns JSON null, so the caller's comparison runs
// and shows the values it got.
Json parsed(const std::optional<std::string>& line) {
    if (!line) {
        ADD_FAILURE() << "no output line";
        return nullptr;
    }
    return Json::parse(*line);
}

TEST(ConsoleBridge, SignsInAndListsUsersOnAPinnedServer) {
    const auto& certs = test::CertificateSet::get();
    test::FakeServer server(certs.current);
    server.route("GET", "/health", test::Reply::json(200, "{}"));
    server.route("GET", "/setup/status", test::Reply::json(200, R"({"needs_setup":false})"));
    server.route("POST", "/auth/login",
                 test::Reply::json(200, R"({"token":"tok-1","must_change_password":false})"));
    auto released = std::make_shared<std::promise<void>>();
    std::shared_future<void> release = released->get_future().share();
    // The handler runs on the server's side: the token "slow" blocks until the promise is
    // fulfilled (at most 60s) and is then answered like tok-1; any other token gets 401. The
    // shared_future is copied into the lambda so the handler can wait on it.
    server.route("GET", "/admin/users", [release](const test::RecordedRequest& r) {
        auto bearer = r.header("authorization");
        if (bearer == std::optional<std::string>("Bearer slow")) release.wait_for(60s);
        if (bearer != std::optional<std::string>("Bearer tok-1") &&
            bearer != std::optional<std::string>("Bearer slow")) {
            return test::Reply::json(401, R"({"error":"bad token"})");
        }
        // The server sends an upper-case id and its own key order, while the expected reply has a
        // lower-case id and keys in another order, so the bridge writes the list out again rather
        // than passing the server's text through.
        return test::Reply::json(
            200, R"([{"status":"active","id":"F0F1F2F3-F4F5-F6F7-F8F9-FAFBFCFDFEFF",)"
                 R"("display_name":"Admin","email":"admin@example.com"}])");
    });
    const std::string url = server.url();
    const std::string users =
        R"([{"id":"f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff","email":"admin@example.com",)"
        R"("display_name":"Admin","status":"active"}])";

    BridgeProcess bridge;
    // ask sends one request and reads exactly one line, so it is only used while no other call is
    // still open.
    auto ask = [&](const Json& request) {
        bridge.send(request.dump());
        return parsed(bridge.line());
    };

    // The reply member is a string that holds JSON text, not a nested object.
    Json trusted = ask({{"id", 1}, {"cmd", "trust"}, {"args", {{"server", url}}}});
    EXPECT_EQ(trusted,
              (Json{{"id", 1},
                    {"reply", R"({"pinned":true,"fingerprint":")" +
                                  fixtures::fingerprint_of(certs.current.der()) + "\"}"}}));
    EXPECT_EQ(ask({{"id", 2}, {"cmd", "setup_status"}, {"args", {{"server", url}}}}),
              (Json{{"id", 2}, {"reply", "false"}}));
    // The reply keeps the email as it was typed, mixed case included.
    EXPECT_EQ(
        ask({{"id", 3},
             {"cmd", "connect"},
             {"args", {{"server", url}, {"email", "Admin@Example.com"}, {"password", "pw-9"}}}}),
        (Json{{"id", 3}, {"reply", R"({"email":"Admin@Example.com","token":"tok-1"})"}}));
    EXPECT_EQ(
        ask({{"id", 4}, {"cmd", "list_users"}, {"args", {{"server", url}, {"token", "tok-1"}}}}),
        (Json{{"id", 4}, {"reply", users}}));

    // Lines it cannot use, and calls it rejects.
    bridge.send("not json at all");
    Json bad = parsed(bridge.line());
    EXPECT_TRUE(bad["id"].is_null());
    EXPECT_THAT(bad["error"].get<std::string>(), StartsWith("console-bridge: input line 5: "));
    bridge.send("[1,2]");
    bad = parsed(bridge.line());
    EXPECT_TRUE(bad["id"].is_null());
    EXPECT_THAT(bad["error"].get<std::string>(), StartsWith("console-bridge: input line 6: "));
    // With no id in the request, the error comes back with a null id.
    bridge.send(R"({"cmd":"trust"})");
    EXPECT_TRUE(parsed(bridge.line())["id"].is_null());
    // An id that can be read is echoed even though cmd is not a string.
    bridge.send(R"({"id":8,"cmd":5})");
    bad = parsed(bridge.line());
    EXPECT_EQ(bad["id"], 8);
    EXPECT_TRUE(bad.contains("error"));
    // Command names are case-sensitive.
    EXPECT_EQ(ask({{"id", 9}, {"cmd", "Trust"}, {"args", {{"server", url}}}}),
              (Json{{"id", 9}, {"error", "Command Trust not found"}}));
    // The empty name leaves two spaces in the message.
    EXPECT_EQ(ask({{"id", 10}, {"cmd", ""}}), (Json{{"id", 10}, {"error", "Command  not found"}}));
    EXPECT_EQ(ask({{"id", 11}, {"cmd", "list_users"}}),
              (Json{{"id", 11},
                    {"error",
                     "invalid args `server` for command `list_users`: command "
                     "list_users missing required key server"}}));

    // Completion order: the slow call is answered after the quick one sent after it, and the
    // end of the input waits for it.
    bridge.send(
        Json{{"id", 12}, {"cmd", "list_users"}, {"args", {{"server", url}, {"token", "slow"}}}}
            .dump());
    // Request 13 is sent after 12, but ask reads one line and expects it to be 13's answer, so it
    // only passes if the quick call is answered while 12 is still held at the server.
    EXPECT_EQ(ask({{"id", 13}, {"cmd", "setup_status"}, {"args", {{"server", url}}}}),
              (Json{{"id", 13}, {"reply", "false"}}));
    bridge.close_input();
    // After the end of the input the bridge must neither answer nor exit while call 12 is open;
    // 300ms of silence is checked before the server is released.
    EXPECT_FALSE(bridge.line(300ms).has_value()) << "answered before the server did";
    released->set_value();
    EXPECT_EQ(parsed(bridge.line()), (Json{{"id", 12}, {"reply", users}}));
    // After the last open call is answered the output ends, and the process exits with status 0.
    EXPECT_FALSE(bridge.line().has_value());
    EXPECT_EQ(bridge.wait_exit(), 0);

    // Nothing of the calls' payloads reaches its log.
    const std::string log = bridge.stderr_text();
    for (const char* secret : {"pw-9", "tok-1", "Admin@Example.com"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST(ConsoleBridge, ReadsEachLineAsTheShellReadsThePagesMessages) {
    // The shell's plain JSON parse keeps "-0" an integer and "-0.0" a floating-point number;
    // the commands must see the same values through the bridge.
    test::FakeServer server;
    server.route("POST", "/admin/users/00010203-0405-0607-0809-0a0b0c0d0e0f/token-ttl",
                 test::Reply::json(200, "{}"));
    const std::string head = R"({"cmd":"set_user_token_ttl","args":{"server":")" + server.url() +
                             R"(","token":"t","id":"00010203-0405-0607-0809-0a0b0c0d0e0f",)";
    BridgeProcess bridge;
    // head.substr(1) drops head's opening brace so the id can come first; "-0" is read as the
    // integer 0 and sent as ttl_secs 0, and the call answers with the text "null".
    bridge.send(R"({"id":1,)" + head.substr(1) + R"("ttlSecs":-0}})");
    EXPECT_EQ(parsed(bridge.line()), (Json{{"id", 1}, {"reply", "null"}}));
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].body, R"({"ttl_secs":0})");

    // "-0.0" is a floating-point number, so the i64 argument refuses it and no request is made;
    // the count checked at the end stays 1.
    bridge.send(R"({"id":2,)" + head.substr(1) + R"("ttlSecs":-0.0}})");
    EXPECT_EQ(parsed(bridge.line()),
              (Json{{"id", 2},
                    {"error",
                     "invalid args `ttlSecs` for command `set_user_token_ttl`: invalid type: "
                     "floating point `-0.0`, expected i64"}}));
    // "-0" where a string is expected is reported as integer `0`.
    bridge.send(R"({"id":3,"cmd":"list_users","args":{"server":-0}})");
    EXPECT_EQ(parsed(bridge.line()),
              (Json{{"id", 3},
                    {"error",
                     "invalid args `server` for command `list_users`: invalid type: integer "
                     "`0`, expected a string"}}));
    bridge.close_input();
    EXPECT_EQ(bridge.wait_exit(), 0);
    EXPECT_EQ(server.request_count(), 1u);
}

// The settings records go to the server as the page wrote them, read by the reply reader's
// number forms: a sample rate written "-0" is sent as -0.0, a limit written "-0" is refused
// before any request.
TEST(ConsoleBridge, SettingsRecordsTakeTheRepliesNumberForms) {
    test::FakeServer server;
    server.route("PUT", "/admin/vorn-server/tuning",
                 test::Reply::json(200, test::status_with_rate("0.5")));
    const std::string tuning =
        R"({"presigned_url_extra_content_types":[],"presigned_url_denied_content_types":[],)"
        R"("public_services":{},"user_agent_patterns":[],"lock_store_mode":"local",)";
    // The members are appended inside the tuning object, after tuning's trailing comma, so they
    // must not be empty; the text is built by hand so the number spellings reach the bridge
    // unchanged.
    auto call = [&](int id, std::string_view members) {
        return R"({"id":)" + std::to_string(id) +
               R"(,"cmd":"vorn_server_apply_tuning","args":{"server":")" + server.url() +
               R"(","token":"t","configRevision":"r1","tuning":)" + tuning + std::string(members) +
               "}}}";
    };
    BridgeProcess bridge;
    bridge.send(call(1, R"("unknown_user_agent_sample_rate":-0)"));
    Json answer = parsed(bridge.line());
    EXPECT_TRUE(answer.contains("reply")) << answer.dump();
    ASSERT_EQ(server.request_count(), 1u);
    // Here the sample rate written -0 reaches the server as -0.0, unlike ttlSecs in the test
    // above, which became 0.
    EXPECT_NE(server.requests()[0].body.find(R"("unknown_user_agent_sample_rate":-0.0)"),
              std::string::npos)
        << server.requests()[0].body;

    // The limit written -0 is read as floating point -0.0 and refused as a u64 before any request,
    // so the request count stays at 1.
    bridge.send(call(2, R"("unknown_user_agent_sample_rate":1,"quic_stream_message_limit":-0)"));
    EXPECT_EQ(parsed(bridge.line()),
              (Json{{"id", 2},
                    {"error",
                     "invalid args `tuning` for command `vorn_server_apply_tuning`: invalid type: "
                     "floating point `-0.0`, expected u64"}}));
    bridge.close_input();
    EXPECT_EQ(bridge.wait_exit(), 0);
    EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace vorn::commands

namespace vorn::commands {
namespace {

// Nobody reads the answers any more: the bridge ends at once and cleanly, not by SIGPIPE and
// not only at the end of its input, which stays open here.
TEST(ConsoleBridge, EndsCleanlyWhenItsReaderGoesAway) {
    BridgeProcess bridge;
    bridge.send(R"({"id":1,"cmd":"no_such_command"})");
    ASSERT_TRUE(bridge.line().has_value());
    bridge.close_output();
    // The input stays open, so the only thing that can end the bridge is its failed write of this
    // second answer; it must then exit with status 0.
    bridge.send(R"({"id":2,"cmd":"no_such_command"})");
    EXPECT_EQ(bridge.wait_exit(30s), 0) << bridge.stderr_text();
}

}  // namespace
}  // namespace vorn::commands
