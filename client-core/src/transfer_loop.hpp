#pragma once
// Where the transfers of every agent run: a few multi handles shared by the whole process.
//
// An easy handle that curl_easy_perform drives keeps a multi handle of its own, and each multi
// handle holds a pair of wake-up descriptors: an idle handle and a hung request would hold them
// besides their connection. Here the requests of all agents share a few multi handles instead
// (one per processor at most, and at most 8), so that those descriptors are a fixed few for the
// process, and a hung request holds its connection alone.
//
// A loop has no thread of its own: the requesting thread that finds it undriven drives it
// (polls and performs for every transfer on it) until its own transfer ends, then hands it to
// a thread whose transfer is still on it. A lone request thus drives its own transfer, as
// curl_easy_perform would; one that comes while another drives is added by the driving thread
// (woken for it) and waits for its end. The callbacks of a transfer may therefore run on
// another requesting thread while its own waits. A request goes to an idle loop, or makes a
// new one while there are fewer than the bound, or else goes to the loop with fewest.
//
// Each handle keeps its own connection cache (see HttpAgent::Handle), so that a loop's multi
// handle never gives one agent's connection to another's request.
#include <curl/curl.h>

#include "http_transfer.hpp"

namespace vorn::client {

// Runs the transfer of `curl`, whose callbacks work on `hop`, and returns curl's code for it.
// `socket` is set to the connection the transfer left open (CURL_SOCKET_BAD when none).
CURLcode run_transfer(CURL* curl, Hop& hop, curl_socket_t& socket);

// Multi handles made so far, each with its two wake-up descriptors.
std::size_t transfer_loops();

}  // namespace vorn::client
