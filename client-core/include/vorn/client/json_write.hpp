#pragma once
// Writing replies to the page as compact JSON: each record's members in declaration order.
#include <string>
#include <string_view>
#include <vector>

#include "vorn/client/records.hpp"

namespace vorn::client {

// `text` quoted and escaped, after what `out` holds.
void json_append_string(std::string& out, std::string_view text);

// The bytes json_append_string writes for `text`, quotes included.
std::size_t json_string_length(std::string_view text);

// Hands a written reply's buffer back once its text has been used (copied or sent), so that
// the next reply written on this thread fills it instead of a new one. Large buffers are freed.
void json_reuse_buffer(std::string&& text);

// Defined for User, Depot, Trigger, ServiceToken, ServerInfo, SharedStores and
// VornServerStatus.
template <class R>
std::string json_write_reply(const R& record);

// Defined for the nine listed record types.
template <class R>
std::string json_write_list(const std::vector<R>& list);

}  // namespace vorn::client
