/*
 * Checks ClientError::fmt: each kind (network, server with its status code, decode) puts its own
 * prefix before the message, and an empty server message keeps the colon and blank.
 */
#include <gtest/gtest.h>

#include "vorn/client/client.hpp"

namespace vorn::client {
namespace {

TEST(ClientErrorText, EachKindHasItsOwnPrefix) {
    struct Case {
        ClientError error;
        const char* text;
    } cases[] = {
        {ClientError::network("http://x/: Dns Failed"), "network error: http://x/: Dns Failed"},
        {ClientError::server(404, "(no message)"), "server error 404: (no message)"},
        {ClientError::server(400, ""), "server error 400: "},
        {ClientError::decode("response missing id"), "decode error: response missing id"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.fmt(), c.text);
}

}  // namespace
}  // namespace vorn::client
