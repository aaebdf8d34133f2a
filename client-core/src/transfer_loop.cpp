#include "transfer_loop.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace vorn::client {
namespace {

constexpr std::size_t kMaxLoops = 8;
// As curl_easy_perform does, every transfer is looked at once a second at least, even when
// nothing happens on it: its progress callback watches the no-data limit.
constexpr std::chrono::milliseconds kLongestWait{1000};

// One request's transfer on a loop. Lives on the requesting thread's stack until it is done.
struct Transfer {
    CURL* curl = nullptr;
    Hop* hop = nullptr;
    CURLcode rc = CURLE_OK;
    curl_socket_t socket = CURL_SOCKET_BAD;
    bool done = false;  // its code and socket are set
    bool lead = false;  // its thread is to drive the loop
    std::condition_variable wake;
};

class Loop {
  public:
    explicit Loop(CURLM* multi) : multi_(multi) {}
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    void run(Transfer& own);

    std::size_t load = 0;  // transfers on it or on their way; guarded by the loops' lock

  private:
    void drive(Transfer& own, std::unique_lock<std::mutex>& lock);
    void admit();
    void settle(const Transfer& own);
    void step();
    void finish(std::size_t index, CURLcode rc);

    CURLM* const multi_;
    std::mutex mutex_;
    bool driven_ = false;            // guarded
    std::vector<Transfer*> queued_;  // guarded: to be added by the driving thread
    // The driving thread's alone (it hands them on under the lock).
    std::vector<Transfer*> active_;    // on the multi handle
    std::vector<Transfer*> finished_;  // done, their threads not yet told
    std::vector<curl_waitfd> connects_;
    std::vector<Hop*> connect_hops_;  // for each entry of connects_, its transfer's hop
};

void Loop::run(Transfer& own) {
    std::unique_lock<std::mutex> lock(mutex_);
    try {
        queued_.push_back(&own);
    } catch (...) {
        own.rc = CURLE_OUT_OF_MEMORY;
        return;
    }
    if (!driven_) {
        driven_ = true;
        drive(own, lock);
        return;
    }
    lock.unlock();
    curl_multi_wakeup(multi_);
    lock.lock();
    own.wake.wait(lock, [&] { return own.done || own.lead; });
    if (!own.done) drive(own, lock);
}

// Called with the lock held, and returns with it held: polls and performs until the own
// transfer is done, then hands the loop to another transfer's thread, if any is left.
void Loop::drive(Transfer& own, std::unique_lock<std::mutex>& lock) {
    own.lead = false;
    for (;;) {
        admit();
        settle(own);
        if (own.done) break;
        lock.unlock();
        step();
        lock.lock();
    }
    Transfer* next = !active_.empty() ? active_.front() : nullptr;
    if (next == nullptr && !queued_.empty()) next = queued_.front();
    if (next == nullptr) {
        driven_ = false;
        return;
    }
    next->lead = true;
    next->wake.notify_one();
}

// With the lock held: the queued transfers go on the multi handle.
void Loop::admit() {
    if (queued_.empty()) return;
    bool room = true;
    try {
        // Room for every transfer up front, so that nothing below can fail for memory.
        active_.reserve(active_.size() + queued_.size());
        finished_.reserve(active_.capacity());
    } catch (...) {
        room = false;
    }
    for (Transfer* t : queued_) {
        if (room && curl_multi_add_handle(multi_, t->curl) == CURLM_OK) {
            active_.push_back(t);
            continue;
        }
        t->rc = CURLE_OUT_OF_MEMORY;
        t->done = true;
        t->wake.notify_one();
    }
    queued_.clear();
}

// With the lock held: tells the threads of the finished transfers.
void Loop::settle(const Transfer& own) {
    for (Transfer* t : finished_) {
        t->done = true;
        if (t != &own) t->wake.notify_one();
    }
    finished_.clear();
}

// Without the lock: ends the TCP connects past their limit, waits for something to do (or for
// a new transfer), and performs.
void Loop::step() {
    const auto now = Clock::now();
    bool ended = false;
    for (std::size_t i = 0; i < active_.size();) {
        Hop& hop = *active_[i]->hop;
        auto late = std::find_if(hop.connecting.begin(), hop.connecting.end(),
                                 [&](const PendingConnect& c) { return c.deadline <= now; });
        if (late == hop.connecting.end()) {
            ++i;
            continue;
        }
        connect_expired(hop, *late);
        finish(i, CURLE_COULDNT_CONNECT);
        ended = true;
    }
    // Nothing would wake the poll below for a transfer already taken off the multi handle:
    // the driver tells their threads first.
    if (ended) return;
    auto wait = kLongestWait;
    connects_.clear();
    connect_hops_.clear();
    try {
        for (Transfer* t : active_) {
            for (const PendingConnect& c : t->hop->connecting) {
                connects_.push_back({c.socket, CURL_WAIT_POLLOUT, 0});
                connect_hops_.push_back(t->hop);
                wait =
                    std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now));
            }
        }
    } catch (...) {
        // A connect left out is looked at again within the longest wait.
        connects_.resize(std::min(connects_.size(), connect_hops_.size()));
        wait = std::min(wait, kLongestWait);
    }
    curl_multi_poll(multi_, connects_.empty() ? nullptr : connects_.data(),
                    static_cast<unsigned>(connects_.size()), static_cast<int>(wait.count()),
                    nullptr);
    for (std::size_t i = 0; i < connects_.size(); ++i) {
        if (connects_[i].revents != 0) connect_completed(*connect_hops_[i], connects_[i].fd);
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* curl = message->easy_handle;
        const CURLcode rc = message->data.result;
        auto it = std::find_if(active_.begin(), active_.end(),
                               [&](const Transfer* t) { return t->curl == curl; });
        if (it != active_.end()) finish(static_cast<std::size_t>(it - active_.begin()), rc);
    }
}

