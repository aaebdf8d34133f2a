/*
 * Builds the three kinds of client error and writes them as text; only a Server error carries a
 * status, the other kinds keep 0.
 */
#include <utility>

#include "vorn/client/client.hpp"

namespace vorn::client {

ClientError ClientError::network(std::string text) {
    return ClientError{Kind::Network, 0, std::move(text)};
}

ClientError ClientError::server(std::uint16_t status, std::string message) {
    return ClientError{Kind::Server, status, std::move(message)};
}

ClientError ClientError::decode(std::string text) {
    return ClientError{Kind::Decode, 0, std::move(text)};
}

// Example: a Server error with status 404 and text "not found" gives "server error 404: not
// found". The final return is reached only for a kind outside the three cases.
std::string ClientError::fmt() const {
    switch (kind) {
        case Kind::Network:
            return "network error: " + text;
        case Kind::Server: {
            std::string out = "server error ";
            out.append(std::to_string(status)).append(": ").append(text);
            return out;
        }
        case Kind::Decode:
            return "decode error: " + text;
    }
    return text;
}

}  // namespace vorn::client
