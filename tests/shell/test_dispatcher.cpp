#include "test_dispatcher.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "vorn/shell/plugin.hpp"

namespace vorn::shell::testing {
namespace {

const Json& args_of(const commands::Invocation& inv) {
    static const Json empty = Json::object();
    const Json* j = std::get_if<Json>(&inv.payload);
    return j != nullptr ? *j : empty;
}

}  // namespace

bool test_dispatch(commands::Invocation invocation) {
    const std::string& name = invocation.name;
    if (name == "echo") {
        invocation.reply.resolve(reply_json(args_of(invocation)));
        return true;
    }
    if (name == "echo_later") {
        std::thread([reply = invocation.reply, text = reply_json(args_of(invocation))]() {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            reply.resolve(text);
        }).detach();
        return true;
    }
    if (name == "report") {
        const std::string line = "REPORT " + reply_json(args_of(invocation)) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        invocation.reply.resolve("null");
        return true;
    }
    return false;
}

}  // namespace vorn::shell::testing
