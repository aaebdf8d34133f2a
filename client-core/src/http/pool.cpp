#include "http/pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>

namespace vorn::client {
namespace {

// Idle handles kept by all agents of the process together, unless a test sets another bound.
constexpr std::size_t kMaxIdleHandles = 100;

}  // namespace

std::unique_ptr<HttpAgent::Handle> HttpAgent::Handle::make(std::shared_ptr<const Core> core) {
    // Its connection and its host-name lookups, kept across the multi handles of its transfers.
    CurlShare connections(curl_share_init());
    if (!connections ||
        curl_share_setopt(connections.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) !=
            CURLSHE_OK ||
        curl_share_setopt(connections.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
        return nullptr;
    }
    CurlEasy curl(curl_easy_init());
    if (!curl) return nullptr;
    auto handle = std::unique_ptr<Handle>(
        new (std::nothrow) Handle(std::move(core), std::move(connections), std::move(curl)));
    if (!handle) return nullptr;
    CURL* h = handle->curl.get();
    const Core& c = *handle->core;
    set_transfer_options(h, &handle->hop, handle->error_buffer, c.limits);
    set_tls_options(h, &handle->hop, c.verifier);
    // Used by one transfer at a time (the handle's), so it needs no lock.
    curl_easy_setopt(h, CURLOPT_SHARE, handle->connections.get());
    return handle;
}

// ---------------------------------------------------------------------------------------------

IdlePool& IdlePool::get() {
    // Never destroyed: its thread may still wait on it while the process ends.
    static IdlePool* pool = new IdlePool;
    return *pool;
}

IdlePool::IdlePool() : capacity_(kMaxIdleHandles) {
    // A child made by fork() has no reaper thread, and the lock may have been held by one at
    // the moment of the fork: the child starts its own thread when it needs one.
    ::pthread_atfork([] { get().mutex_.lock(); }, [] { get().mutex_.unlock(); },
                     [] {
                         IdlePool& pool = get();
                         pool.reaper_running_ = false;
                         // Made anew in place: the old one may count waiters that are not in
                         // the child, and destroying it could wait on them.
                         new (&pool.changed_) std::condition_variable;
                         pool.mutex_.unlock();
                     });
}

IdlePool::HandlePtr IdlePool::take(std::uint64_t agent, const std::string& origin) {
    HandlePtr handle;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
            return e.agent == agent && e.origin == origin;
        });
        if (it == entries_.end()) return nullptr;
        handle = std::move(it->handle);
        const bool expired = it->expires <= Clock::now();
        entries_.erase(it);
        if (!expired) return handle;
    }
    return nullptr;  // `handle` closes here, outside the lock
}

void IdlePool::put(std::uint64_t agent, const std::string& origin,
                   std::chrono::milliseconds keep_alive, HandlePtr handle) noexcept {
    // So that an entry that finds no room in `entries_` stays whole, with its handle.
    static_assert(std::is_nothrow_move_constructible_v<Entry>);
    // Closed after the lock is released: the handle idle longest, when this one takes its place
    // (and `handle`, when it is not kept, as this returns).
    HandlePtr oldest;
    try {
        // Before the lock, so that it goes (with the handle, when it could not be kept) after it.
        Entry entry{agent, origin, Clock::now() + keep_alive, nullptr};
        std::lock_guard<std::mutex> lock(mutex_);
        const bool duplicate = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
            return e.agent == agent && e.origin == origin;
        });
        // Without the reaper nothing would ever close it; the next handle tries the thread again.
        if (duplicate || capacity_ == 0 || !start_reaper()) return;
        entry.handle = std::move(handle);
        entries_.push_back(std::move(entry));
        // Past the capacity (by one at most: it is never passed otherwise), the first one goes.
        if (entries_.size() > capacity_) {
            oldest = std::move(entries_.front().handle);
            entries_.erase(entries_.begin());
        }
        changed_.notify_one();
    } catch (...) {
        // No memory for the entry: the handle is closed rather than kept.
    }
}

void IdlePool::drop(std::uint64_t agent) {
    std::vector<HandlePtr> closing;
    std::lock_guard<std::mutex> lock(mutex_);
    remove_if([&](const Entry& e) { return e.agent == agent; }, closing);
}

void IdlePool::close_all() noexcept {
    std::vector<Entry> closing;  // taken whole, so that nothing is allocated
    std::lock_guard<std::mutex> lock(mutex_);
    closing.swap(entries_);
}

std::size_t IdlePool::count(std::optional<std::uint64_t> agent) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!agent) return entries_.size();
    return static_cast<std::size_t>(std::count_if(
        entries_.begin(), entries_.end(), [&](const Entry& e) { return e.agent == *agent; }));
}

std::size_t IdlePool::set_capacity(std::size_t capacity) {
    std::vector<HandlePtr> closing;
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t before = capacity_;
    capacity_ = capacity;
    trim(closing);
    return before;
}

IdlePool::StartThread IdlePool::set_start_thread(StartThread start) {
    std::lock_guard<std::mutex> lock(mutex_);
    start_thread_.swap(start);
    return start;
}

template <class Pred>
void IdlePool::remove_if(Pred pred, std::vector<HandlePtr>& closing) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (pred(*it)) {
            closing.push_back(std::move(it->handle));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

// Past the capacity, the handles idle longest (the first ones) go.
void IdlePool::trim(std::vector<HandlePtr>& closing) {
    while (entries_.size() > capacity_) {
        closing.push_back(std::move(entries_.front().handle));
        entries_.erase(entries_.begin());
    }
}

// Whether the reaper runs, started now if it was not; false when no thread can be started.
bool IdlePool::start_reaper() noexcept {
    if (reaper_running_) return true;
    try {
        if (start_thread_) {
            start_thread_([this] { reap(); });
        } else {
            std::thread([this] { reap(); }).detach();
        }
        reaper_running_ = true;
    } catch (...) {
        // Not now: the handle is not kept, and the next one tries again.
    }
    return reaper_running_;
}

// Closes each handle whose time has passed, then sleeps until the next one's.
void IdlePool::reap() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        std::vector<HandlePtr> closing;
        const auto now = Clock::now();
        remove_if([&](const Entry& e) { return e.expires <= now; }, closing);
        if (!closing.empty()) {
            lock.unlock();
            closing.clear();
            lock.lock();
            continue;
        }
        if (entries_.empty()) {
            changed_.wait(lock);
        } else {
            // By value: the wait lets go of the lock, and the entries may change meanwhile.
            Clock::time_point next = entries_.front().expires;
            for (const Entry& e : entries_) next = std::min(next, e.expires);
            changed_.wait_until(lock, next);
        }
    }
}

}  // namespace vorn::client
