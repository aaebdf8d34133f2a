#pragma once
// The process's limit on open descriptors, for the programs' start-up.

namespace vorn::client {

// Raises the soft limit on open descriptors to the hard limit: each request in flight holds its
// connection and a multi handle's two wake-up descriptors, and a desktop program's soft limit
// (often 1024) is far below what the system allows it.
void raise_descriptor_limit();

}  // namespace vorn::client
