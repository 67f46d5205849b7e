// Threads that stay, for short jobs handed over one at a time (a connection to serve, an input to
// deliver): an idle worker takes the next job at once, woken as a waiting thread is, where a
// thread started for each job may wait milliseconds for its first turn on a busy machine. A new
// worker starts only when every worker is busy, up to the limit; then TryPost refuses.
//
//   platform::WorkerPool pool(16);
//   if (!pool.TryPost([fd] { Serve(fd); })) ::close(fd);  // all 16 busy
//
// The destructor runs the jobs already taken and joins the workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class WorkerPool {
  public:
    explicit WorkerPool(std::size_t maxWorkers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Hands the job to an idle worker, or to a new one; false (the job is not run) when all
    // `maxWorkers` are busy.
    bool TryPost(std::function<void()> job);
    // The workers started so far, and those of them waiting for a job.
    std::size_t Workers() const;
    std::size_t Idle() const;

  private:
    void Work();

    const std::size_t max_;
    mutable std::mutex m_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace platform
