#pragma once
// console-bridge --http: the console's page in an ordinary browser, for tests.
//
// Serves the embedded front end with the shell's own asset rules at http://127.0.0.1:PORT/ and
// inserts one script, /__bridge.js, into every HTML document it serves. That script defines
// window.webkit.messageHandlers.ipc.postMessage(message) as the shell's web view does: it
// POSTs the message's JSON text to /ipc and resolves with the reply's JSON text (a string), or
// rejects with an Error whose message is the exact error text.
//
//   POST /ipc            {"cmd": "...", "args": {...}}  ->  200 {"reply": "<JSON text>"}
//                                                          or 200 {"error": "<text>"}
//                        (an unusable message: 400 {"error": "invalid IPC message: ..."})
//   GET  /__bridge.js    the script above
//   GET  /__bridge/calls the window calls the page made, in order:
//                        [{"cmd":"plugin:window|set_size","label":"main","value":{"Logical":
//                          {"height":800,"width":1180}}}, ...]
//   GET  anything else   the embedded file, as the asset protocol answers it
//
// Calls are routed as in the shell: plugin commands are judged by the console's access table
// (refused: "Command {} not allowed by ACL"), application commands go to the invoke handler
// (dispatch_command with the real run time; unknown: "Command {} not found"). The plugins are
// the shell's own where they need no window or desktop: `app` answers from the configuration;
// `window|set_size` checks its arguments as in the shell, answers null and is recorded;
// `updater|check` answers null (no update); `opener|open_url` checks its scope, then fails
// (a test tool opens nothing on the desktop); `process` is not offered (not found).
//
// Every request must name the bridge itself: a Host other than "127.0.0.1:PORT", or an Origin
// other than "http://127.0.0.1:PORT", gets 403 and runs nothing; a repeated Host or Origin
// gets 400. /ipc takes only Content-Type application/json (415 otherwise), so another site's
// page cannot post to it without asking first, and bodies up to 8 MiB (413 beyond). A
// connection that has not sent the whole of its next request within 5 seconds is closed;
// others are served meanwhile. Connections past 1024 at once (or past half the descriptors the
// process may open) are closed as they come. Nothing of a request or a reply is logged.
#include <string_view>

#include "vorn/shell/asset_table.hpp"
#include "vorn/shell/constants.hpp"
#include "vorn/shell/invoke.hpp"

namespace vorn::shell::bridge {

// The --http mode: listens on 127.0.0.1 at `port_text` (0: a free port), prints
// "http://127.0.0.1:PORT/" as one line on standard output and serves until the process is
// ended. Returns 2 for a port that is not a number from 0 to 65535, 1 when it cannot listen.
int run_http_bridge(std::string_view port_text, const AssetTable& assets,
                    const AppConstants& constants, InvokeHandler invoke);

}  // namespace vorn::shell::bridge
