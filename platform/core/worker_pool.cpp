/*
 * Keeps up to max_ threads, each looping in Work and taking jobs from one queue guarded by m_.
 * TryPost queues a job for an idle worker when idle workers outnumber queued jobs; otherwise it
 * starts a new worker with the job already queued, or refuses at the limit. The destructor sets
 * stopping_, wakes every worker and joins them.
 */
#include "platform/core/worker_pool.h"

#include <algorithm>

namespace platform {

// A limit of 0 is raised to 1, so one worker can always start.
WorkerPool::WorkerPool(std::size_t maxWorkers) : max_(std::max<std::size_t>(maxWorkers, 1)) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> g(m_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& w : workers_) w.join();
}

bool WorkerPool::TryPost(std::function<void()> job) {
    std::lock_guard<std::mutex> g(m_);
    if (stopping_) return false;
    // Each idle worker takes one job: more jobs than idle workers need another worker.
    if (idle_ > jobs_.size()) {
        jobs_.push_back(std::move(job));
        wake_.notify_one();
        return true;
    }
    if (workers_.size() >= max_) return false;
    jobs_.push_back(std::move(job));
    workers_.emplace_back([this] { Work(); });
    return true;
}

std::size_t WorkerPool::Workers() const {
    std::lock_guard<std::mutex> g(m_);
    return workers_.size();
}

std::size_t WorkerPool::Idle() const {
    std::lock_guard<std::mutex> g(m_);
    return idle_;
}

void WorkerPool::Work() {
    std::unique_lock<std::mutex> g(m_);
    for (;;) {
        if (jobs_.empty()) {
            // Leaves only once the queue is empty, so jobs queued before stopping_ was set still
            // run.
            if (stopping_) return;
            ++idle_;
            wake_.wait(g, [this] { return !jobs_.empty() || stopping_; });
            --idle_;
            continue;
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        g.unlock();
        job();
        job = nullptr;  // what the job held goes before the worker waits again
        g.lock();
    }
}

}  // namespace platform
