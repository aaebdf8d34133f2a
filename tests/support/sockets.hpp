#pragma once
// Addresses on 127.0.0.1 that misbehave below HTTP, for tests of connection failures.
#include <cstdint>
#include <vector>

namespace vorn::test {

// A blocking TCP connection to 127.0.0.1:port; -1 when it cannot be made.
int connect_to(std::uint16_t port);

// A port on 127.0.0.1 where nothing listens (it was bound once and let go).
std::uint16_t closed_port();

// A listening socket on 127.0.0.1 whose accept queue is full: the kernel drops further SYNs,
// so a connect to it never completes (until the listener goes).
class StalledListener {
  public:
    StalledListener();
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;

    std::uint16_t port() const { return port_; }

  private:
    int listener_ = -1;
    std::vector<int> fillers_;
    std::uint16_t port_ = 0;
};

}  // namespace vorn::test
