#pragma once
// An agent's easy handles and where the idle ones wait: what the handles share with their
// agent (`HttpAgent::Core`), the handle itself, and the process's one pool of idle handles.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/agent.hpp"
#include "http/curl_holders.hpp"
#include "http/transfer.hpp"

namespace vorn::client {

struct HttpAgent::Core {
    std::uint64_t id = 0;  // names the agent's handles in the idle pool
    Verifier verifier;
    AgentLimits limits;
    std::unique_ptr<TlsSessions> sessions;  // a pinned agent's
};

// A pooled easy handle. Its transfer and TLS options are set once, when it is made; each
// request sets only what differs between requests. The callbacks keep pointing at its `hop`.
// Its connection is its own: it lives in the handle's own connection cache (a share object of
// its own, which also keeps its host-name lookups), which outlives the multi handle of each
// transfer, so that no other handle (of this agent or another, whose pin may differ) is ever
// given it.
struct HttpAgent::Handle {
    // First, so that it goes last: curl's clean-up may still use the sessions and the verifier.
    std::shared_ptr<const Core> core;
    Hop hop;
    char error_buffer[CURL_ERROR_SIZE] = "";
    // The connection its last transfer left open, if any.
    curl_socket_t socket = CURL_SOCKET_BAD;
    // Closes the connection, calling back into the hop: after the easy handle, before the hop.
    CurlShare connections;
    // Last, so that it is cleaned up first, while the buffer and the hop it points at remain.
    CurlEasy curl;

    // A new handle with the options of `core`'s agent; none when curl has no memory for one.
    static std::unique_ptr<Handle> make(std::shared_ptr<const Core> core);
    Handle(std::shared_ptr<const Core> c, CurlShare s, CurlEasy e)
        : core(std::move(c)), connections(std::move(s)), curl(std::move(e)) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// The idle handles of every agent in the process, each with its live connection: at most one
// per agent and origin, at most a capacity in all (100 unless a test sets another; past it the
// handle idle longest goes), and each closed by the pool's own thread once its agent's
// keep-alive time has passed. Agents may live as long as the process (the client cache keeps
// one per server text), so the bound has to be the process's, not each agent's. A handle is only
// ever taken back by the agent that gave it. Handles are closed outside the lock.
// While no thread can be started for the reaper, no handle is kept: nothing would close it.
class IdlePool {
  public:
    using HandlePtr = std::unique_ptr<HttpAgent::Handle>;
    // Starts a detached thread that runs `body`, or throws when no thread can be started.
    using StartThread = std::function<void(std::function<void()> body)>;

    static IdlePool& get();

    // The agent's idle handle to `origin`, unless its time has passed (it is closed then).
    HandlePtr take(std::uint64_t agent, const std::string& origin);
    // Keeps the handle for `keep_alive`, unless the agent already has one to `origin`, or the
    // reaper is not running and cannot be started, or there is no memory to keep it: it is
    // closed then. Never throws: the handle's request has been answered.
    void put(std::uint64_t agent, const std::string& origin, std::chrono::milliseconds keep_alive,
             HandlePtr handle) noexcept;
    // Closes the idle handles of one agent, or of all.
    void drop(std::uint64_t agent);
    void close_all() noexcept;
    // Idle handles of one agent, or of all.
    std::size_t count(std::optional<std::uint64_t> agent) const;
    // Returns the capacity it replaces; a lower one closes the handles idle longest at once.
    std::size_t set_capacity(std::size_t capacity);
    // How the reaper thread is started; empty: std::thread. Returns the one it replaces. (Tests
    // make it fail.)
    StartThread set_start_thread(StartThread start);

  private:
    struct Entry {
        std::uint64_t agent;
        std::string origin;
        Clock::time_point expires;
        HandlePtr handle;
    };

    IdlePool();
    template <class Pred>
    void remove_if(Pred pred, std::vector<HandlePtr>& closing);
    void trim(std::vector<HandlePtr>& closing);
    bool start_reaper() noexcept;
    void reap();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;  // idle longest first
    std::size_t capacity_;
    bool reaper_running_ = false;
    StartThread start_thread_;
};

}  // namespace vorn::client
