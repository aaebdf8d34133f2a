/*
 * Exposes the updater to the page as a plugin with the commands check, download, install and
 * download_and_install. A check runs Updater::check on a blocking task and, when a newer release
 * exists, keeps it as an Offer under a fresh resource id that later calls name. Download and
 * install calls look the offer up and claim the shared busy flag, so only one such task runs at a
 * time. They then go through run, which streams progress to a channel and keeps or consumes the
 * offer's staged file. All tasks share one State through a shared_ptr and reach offers under its
 * mutex.
 */
#include "update/updater_plugin.hpp"

#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "vorn/commands/args.hpp"
#include "vorn/commands/runtime.hpp"

using vorn::base::err;
using vorn::base::Result;
using vorn::base::Unit;
using namespace vorn::client;

namespace vorn::shell {
namespace {

// Offers kept for the page; an older one goes when a newer check adds one beyond this.
constexpr std::size_t kMaxOffers = 8;
// Progress messages are sent at most once per this many bytes (and at the end).
constexpr std::uint64_t kProgressStep = 256 * 1024;

// Held by shared_ptr, so a running task keeps its offer even after check evicts it from the map.
struct Offer {
    Release release;
    StagedInstaller staged;  // after `download`, until `install`
};

struct State {
    UpdaterPluginOptions options;
    std::optional<Updater> updater;
    std::mutex mutex;  // guards `offers`, `next_rid` and every offer's `staged`
    // Keyed by rid, which only grows, so begin() is always the oldest offer.
    std::map<std::uint64_t, std::shared_ptr<Offer>> offers;
    std::uint64_t next_rid = 1;
    // Claimed by exchange in invoke and cleared by the task, or by on_refused when no task starts.
    std::atomic<bool> busy{false};  // a download or an installation is running
};

// A resource or channel handle: a positive integer. A null member is a wrong value, not an
// absent one.
Result<std::uint64_t> read_id(const Json& args, const char* key, std::string_view command,
                              const char* what) {
    const auto positive = [what](const Json& value) -> Result<std::uint64_t> {
        // Takes a positive integer of either JSON integer kind; 0, negatives such as -3, fractions
        // and non-numbers are refused.
        const bool ok = value.is_number_unsigned()
                            ? value.get<std::uint64_t>() > 0
                            : value.is_number_integer() && value.get<std::int64_t>() > 0;
        if (!ok) return err(std::string("expected ") + what);
        return value.get<std::uint64_t>();
    };
    return commands::ObjectArguments::of(command, args, key)
        .and_then([&](const commands::ObjectArguments& arguments) {
            // Null::Value hands null to `positive`, which rejects it like any other wrong value.
            return arguments.required(key, positive, commands::ObjectArguments::Null::Value);
        });
}

Json offer_json(const Release& r, const std::string& current, std::uint64_t rid) {
    Json o = Json::object();
    o["available"] = true;
    o["currentVersion"] = current;
    o["version"] = r.version_text;
    // Absent notes or date become JSON null.
    o["notes"] = r.notes ? Json(*r.notes) : Json();
    o["pubDate"] = r.pub_date ? Json(*r.pub_date) : Json();
    o["rid"] = rid;
    return o;
}

class UpdaterPlugin final : public Plugin {
  public:
    // State lives on the heap so tasks can copy the pointer and outlive this call.
    explicit UpdaterPlugin(UpdaterPluginOptions options) : state_(std::make_shared<State>()) {
        state_->options = std::move(options);
    }

    std::string_view name() const override { return "updater"; }

    Result<Unit> initialise(const Json& section) override {
        // At each start: what a download left when its program ended goes, settings or not.
        if (!state_->options.environment.executable.empty()) {
            remove_stale_update_files(state_->options.environment.executable);
        }
        // Settings are read after the clean-up, so a bad section still lets stale files go; on
        // failure `updater` stays empty and every command is rejected.
        auto settings = read_updater_section(section);
        if (!settings) return err(std::move(settings).error());
        auto updater = Updater::create(std::move(settings).value(), state_->options.environment);
        if (!updater) return err(std::move(updater).error());
        state_->updater.emplace(std::move(updater).value());
        return Unit{};
    }

