/*
 * Keeps, under one mutex, a count of running tasks and a queue of waiting tasks per lane, with
 * running capped at the limit. A runner takes its place through start_or_queue; when its task is
 * done it calls next_or_release for the next waiting task, or gives the place up. A place whose
 * runner never ran is given back through release.
 */
#include "lanes.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace vorn::commands {

// A limit of 0 becomes 1, so every lane admits at least one task.
Lanes::Lanes(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

void Lanes::check([[maybe_unused]] const Lane& lane) const {
    assert(lane.running >= 1 && lane.running <= limit_);
}

bool Lanes::start_or_queue(const std::string& lane, Task& task) {
    std::lock_guard lock(mutex_);
    Lane& l = lanes_[lane];
    if (l.running >= limit_) {
        l.waiting.push_back(std::move(task));
        check(l);
        return false;
    }
    ++l.running;
    check(l);
    return true;
}

Task Lanes::next_or_release(const std::string& lane) {
    std::lock_guard lock(mutex_);
    auto it = lanes_.find(lane);
    if (it == lanes_.end()) return {};
    Lane& l = it->second;
    if (l.waiting.empty()) {
        // Erasing at zero keeps only lanes that run something listed, which the lower bound in
        // check relies on.
        if (--l.running == 0) {
            lanes_.erase(it);
        } else {
            check(l);
        }
        return {};
    }
    // The runner keeps its place, so running stays the same while it takes the next task.
    Task next = std::move(l.waiting.front());
    l.waiting.pop_front();
    check(l);
    return next;
}

std::deque<Task> Lanes::release(const std::string& lane) {
    std::lock_guard lock(mutex_);
    auto it = lanes_.find(lane);
    if (it == lanes_.end()) return {};
    if (--it->second.running > 0) {
        check(it->second);
        return {};
    }
    // With no runner left, the waiting tasks would have nobody to take them, so they go back to
    // the caller.
    std::deque<Task> stranded = std::move(it->second.waiting);
    lanes_.erase(it);
    return stranded;
}

std::size_t Lanes::running(std::string_view lane) const {
    std::lock_guard lock(mutex_);
    auto it = lanes_.find(std::string(lane));
    return it == lanes_.end() ? 0 : it->second.running;
}

std::size_t Lanes::waiting(std::string_view lane) const {
    std::lock_guard lock(mutex_);
    auto it = lanes_.find(std::string(lane));
    return it == lanes_.end() ? 0 : it->second.waiting.size();
}

}  // namespace vorn::commands
