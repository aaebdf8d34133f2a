#pragma once
// The blocking steps of the commands, private to the command layer. Each takes the values its
// handler read, in read order, gets the client for `server` through `client_for_server`, makes
// exactly one call of one AdminClient operation, and returns the result or the client error's
// text. None retries, validates, trims or defaults anything.
//
// Most commands only pass their values on: their body is `forward_to<&AdminClient::op>`. The
// few with a step of their own are written out below (`trust_blocking` is in client_cache.hpp).
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vorn/client/client.hpp"
#include "vorn/client/records.hpp"
#include "vorn/client/result.hpp"
#include "vorn/client/uuid.hpp"
#include "vorn/commands/client_cache.hpp"

namespace vorn::commands {

template <class T>
using BodyResult = client::Result<T, std::string>;
using OptText = std::optional<std::string>;

// The shape every body shares: the client for `server`, one operation, the error's text.
template <class Op>
auto with_client(std::string_view server, Op&& op) {
    const client::AdminClient client = client_for_server(server);
    return std::forward<Op>(op)(client).transform_error(
        [](const client::ClientError& error) { return error.fmt(); });
}

// The body of a command that only forwards: `Op`, a member function of AdminClient, gets the
// values read after `server` unchanged and in read order.
template <auto Op, class... V>
auto forward_to(std::string server, V... values) {
    return with_client(server,
                       [&](const client::AdminClient& client) { return (client.*Op)(values...); });
}

struct ConnectReply {
    std::string email;  // the argument exactly as sent, never the server's spelling
    std::string token;
};

// {"email":"...","token":"..."}
std::string json_write_connect_reply(const ConnectReply& reply);

BodyResult<ConnectReply> connect_blocking(std::string server, std::string email,
                                          std::string password);

// Always asks for a static depot: the command has no type argument.
BodyResult<client::Depot> create_depot_blocking(std::string server, std::string token,
                                                std::string name, OptText vorn_repo);

// The new group's identifier as 36-character lower-case hyphenated text.
BodyResult<std::string> create_group_blocking(std::string server, std::string token,
                                              std::string name);

// The new permission's identifier as 36-character lower-case hyphenated text.
BodyResult<std::string> grant_blocking(std::string server, std::string token,
                                       std::string principal_kind, client::Uuid principal_id,
                                       client::Uuid depot, std::string level, OptText path,
                                       bool deny);

}  // namespace vorn::commands
