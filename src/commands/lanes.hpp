#pragma once
// The lanes of the blocking pool, apart from the pool's threads and their roles (runtime.cpp).
//
// A lane is a queue of blocking tasks (the run time's handlers give each server a lane per
// kind of call) of which at most `limit` run at once. A task either takes a place in its lane
// and is run by a runner, or waits in the lane; a runner whose task is done takes the lane's
// next waiting task itself, or gives its place up when none waits. So the tasks that wait in
// a lane always have a runner of the lane to take them, and a lane holds no more threads than
// its limit, however many tasks come.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vorn/commands/runtime.hpp"

namespace vorn::commands {

class Lanes {
  public:
    explicit Lanes(std::size_t limit);

    // True: `task` has a place in `lane` and the caller starts a runner for it. False: the
    // lane is full and `task` now waits in it (moved from).
    bool start_or_queue(const std::string& lane, Task& task);

    // A runner of `lane` whose task is done: the lane's next waiting task, which the runner
    // runs next; or, when none waits, nothing, and the runner's place is given up.
    Task next_or_release(const std::string& lane);

    // A place taken by start_or_queue whose runner never ran (no thread could take it): given
    // up. When the lane runs nothing else, the tasks that waited behind it are handed back, for
    // the caller to fail; otherwise the lane's other runners take them.
    std::deque<Task> release(const std::string& lane);

    // Tasks of a lane that run now, and that wait in it.
    std::size_t running(std::string_view lane) const;
    std::size_t waiting(std::string_view lane) const;

  private:
    struct Lane {
        std::size_t running = 0;
        std::deque<Task> waiting;
    };
    // Debug builds check, before each release of the lock: each listed lane runs 1 to `limit`
    // tasks, and one that waits has a runner (a lane that runs none is not listed).
    void check(const Lane& lane) const;

    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Lane> lanes_;
};

}  // namespace vorn::commands
