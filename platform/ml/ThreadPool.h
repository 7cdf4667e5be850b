#pragma once

// A small pool of worker threads for the runtime's data-parallel loops.
// parallelFor splits [0, count) into chunks that the workers and the calling
// thread take in turn, and returns when every chunk is done. A call made
// while the pool is busy (from a worker, or from a second thread) runs on the
// calling thread alone, so nested or concurrent use can never deadlock.
//
// The caller never waits for a worker that has not started: chunks are
// claimed through one atomic ticket tagged with the job's generation, so a
// worker that wakes late finds the job finished and goes back to sleep. On a
// machine shared with other work this keeps one descheduled thread from
// stalling every loop.
//
// Hand-off: an idle worker watches for the next job for a short while
// (pausing, so it costs its core little), then sleeps on the job's
// generation number. A job wakes only as many sleepers as it has chunks for
// other threads, and no system call is made when every worker is already
// watching. Work is cut into equal chunks, as many as the threads or a
// multiple of them, so no thread is left with a double share at the end.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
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

    // The calling thread's place among those threads: 1 ... concurrency() - 1
    // on one of this pool's workers, 0 on any other thread. Two chunks of one
    // loop never run at once with the same index, so scratch kept per index
    // serves a loop's chunks as long as one thread at a time runs loops over
    // that scratch.
    size_t threadIndex() const;

    // Runs body(begin, end) over disjoint ranges covering [0, count), each at
    // least `grain` long (except the last). Exceptions must not escape `body`.
    // Takes the callable by reference and never allocates.
    template <class Body>
    void parallelFor(size_t count, size_t grain, Body&& body) {
        using Callable = std::remove_reference_t<Body>;
        run(count, grain, const_cast<void*>(static_cast<const void*>(&body)),
            [](void* object, size_t begin, size_t end) { (*static_cast<Callable*>(object))(begin, end); });
    }

private:
    using Call = void (*)(void*, size_t, size_t);

    void run(size_t count, size_t grain, void* object, Call call);
    void workerLoop(size_t index);
    // Claims and runs chunks of job `generation` until none is left.
    void runChunks(uint32_t generation);

    std::vector<std::thread> workers_;
    std::mutex busy_;  // held by the one caller whose job runs

    // The current job. Written by the caller before it publishes the job's
    // generation; a worker validates what it read through the ticket.
    std::atomic<void*> object_{nullptr};
    std::atomic<Call> call_{nullptr};
    std::atomic<size_t> count_{0};
    std::atomic<size_t> chunk_{1};
    std::atomic<uint64_t> chunks_{0};
    std::atomic<uint64_t> ticket_{0};     // generation << 32 | next chunk
    std::atomic<uint64_t> remaining_{0};  // chunks of the current job not yet finished

    std::atomic<uint32_t> generation_{0};  // waited on by sleeping workers
    std::atomic<uint32_t> sleepers_{0};    // workers asleep or about to be
    std::atomic<bool> stopping_{false};
};

}  // namespace platform
