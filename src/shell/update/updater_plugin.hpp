#pragma once
// The `updater` plugin: the self-update service as the page sees it.
//
// Commands (each answers from a background thread; none blocks the main loop):
//   check                 {} → null when the feed offers nothing newer, else the offer
//                         {"available": true, "currentVersion", "version", "notes", "pubDate",
//                          "rid"}; `rid` is the offer's resource handle, `notes` and `pubDate`
//                         are null when the manifest has none.
//   download              {"rid", "channel"} → null once the new version is downloaded and its
//                         signature checked; it waits, privately, for `install`.
//   install               {"rid"} → null once the downloaded version has replaced the program.
//   download_and_install  {"rid", "channel"} → null once both steps are done.
// `rid` is the unsigned integer from `check`. `channel` is the unsigned integer that names the
// caller's progress channel; the plugin sends it {"event": "started", "contentLength": n|null},
// {"event": "progress", "chunkLength": n} (at most one per 256 KiB) and {"event": "finished"}.
// Only one download or installation runs at a time. Errors are texts the page can show.
// Initialising the plugin (once, at start-up) removes the temporary files of downloads that an
// earlier run left behind beside the program.
#include <cstdint>
#include <functional>
#include <memory>

#include "plugin.hpp"
#include "update/updater.hpp"
#include "vorn/client/json.hpp"

namespace vorn::shell {

struct UpdaterPluginOptions {
    // Everything but the `updater` section, which initialise() reads.
    UpdaterEnvironment environment;
    // Delivers a message to the page's channel; unset: messages are dropped (the console's
    // page attaches no listener to its channel).
    std::function<void(std::uint64_t channel, const client::Json& message)> send;
    // Runs a blocking task away from the caller; unset: the command run time's blocking pool.
    // Returns an empty text, or why the task could not be started.
    std::function<std::string(std::function<void()> task)> run_blocking;
};

std::unique_ptr<Plugin> make_updater_plugin(UpdaterPluginOptions options);

}  // namespace vorn::shell