    bool invoke(const PluginCall& call, const commands::Reply& reply) override {
        const std::string_view cmd = call.command;
        // Any other command is answered false and not replied to here.
        if (cmd != "check" && cmd != "download" && cmd != "install" &&
            cmd != "download_and_install") {
            return false;
        }
        if (!state_->updater) {
            reply.reject("the self-update service is not configured");
            return true;
        }
        if (cmd == "check") {
            // No argument is read: the feed, key and limits are the service's own.
            start(reply, [state = state_, reply] { check(*state, reply); });
            return true;
        }

        auto rid = read_id(call.args, "rid", cmd, "a resource id (a positive integer)");
        if (!rid) {
            reply.reject(std::move(rid).error());
            return true;
        }
        std::uint64_t channel = 0;
        // Only install reads no channel, since it sends no progress.
        if (cmd != "install") {
            auto ch = read_id(call.args, "channel", cmd, "a channel id (a positive integer)");
            if (!ch) {
                reply.reject(std::move(ch).error());
                return true;
            }
            channel = *ch;
        }
        std::shared_ptr<Offer> offer;
        {
            // The shared_ptr is copied under the lock, so a later eviction does not free the
            // offer.
            std::lock_guard lock(state_->mutex);
            auto it = state_->offers.find(*rid);
            if (it != state_->offers.end()) offer = it->second;
        }
        if (!offer) {
            reply.reject("no update offer has the resource id " + std::to_string(*rid));
            return true;
        }
        // Claimed before the task starts, so a second download or install is refused until it
        // clears; check is never gated by it.
        if (state_->busy.exchange(true)) {
            reply.reject("an update is already being downloaded or installed");
            return true;
        }
        // download_and_install sets both flags.
        const bool download = cmd != "install";
        const bool install = cmd != "download";
        start(
            reply,
            [state = state_, reply, offer, channel, download, install] {
                Result<Unit> outcome = Unit{};
                // Exceptions are caught here rather than left to `start`, so busy is cleared on
                // every path.
                try {
                    outcome = run(*state, *offer, channel, download, install);
                } catch (const std::exception& e) {
                    outcome = err(std::string("task failed: ") + e.what());
                } catch (...) {
                    outcome = err(std::string("task failed: unknown error"));
                }
                // Free before the answer, so that a call made on the answer is not refused.
                state->busy.store(false);
                if (outcome) {
                    reply.resolve("null");
                } else {
                    reply.reject(std::move(outcome).error());
                }
            },
            /*on_refused=*/[state = state_] { state->busy.store(false); });
        return true;
    }

  private:
    // on_refused defaults to doing nothing, as for check, which claims no flag.
    template <class Task, class Refused = void (*)()>
    void start(
        const commands::Reply& reply, Task task, Refused on_refused = [] {}) {
        // Whatever escapes a task ends its call with "task failed: …", never the process.
        auto guarded = [reply, task = std::move(task)]() mutable {
            try {
                task();
            } catch (const std::exception& e) {
                reply.reject(std::string("task failed: ") + e.what());
            } catch (...) {
                reply.reject("task failed: unknown error");
            }
        };
        std::string refused;
        // A non-empty answer from either runner means the task was not started.
        if (state_->options.run_blocking) {
            refused = state_->options.run_blocking(std::move(guarded));
        } else {
            refused = commands::runtime().spawn_blocking(commands::Task(std::move(guarded)));
        }
        if (!refused.empty()) {
            on_refused();
            reply.reject("task failed: the self-update task could not be started: " + refused);
        }
    }

    static void check(State& state, const commands::Reply& reply) {
        auto release = state.updater->check();
        if (!release) {
            reply.reject(std::move(release).error());
            return;
        }
        if (!*release) {
            reply.resolve("null");
            return;
        }
        auto offer = std::make_shared<Offer>();
        offer->release = std::move(**release);
        std::uint64_t rid = 0;
        {
            std::lock_guard lock(state.mutex);
            rid = state.next_rid++;
            while (state.offers.size() >= kMaxOffers) state.offers.erase(state.offers.begin());
            state.offers.emplace(rid, offer);
        }
        reply.resolve(reply_json(
            offer_json(offer->release, state.updater->environment().current_version, rid)));
    }

    static Result<Unit> run(State& state, Offer& offer, std::uint64_t channel, bool download,
                            bool install) {
        const Updater& updater = *state.updater;
        StagedInstaller staged;
        if (download) {
            // Progress for the caller's channel, in steps rather than per network read.
            std::uint64_t pending = 0;
            const auto send = [&](const Json& message) {
                if (state.options.send) state.options.send(channel, message);
            };
            DownloadProgress progress;
            progress.started = [&](std::optional<std::uint64_t> length) {
                send(
                    Json{{"event", "started"}, {"contentLength", length ? Json(*length) : Json()}});
            };
            progress.received = [&](std::uint64_t bytes) {
                pending += bytes;
                if (pending >= kProgressStep) {
                    send(Json{{"event", "progress"}, {"chunkLength", pending}});
                    pending = 0;
                }
            };
            progress.finished = [&] {
                // Sends the remainder below the step before the finished event.
                if (pending > 0) send(Json{{"event", "progress"}, {"chunkLength", pending}});
                pending = 0;
                send(Json{{"event", "finished"}});
            };
            auto done = updater.download(offer.release, progress);
            if (!done) return err(std::move(done).error());
            staged = std::move(done).value();
        } else {
            std::lock_guard lock(state.mutex);
            // Moves the staged file out of the offer, so a second install of the same offer finds
            // nothing.
            staged = std::move(offer.staged);
        }
        if (!install) {
            std::lock_guard lock(state.mutex);
            // An earlier staged file of the same offer is discarded by the move assignment.
            offer.staged = std::move(staged);
            return Unit{};
        }
        // Reached by install before any download, or after the offer's file was already used.
        if (!staged) return err(std::string("the update has not been downloaded yet"));
        // The staged file is consumed either way, and a failed install removes the temporary file.
        return updater.install(std::move(staged));
    }

    std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin(UpdaterPluginOptions options) {
    return std::make_unique<UpdaterPlugin>(std::move(options));
}

}  // namespace vorn::shell
