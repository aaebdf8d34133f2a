#include "vorn/commands/handlers.hpp"

#include <cstddef>
#include <exception>
#include <iterator>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "command_table.hpp"
#include "vorn/client/url.hpp"
#include "vorn/commands/runtime.hpp"

using vorn::base::Unit;
using namespace vorn::client;

namespace vorn::commands {

namespace table {

std::string write_null(const Unit&) {
    return "null";
}

std::string write_boolean(const bool& value) {
    return value ? "true" : "false";
}

std::string write_text(const std::string& text) {
    std::string out;
    out.reserve(128);
    json_append_string(out, text);
    return out;
}

}  // namespace table

namespace {

// The first word of a lane's name, by kind (in the order of table::Lane).
constexpr std::string_view kLaneWords[] = {"server ", "check ", "sign-in ", "trust "};
static_assert(std::size(kLaneWords) == static_cast<std::size_t>(table::Lane::trust) + 1);

// The lane of a call to `server`: one of each kind per server, named by the server's origin.
// An address that names no server can still reach one with a request's path ("https:"
// followed by "/admin/users" names the host "admin"), so all of them share one lane rather
// than each text having its own.
std::string lane_of(table::Lane lane, std::string_view server) {
    std::string key(kLaneWords[static_cast<std::size_t>(lane)]);
    if (auto origin = server_origin(server)) {
        key += *origin;
    } else {
        key += "(no server)";
    }
    return key;
}

template <std::size_t I, class Out, class... V>
bool read_one(const table::Command<Out, V...>& cmd, const Payload& payload,
              std::tuple<V...>& values, std::string& rejection) {
    const auto& arg = std::get<I>(cmd.args);
    auto value = arg.read(cmd.name, arg.key, payload);
    if (!value) {
        rejection = std::move(value).error();
        return false;
    }
    std::get<I>(values) = std::move(value).value();
    return true;
}

// Reads the arguments in order and stops at the first that fails (the fold short-circuits).
template <class Out, class... V, std::size_t... I>
bool read_arguments(const table::Command<Out, V...>& cmd, const Payload& payload,
                    std::tuple<V...>& values, std::string& rejection, std::index_sequence<I...>) {
    return (read_one<I>(cmd, payload, values, rejection) && ...);
}

template <class Out, class... V>
void run_command(const table::Command<Out, V...>& cmd, Invocation invocation) {
    Reply reply = std::move(invocation.reply);
    try {
        std::tuple<V...> values;
        std::string rejection;
        if (!read_arguments(cmd, invocation.payload, values, rejection,
                            std::index_sequence_for<V...>{})) {
            reply.reject(std::move(rejection));
            return;
        }
        // The payload is not needed any more; the values travel on alone.
        invocation.payload = Payload();

        static_assert(std::is_same_v<std::tuple_element_t<0, std::tuple<V...>>, std::string>,
                      "every command names its server first");
        const std::string lane = lane_of(cmd.lane, std::get<0>(values));
        std::string task_name(cmd.name);
        task_name += "_blocking";
        run_blocking(
            std::move(task_name),
            [body = cmd.body, values = std::move(values)]() mutable {
                return std::apply(body, std::move(values));
            },
            [write = cmd.write, name = cmd.name, reply](BodyResult<Out> outcome) {
                if (!outcome) {
                    reply.reject(std::move(outcome).error());
                    return;
                }
                std::string text;
                try {
                    text = write(outcome.value());
                } catch (...) {
                    outcome = BodyResult<Out>(Out{});  // memory back before the failure is told
                    reply.reject("task failed: " + describe_task_failure("reply writer of", name,
                                                                         std::current_exception()));
                    return;
                }
                outcome = BodyResult<Out>(Out{});  // the records go before the reply travels
                reply.resolve(std::move(text));
            },
            runtime(), lane);
    } catch (...) {
        reply.reject("task failed: " +
                     describe_task_failure("handler", cmd.name, std::current_exception()));
    }
}

template <std::size_t I>
void run_entry(Invocation invocation) {
    run_command(std::get<I>(table::kCommands), std::move(invocation));
}

template <std::size_t... I>
constexpr std::array<void (*)(Invocation), table::kSize> runners_of(std::index_sequence<I...>) {
    return {&run_entry<I>...};
}

constexpr auto kRunners = runners_of(std::make_index_sequence<table::kSize>{});

// Whether entries I and J of the table run one and the same body. (Compared as template
// arguments, which name a function rather than hold its address.)
template <auto Body>
struct BodyOf {};

template <std::size_t I, std::size_t J>
constexpr bool same_body() {
    return I != J && std::is_same_v<BodyOf<std::get<I>(table::kCommands).body>,
                                    BodyOf<std::get<J>(table::kCommands).body>>;
}

template <std::size_t I, std::size_t... J>
constexpr bool shares_its_body(std::index_sequence<J...>) {
    return (same_body<I, J>() || ...);
}

template <std::size_t... I>
constexpr bool bodies_are_distinct(std::index_sequence<I...>) {
    return !(shares_its_body<I>(std::make_index_sequence<table::kSize>{}) || ...);
}

// Every command has a body of its own: an entry copied from another whose body was left
// unchanged does not build.
static_assert(bodies_are_distinct(std::make_index_sequence<table::kSize>{}),
              "two commands of the table run the same blocking body");

}  // namespace

std::string_view command_name(std::size_t index) {
    return index < table::kSize ? table::kNames[index] : std::string_view();
}

namespace {

// A handler's task on the workers; given up (no thread could run it), it answers with why.
struct HandlerTask {
    std::size_t index;
    Invocation invocation;

    void operator()() { kRunners[index](std::move(invocation)); }
    void abandon(std::string_view why) {
        invocation.reply.reject(task_not_started("handler", table::kNames[index], why));
    }
};

}  // namespace

void start_handler(std::size_t index, Invocation invocation) {
    if (index >= table::kSize) return;
    runtime().spawn(Task(HandlerTask{index, std::move(invocation)}));
}

}  // namespace vorn::commands
