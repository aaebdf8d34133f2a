/*
 * Implements the process plugin over a ProcessHost. restart settles the reply from the host's
 * result. exit settles it with null before asking the host to end the process with the parsed
 * code. running_executable reads the /proc/self/exe link.
 */
#include "plugins/process.hpp"

#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "vorn/commands/args.hpp"

using vorn::base::err;
using vorn::base::Result;
using namespace vorn::client;

namespace vorn::shell {
namespace {

Result<int> exit_code(const Json& value) {
    constexpr std::int64_t kLowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kHighest = std::numeric_limits<std::int32_t>::max();
    // Non-negative JSON integers are stored unsigned and are checked only against the top, while
    // negative ones are checked against both ends. For example, 2147483648 fails and -1 passes;
    // floats and other types fail.
    if (value.is_number_unsigned()) {
        const auto code = value.get<std::uint64_t>();
        if (code <= static_cast<std::uint64_t>(kHighest)) return static_cast<int>(code);
    } else if (value.is_number_integer()) {
        const auto code = value.get<std::int64_t>();
        if (code >= kLowest && code <= kHighest) return static_cast<int>(code);
    }
    return err(std::string("expected a 32-bit integer"));
}

class ProcessPlugin final : public Plugin {
  public:
    explicit ProcessPlugin(ProcessHost& host) : host_(host) {}
    std::string_view name() const override { return "process"; }

    bool invoke(const PluginCall& call, const commands::Reply& reply) override {
        if (call.command == "restart") {
            auto r = host_.restart();
            if (r) {
                reply.resolve("null");
            } else {
                reply.reject(r.error());
            }
            return true;
        }
        if (call.command == "exit") {
            // No arguments at all is the code 0 too.
            int code = 0;
            if (!call.args.is_null()) {
                auto given = commands::ObjectArguments::of(call.command, call.args, "code")
                                 .and_then([](const commands::ObjectArguments& args) {
                                     return args.optional("code", exit_code);
                                 });
                if (!given) {
                    reply.reject(std::move(given).error());
                    return true;
                }
                code = given->value_or(0);
            }
            // The reply is settled before exit is requested, so the page sees success even though
            // the process then ends.
            reply.resolve("null");
            host_.exit(code);
            return true;
        }
        return false;
    }

  private:
    ProcessHost& host_;
};

}  // namespace

std::string running_executable() {
    std::string buf(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    // Zero bytes, an error, or a path that fills the whole 4096-byte buffer give the empty string.
    // Such a path may have been cut short, and readlink adds no terminator.
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

std::unique_ptr<Plugin> make_process_plugin(ProcessHost& host) {
    return std::make_unique<ProcessPlugin>(host);
}

}  // namespace vorn::shell
