// console-bridge: drives the console's commands without the window, for tests.
//
//   console-bridge --stdio
//     Reads one JSON object per line, {"id":N,"cmd":"...","args":{...}} ("args" may be left
//     out: an empty object), hands each to dispatch_command on the real run time, and writes
//     one line per settled call, in the order the calls settle:
//       {"id":N,"reply":"<the reply's JSON text>"}  or  {"id":N,"error":"<the rejection>"}
//     A name that is no command is rejected "Command {} not found", as the shell does. A line
//     that cannot be used gets an error line with "id" null (or its id, when it has one). At
//     the end of the input it waits for every open call, then exits 0. One process keeps one
//     client cache. It listens on nothing and logs no payload.
//
//   console-bridge --http PORT
//     Serves the console's page to a browser at http://127.0.0.1:PORT/ (0: a free port; the
//     address is printed as the first line), with window.webkit.messageHandlers.ipc over
//     POST /ipc. See vorn/shell/http_bridge.hpp.
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "vorn/client/descriptor_limit.hpp"
#include "vorn/client/json.hpp"
#include "vorn/client/json_write.hpp"
#include "vorn/commands/dispatch.hpp"
#include "vorn/commands/invocation.hpp"
#include "vorn/shell/http_bridge.hpp"
#include "vorn/shell/ui_assets.hpp"

