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
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "vorn/client/json.hpp"
#include "vorn/client/json_write.hpp"
#include "vorn/commands/dispatch.hpp"
#include "vorn/commands/invocation.hpp"
#include "vorn/shell/http_bridge.hpp"
#include "vorn/shell/ui_assets.hpp"

namespace {

using vorn::Json;

class Output {
  public:
    void line(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    void opened() {
        std::lock_guard lock(mutex_);
        ++open_;
    }

    void settled(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        if (--open_ == 0) idle_.notify_all();
    }

    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return open_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t open_ = 0;
};

std::string settled_line(const std::string& id, bool ok, const std::string& text) {
    std::string out = "{\"id\":";
    out += id;
    out += ok ? ",\"reply\":" : ",\"error\":";
    vorn::json_append_string(out, text);
    out += '}';
    return out;
}

std::string input_error(std::size_t line_no, const std::string& id, std::string_view what) {
    std::string text = "console-bridge: input line ";
    text += std::to_string(line_no);
    text += ": ";
    text += what;
    return settled_line(id, false, text);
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
    // values ("-0" stays the integer 0 here, where the answer reader would hold -0.0). Only for
    // the error text of a line that does not parse does the answer reader look at it.
    Json request = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (request.is_discarded()) {
        auto why = vorn::parse_json(line);
        output->line(input_error(line_no, "null",
                                 why ? std::string("not JSON") : "not JSON: " + why.error()));
        return;
    }
    if (!request.is_object()) {
        output->line(input_error(line_no, "null", "not a JSON object"));
        return;
    }
    std::string id = id_text(request);
    if (id.empty()) {
        output->line(input_error(line_no, "null", "member `id` must be an integer"));
        return;
    }
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
        output->line(input_error(line_no, id, "member `cmd` must be a string"));
        return;
    }
    std::string name = cmd->get_ref<const Json::string_t&>();
    Json args = Json::object();
    if (auto it = request.find("args"); it != request.end()) args = std::move(*it);

    output->opened();
    vorn::commands::Reply reply(
        [output, id](bool ok, std::string text) { output->settled(settled_line(id, ok, text)); });
    vorn::commands::Invocation invocation{name, vorn::Payload(std::move(args)), reply};
    if (!vorn::commands::dispatch_command(std::move(invocation))) {
        reply.reject("Command " + name + " not found");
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
        handle_line(line, line_no, output);
    }
    output->wait_idle();
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    if (argc == 2 && std::string_view(argv[1]) == "--stdio") return run_stdio();
    if (argc == 3 && std::string_view(argv[1]) == "--http") {
        return vorn::shell::bridge::run_http_bridge(argv[2], vorn::shell::embedded_assets(),
                                                    vorn::shell::built_in_constants(),
                                                    &vorn::commands::dispatch_command);
    }
    std::fputs("usage: console-bridge --stdio | --http PORT\n", stderr);
    return 2;
}
