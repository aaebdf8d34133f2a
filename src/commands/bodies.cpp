/*
 * Holds the blocking bodies that do more than forward their values. Each runs its one AdminClient
 * operation through with_client, which turns a client error into its text. It then reshapes the
 * success value for its reply writer.
 */
#include "bodies.hpp"

#include <utility>

#include "vorn/client/json_write.hpp"

using namespace vorn::client;

namespace vorn::commands {

namespace {

std::string id_text(const Uuid& id) {
    return to_string(id);
}

}  // namespace

std::string json_write_connect_reply(const ConnectReply& reply) {
    std::string out;
    out.reserve(128);
    out += R"({"email":)";
    json_append_string(out, reply.email);
    out += R"(,"token":)";
    json_append_string(out, reply.token);
    out += '}';
    return out;
}

BodyResult<ConnectReply> connect_blocking(std::string server, std::string email,
                                          std::string password) {
    // The lambda borrows `email`. It is moved into the reply only in the transform, after login
    // has used it, so the reply carries the caller's own spelling.
    return with_client(server, [&](const AdminClient& c) { return c.login(email, password); })
        .transform([&](std::string token) {
            return ConnectReply{std::move(email), std::move(token)};
        });
}

BodyResult<Depot> create_depot_blocking(std::string server, std::string token, std::string name,
                                        OptText vorn_repo) {
    return with_client(server, [&](const AdminClient& c) {
        return c.create_depot(token, name, DepotType::Static, vorn_repo);
    });
}

BodyResult<std::string> create_group_blocking(std::string server, std::string token,
                                              std::string name) {
    // transform(id_text) turns the new identifier into text only on success; an error passes
    // through unchanged.
    return with_client(server, [&](const AdminClient& c) { return c.create_group(token, name); })
        .transform(id_text);
}

BodyResult<std::string> grant_blocking(std::string server, std::string token,
                                       std::string principal_kind, Uuid principal_id, Uuid depot,
                                       std::string level, OptText path, bool deny) {
    return with_client(server,
                       [&](const AdminClient& c) {
                           return c.grant(token, principal_kind, principal_id, depot, level, path,
                                          deny);
                       })
        .transform(id_text);
}

}  // namespace vorn::commands
