#include "platform/ml/ThreadPool.h"

#include <algorithm>
#include <chrono>

namespace platform {

namespace {
thread_local bool insidePool = false;
}

ThreadPool& ThreadPool::shared() {
    static ThreadPool pool(std::max(1u, std::thread::hardware_concurrency()));
    return pool;
}

ThreadPool::ThreadPool(size_t threadCount) {
    for (size_t i = 1; i < std::max<size_t>(threadCount, 1); ++i) workers_.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ++generation_;
        published_.store(generation_, std::memory_order_release);
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void ThreadPool::runChunks() {
    for (;;) {
        const size_t begin = next_.fetch_add(chunk_, std::memory_order_relaxed);
        if (begin >= count_) return;
        (*body_)(begin, std::min(count_, begin + chunk_));
        remaining_.fetch_sub(1, std::memory_order_acq_rel);
    }
}

void ThreadPool::workerLoop() {
    insidePool = true;
    uint64_t seen = 0;
    for (;;) {
        // Spin briefly before sleeping: a decoder step issues many short
        // loops back to back, and a wake-up through the kernel costs more
        // than the loop itself.
        const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
        while (published_.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < spinUntil) {
        }
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            if (stopping_) return;
            ++active_;
        }
        runChunks();
        {
            std::lock_guard lock(mutex_);
            --active_;
        }
        done_.notify_all();
    }
}

void ThreadPool::parallelFor(size_t count, size_t grain, const std::function<void(size_t, size_t)>& body) {
    if (count == 0) return;
    grain = std::max<size_t>(grain, 1);
    std::unique_lock busy(busy_, std::try_to_lock);
    if (workers_.empty() || insidePool || count <= grain || !busy.owns_lock()) {
        body(0, count);
        return;
    }
    const size_t threads = concurrency();
    // About four chunks per thread balances uneven progress on a shared machine.
    const size_t chunk = std::max(grain, (count + threads * 4 - 1) / (threads * 4));
    {
        std::unique_lock lock(mutex_);
        // A worker that woke late for the previous job may still be looking
        // at its (finished) fields.
        done_.wait(lock, [&] { return active_ == 0; });
        body_ = &body;
        count_ = count;
        chunk_ = chunk;
        next_.store(0, std::memory_order_relaxed);
        remaining_.store((count + chunk - 1) / chunk, std::memory_order_relaxed);
        ++generation_;
        published_.store(generation_, std::memory_order_release);
    }
    wake_.notify_all();
    insidePool = true;
    runChunks();
    insidePool = false;
    std::unique_lock lock(mutex_);
    // Wait for the workers to leave the job too, so that none of them still
    // reads its fields when the next job is set up.
    done_.wait(lock, [&] { return remaining_.load(std::memory_order_acquire) == 0 && active_ == 0; });
    body_ = nullptr;
}

}  // namespace platform