// Takes the transfer off the multi handle, noting the connection it leaves open (which only a
// handle on a multi handle can tell).
void Loop::finish(std::size_t index, CURLcode rc) {
    Transfer* t = active_[index];
    t->rc = rc;
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(t->curl, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK) t->socket = socket;
    curl_multi_remove_handle(multi_, t->curl);
    active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(index));
    finished_.push_back(t);
}

// The process's loops. Never destroyed: requests may still run on them while the process ends.
class Loops {
  public:
    static Loops& get() {
        static Loops* loops = new Loops;
        return *loops;
    }

    // An idle loop, or a new one while there are fewer than the bound, or else the one with
    // fewest transfers; none when curl has no memory for one.
    Loop* take() {
        std::lock_guard<std::mutex> lock(mutex_);
        Loop* best = nullptr;
        for (Loop* loop : loops_) {
            if (best == nullptr || loop->load < best->load) best = loop;
        }
        if ((best == nullptr || best->load > 0) && loops_.size() < bound_) {
            if (Loop* made = make()) best = made;
        }
        if (best != nullptr) ++best->load;
        return best;
    }

    void give_back(Loop* loop) {
        std::lock_guard<std::mutex> lock(mutex_);
        --loop->load;
    }

    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return loops_.size();
    }

  private:
    Loops() : bound_(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxLoops)) {
        // A child made by fork() has none of the threads that drove the loops, and the state
        // they left is theirs: it starts with no loops (the old ones are left alone).
        ::pthread_atfork([] { get().mutex_.lock(); }, [] { get().mutex_.unlock(); },
                         [] {
                             Loops& loops = get();
                             loops.loops_.clear();
                             loops.mutex_.unlock();
                         });
    }

    Loop* make() {
        CURLM* multi = curl_multi_init();
        if (multi == nullptr) return nullptr;
        // The cache each handle keeps of its own holds its one connection.
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
        auto* loop = new (std::nothrow) Loop(multi);
        if (loop != nullptr) {
            try {
                loops_.push_back(loop);
                return loop;
            } catch (...) {
                delete loop;
            }
        }
        curl_multi_cleanup(multi);
        return nullptr;
    }

    std::mutex mutex_;
    std::vector<Loop*> loops_;
    const std::size_t bound_;
};

}  // namespace

CURLcode run_transfer(CURL* curl, Hop& hop, curl_socket_t& socket) {
    socket = CURL_SOCKET_BAD;
    Loops& loops = Loops::get();
    Loop* loop = loops.take();
    if (loop == nullptr) return CURLE_OUT_OF_MEMORY;
    Transfer transfer;
    transfer.curl = curl;
    transfer.hop = &hop;
    loop->run(transfer);
    loops.give_back(loop);
    socket = transfer.socket;
    return transfer.rc;
}

std::size_t transfer_loops() {
    return Loops::get().count();
}

}  // namespace vorn::client
