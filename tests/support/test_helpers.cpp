/*
 * Gives tests a private temporary folder that is removed with its contents, whole-file reads and
 * writes with exact permission bits, Base64 in both directions, and a way to run a child program
 * and collect its exit code and outputs. Failed system calls throw std::runtime_error carrying the
 * errno text. The child's standard output and error come back through pipes, which the parent
 * reads to end of file before reaping the child.
 */
#include "test_helpers.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vorn::test {
namespace {

// Reads errno itself, so it must be called straight after the failing call, before anything else
// can change errno.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Reads to end of file; EINTR is retried, and any other error stops the loop and keeps what was
// read.
std::string read_fd(int fd) {
    std::string out;
    char buf[4096];
    while (true) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vorn-test-XXXXXX";
    // mkdtemp overwrites the six X's in place and creates the folder with mode 0700; an unset or
    // empty TMPDIR falls back to /tmp.
    if (mkdtemp(templ.data()) == nullptr) fail("mkdtemp");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) {
        out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes, mode_t mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) fail("open " + path);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            close(fd);
            fail("write " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    // open applies mode only when it creates the file, and masks it with the umask, so chmod sets
    // the exact bits, also on a file that already existed.
    chmod(path.c_str(), mode);
}

mode_t file_mode(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) fail("stat " + path);
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type: st_mode
    // 0100644 gives 0644.
    return st.st_mode & 07777;
}

std::string base64(const std::string& bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Each full group of three bytes becomes four characters of six bits each; for "Man", v is
    // 0x4D616E and the output is "TWFu".
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    // One or two leftover bytes give two or three characters plus padding, so "M" becomes "TQ==";
    // an empty input gives an empty string.
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string unbase64(const std::string& text) {
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) throw std::runtime_error("not Base64");
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        unsigned v = 0;
        int pad = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            // '=' is accepted only in the third or fourth place of the last group, and v is still
            // shifted so the decoded bits stay aligned; a non-pad character after a pad throws, so
            // "AB=C" is rejected.
            if (c == '=' && i + 4 == text.size() && j >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            const int d = value(c);
            if (d < 0 || pad > 0) throw std::runtime_error("not Base64");
            v = (v << 6) | static_cast<unsigned>(d);
        }
        // With no pad a group yields three bytes, with one pad two, and with two pads one.
        out += static_cast<char>(v >> 16);
        if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(v & 0xFF);
    }
    return out;
}

ProgramRun run_program(const std::vector<std::string>& argv) {
    int out[2], errp[2];
    // O_CLOEXEC keeps the pipe ends out of the child; the dup2 actions give it plain copies on
    // descriptors 1 and 2.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(errp, O_CLOEXEC) != 0) fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errp[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program; it returns its
    // error number rather than setting errno.
    const int rc = posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must close before reading, or read_fd would never see end of file.
    close(out[1]);
    close(errp[1]);
    ProgramRun run;
    if (rc != 0) {
        close(out[0]);
        close(errp[0]);
        run.err = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return run;
    }
    // The outputs are small; standard error is read once standard output has closed.
    run.out = read_fd(out[0]);
    run.err = read_fd(errp[0]);
    close(out[0]);
    close(errp[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal reports -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace vorn::test
