/*
 * Implements the test invoke handler: test_dispatch compares the invocation's name with five
 * commands and answers through the invocation's reply, either at once on the calling thread or
 * from a detached thread holding a copy of that reply. Every known name returns true, even when
 * the answer is a rejection, and any other name returns false. Arguments come from the payload
 * when it holds Json, and are an empty object otherwise. The stall command shares one process-wide
 * StallWatch, which is started by its first call and whose 5 ms GLib timer records the longest gap
 * between two of its runs.
 */
#include "test_dispatcher.hpp"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "plugin.hpp"

using namespace vorn::client;

namespace vorn::shell::fixtures {
namespace {

// The empty object is a function-local static, so the returned reference stays valid after the
// call when the payload holds no Json.
const Json& args_of(const commands::Invocation& inv) {
    static const Json empty = Json::object();
    const Json* j = std::get_if<Json>(&inv.payload);
    return j != nullptr ? *j : empty;
}

// A list_users reply of `count` records, written the way the commands write it.
std::string user_list(std::size_t count) {
    // Reserves 160 bytes per record plus the two brackets. Every record except the first is
    // preceded by a comma, and the id ends in i padded with zeros to 12 digits. Records 0, 7, 14
    // and so on are "pending" and the rest "active".
    std::string out;
    out.reserve(count * 160 + 2);
    out += '[';
    char record[256];
    for (std::size_t i = 0; i < count; ++i) {
        const int n = std::snprintf(
            record, sizeof record,
            R"(%s{"id":"6b1f4c2e-0000-4000-8000-%012zu","email":"user%zu@example.com",)"
            R"("display_name":"Test User %zu <&\"quoted\">","status":"%s"})",
            i == 0 ? "" : ",", i, i, i, i % 7 == 0 ? "pending" : "active");
        out.append(record, static_cast<std::size_t>(n));
    }
    out += ']';
    return out;
}

// The main loop's longest gap between two runs of a 5 ms timer; main thread only.
struct StallWatch {
    gint64 last = 0;
    gint64 max_gap = 0;
    bool started = false;

    void start() {
        if (started) return;
        started = true;
        last = g_get_monotonic_time();
        g_timeout_add(5, &StallWatch::tick, this);
    }
    // Times come from g_get_monotonic_time in microseconds. Returning G_SOURCE_CONTINUE keeps the
    // timer running for the rest of the process.
    static gboolean tick(gpointer self) {
        auto* w = static_cast<StallWatch*>(self);
        const gint64 now = g_get_monotonic_time();
        if (now - w->last > w->max_gap) w->max_gap = now - w->last;
        w->last = now;
        return G_SOURCE_CONTINUE;
    }
    // Converts the microsecond gap to milliseconds and resets it, so the next `stall` call reports
    // only the gaps since this one.
    double take_ms() {
        const double ms = static_cast<double>(max_gap) / 1000.0;
        max_gap = 0;
        return ms;
    }
};

StallWatch& stall_watch() {
    static StallWatch* watch = new StallWatch;  // lives until the process ends
    return *watch;
}

}  // namespace

bool test_dispatch(commands::Invocation invocation) {
    const std::string& name = invocation.name;
    if (name == "echo") {
        invocation.reply.resolve(reply_json(args_of(invocation)));
        return true;
    }
    if (name == "echo_later") {
        // The reply is captured by copy and the JSON text is built before the thread starts, so
        // the detached thread uses nothing owned by the invocation.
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
    if (name == "users") {
        const Json& args = args_of(invocation);
        const auto it = args.find("count");
        // A missing count, one that is not an unsigned number, or one above 10 000 000 is rejected
        // on this thread. The call still returns true because the name was taken.
        if (it == args.end() || !it->is_number_unsigned() ||
            it->get<std::uint64_t>() > 10'000'000) {
            invocation.reply.reject("users: `count` must be a whole number up to 10000000");
            return true;
        }
        std::thread([reply = invocation.reply, count = it->get<std::size_t>()]() {
            reply.resolve(user_list(count));
        }).detach();
        return true;
    }
    if (name == "stall") {
        StallWatch& watch = stall_watch();
        watch.start();
        invocation.reply.resolve(reply_json(Json{{"max_ms", watch.take_ms()}}));
        return true;
    }
    return false;
}

}  // namespace vorn::shell::fixtures
