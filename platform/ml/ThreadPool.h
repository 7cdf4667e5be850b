#pragma once

// A small pool of worker threads for the runtime's data-parallel loops.
// parallelFor splits [0, count) into chunks that the workers and the calling
// thread take in turn, and returns when every chunk is done. A call made
// while the pool is busy (from a worker, or from a second thread) runs on the
// calling thread alone, so nested or concurrent use can never deadlock.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class ThreadPool {
public:
    // The process-wide pool, one thread per core (the caller counts as one).
    static ThreadPool& shared();

    explicit ThreadPool(size_t threadCount);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Threads that take part in a parallelFor, the caller included.
    size_t concurrency() const { return workers_.size() + 1; }

    // Runs body(begin, end) over disjoint ranges covering [0, count), each at
    // least `grain` long (except the last). Exceptions must not escape `body`.
    void parallelFor(size_t count, size_t grain, const std::function<void(size_t, size_t)>& body);

private:
    void workerLoop();
    void runChunks();

    std::vector<std::thread> workers_;
    std::mutex busy_;  // held by the one caller whose job runs

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    uint64_t generation_ = 0;
    bool stopping_ = false;
    size_t active_ = 0;  // workers inside the current job

    const std::function<void(size_t, size_t)>* body_ = nullptr;
    size_t count_ = 0;
    size_t chunk_ = 1;
    std::atomic<size_t> next_{0};
    std::atomic<size_t> remaining_{0};  // chunks not yet finished
    std::atomic<uint64_t> published_{0};
};

}  // namespace platform