namespace {

using vorn::client::Json;

// Writes all of `line` (a loop only when the pipe takes it in parts). A line leaves in one such
// write, or a long one in a few, always under one lock, so lines never interleave. When the reader
// has gone, there is nobody left to answer: the process ends at once, with status 0.
void write_line(std::string_view line) {
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::_Exit(0);
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The line of a settled call, built in this thread's reused buffer: the text is escaped as it
// is written into the line, and the line ends in its line feed. A text too long for a kept
// buffer is not copied into a line at all: it is escaped and written in pieces (below).
constexpr std::size_t kKeptLineCapacity = std::size_t{1} << 20;

std::string& line_buffer() {
    thread_local std::string line;
    return line;
}

// Builds the line in this thread's buffer; false when the text is too long for it, or no
// memory could be found for the line.
bool build_line(std::string_view id, bool ok, std::string_view text) noexcept {
    std::string& line = line_buffer();
    line.clear();
    try {
        const std::size_t length = id.size() + vorn::client::json_string_length(text) + 16;
        if (length > kKeptLineCapacity) return false;
        // Reserved exactly: a string that grows while it is written doubles its capacity.
        line.reserve(length);
        line += "{\"id\":";
        line += id;
        line += ok ? ",\"reply\":" : ",\"error\":";
        vorn::client::json_append_string(line, text);
        line += "}\n";
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The bytes of a text escaped at once when it is written in pieces, and the room their
// escaped form can take (a byte is escaped to six at the most, quotes aside).
constexpr std::size_t kPiece = std::size_t{64} << 10;
constexpr std::size_t kPieceRoom = 6 * kPiece + 64;

class Output {
  public:
    // The buffer of the written pieces is taken at start: writing a line then needs no memory.
    Output() { piece_.reserve(kPieceRoom); }

    void line(std::string_view id, std::string_view error) { settled_line(id, false, error); }

    void opened() {
        std::lock_guard lock(mutex_);
        ++open_;
    }

    void settled(std::string_view id, bool ok, std::string text) {
        settled_line(id, ok, text);
        // The line holds the text now: its buffer goes back to the writer, or is freed.
        vorn::client::json_reuse_buffer(std::move(text));
        std::lock_guard lock(mutex_);
        if (--open_ == 0) idle_.notify_all();
    }

    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return open_ == 0; });
    }

  private:
    void settled_line(std::string_view id, bool ok, std::string_view text) {
        const bool built = build_line(id, ok, text);
        std::lock_guard lock(mutex_);
        if (built) {
            write_line(line_buffer());
        } else {
            write_in_pieces(id, ok, text);
        }
        // A buffer that held a huge line is not kept for the next one. (Assigning an empty
        // string would keep the capacity: it must be swapped away.)
        if (line_buffer().capacity() > kKeptLineCapacity) std::string().swap(line_buffer());
    }

    // The line written through the buffer taken at start, a piece of the text at a time, all
    // under the lock (so that lines never interleave). Allocates nothing.
    void write_in_pieces(std::string_view id, bool ok, std::string_view text) {
        piece_.clear();
        piece_ += "{\"id\":";
        piece_ += id;
        piece_ += ok ? ",\"reply\":\"" : ",\"error\":\"";
        write_line(piece_);
        while (!text.empty()) {
            const std::string_view part = text.substr(0, kPiece);
            text.remove_prefix(part.size());
            // Escaped whole, its quotes left out: no byte is escaped across two pieces.
            piece_.clear();
            vorn::client::json_append_string(piece_, part);
            write_line(std::string_view(piece_).substr(1, piece_.size() - 2));
        }
        write_line("\"}\n");
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t open_ = 0;
    std::string piece_;
};

void input_error(Output& output, std::size_t line_no, std::string_view id, std::string_view what) {
    std::string text = "console-bridge: input line ";
    text += std::to_string(line_no);
    text += ": ";
    text += what;
    output.line(id, text);
}

// The id as JSON text, or empty when the member is not an integer.
std::string id_text(const Json& request) {
    auto it = request.find("id");
    if (it == request.end()) return {};
    if (const auto* u = it->get_ptr<const Json::number_unsigned_t*>()) return std::to_string(*u);
    if (const auto* i = it->get_ptr<const Json::number_integer_t*>()) return std::to_string(*i);
    return {};
}

void handle_line(const std::string& line, std::size_t line_no,
                 const std::shared_ptr<Output>& output) {
    // Parsed the way the shell parses the page's messages, so that the commands see the same
    // values.
    auto parsed = vorn::client::parse_json_call(line);
    if (!parsed) {
        input_error(*output, line_no, "null", "not JSON: " + parsed.error());
        return;
    }
    Json& request = *parsed;
    if (!request.is_object()) {
        input_error(*output, line_no, "null", "not a JSON object");
        return;
    }
    std::string id = id_text(request);
    if (id.empty()) {
        input_error(*output, line_no, "null", "member `id` must be an integer");
        return;
    }
    // Past this point the line is a call with an id, and it is answered whatever fails: the
    // reply is made before the call counts as open, and a failure (memory running out) before
    // the call is handed on answers it here.
    std::optional<vorn::commands::Reply> reply;
    try {
        auto cmd = request.find("cmd");
        if (cmd == request.end() || !cmd->is_string()) {
            input_error(*output, line_no, id, "member `cmd` must be a string");
            return;
        }
        std::string name = cmd->get_ref<const Json::string_t&>();
        Json args = Json::object();
        if (auto it = request.find("args"); it != request.end()) args = std::move(*it);

        reply.emplace(
            [output, id](bool ok, std::string text) { output->settled(id, ok, std::move(text)); });
        output->opened();
        vorn::commands::Invocation invocation{name, vorn::commands::Payload(std::move(args)),
                                              *reply};
        if (!vorn::commands::dispatch_command(std::move(invocation))) {
            reply->reject("Command " + name + " not found");
        }
    } catch (const std::exception& e) {
        // Should even this text find no memory, the reply's own last resort answers.
        const std::string why = std::string("task failed: ") + e.what();
        if (reply) {
            reply->reject(why);
        } else {
            output->line(id, why);
        }
    }
}

int run_stdio() {
    auto output = std::make_shared<Output>();
    std::string line;
    std::size_t line_no = 0;
    while (std::getline(std::cin, line)) {
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;  // blank line
        try {
            handle_line(line, line_no, output);
        } catch (const std::exception& e) {
            // Memory ran out before the line's id was known: told as the line's error.
            input_error(*output, line_no, "null", e.what());
        }
    }
    output->wait_idle();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    // A reader that has gone shows as a failed write, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    vorn::client::raise_descriptor_limit();
    if (argc == 2 && std::string_view(argv[1]) == "--stdio") return run_stdio();
    if (argc == 3 && std::string_view(argv[1]) == "--http") {
        return vorn::shell::bridge::run_http_bridge(argv[2], vorn::shell::embedded_assets(),
                                                    vorn::shell::built_in_constants(),
                                                    &vorn::commands::dispatch_command);
    }
    std::fputs("usage: console-bridge --stdio | --http PORT\n", stderr);
    return 2;
}
