#include "platform/ml/ThreadPool.h"

#include <cblas.h>
#include <immintrin.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace platform {

namespace {
thread_local bool insidePool = false;
// The pool whose worker this thread is, and its index there.
thread_local const ThreadPool* workerOf = nullptr;
thread_local size_t workerIndex = 0;
}  // namespace

size_t ThreadPool::threadIndex() const { return workerOf == this ? workerIndex : 0; }

ThreadPool& ThreadPool::shared() {
    // One thread per core this process may run on: a CPU affinity mask (as
    // taskset or a container sets it) counts, the machine's total does not.
    // VELMORAND_ML_THREADS caps the pool, for machines shared with other
    // work.
    //
    // The matrix products are spread over this pool too, one single-threaded
    // sgemm per tile, so OpenBLAS keeps to one thread: its own threads would
    // compete with the pool's for the same cores, and they keep polling
    // (yielding in a loop) for tens of milliseconds after every product, right
    // through the decoder steps that follow an encoder window.
    static ThreadPool pool([] {
        openblas_set_num_threads(1);
        size_t threads = std::max(1u, std::thread::hardware_concurrency());
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
            threads = size_t(CPU_COUNT(&allowed));
        }
        if (const char* text = std::getenv("VELMORAND_ML_THREADS")) {
            const long requested = std::strtol(text, nullptr, 10);
            if (requested > 0) threads = std::min<size_t>(threads, size_t(requested));
        }
        return threads;
    }());
    return pool;
}

ThreadPool::ThreadPool(size_t threadCount) {
    for (size_t i = 1; i < std::max<size_t>(threadCount, 1); ++i) workers_.emplace_back([this, i] { workerLoop(i); });
}

ThreadPool::~ThreadPool() {
    stopping_.store(true);
    generation_.fetch_add(1);
    generation_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void ThreadPool::runChunks(uint32_t generation) {
    for (;;) {
        // Read the job, then claim a chunk of it; the claim succeeds only if
        // the ticket still belongs to this generation and has chunks left, in
        // which case the job cannot have finished or been replaced, so what
        // was read is this job's.
        void* object = object_.load(std::memory_order_acquire);
        const Call call = call_.load(std::memory_order_acquire);
        const size_t count = count_.load(std::memory_order_acquire);
        const size_t chunk = chunk_.load(std::memory_order_acquire);
        const uint64_t chunks = chunks_.load(std::memory_order_acquire);
        uint64_t ticket = ticket_.load(std::memory_order_acquire);
        uint64_t index;
        do {
            if (uint32_t(ticket >> 32) != generation) return;
            index = ticket & 0xFFFFFFFFu;
            if (index >= chunks) return;
        } while (!ticket_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel, std::memory_order_acquire));
        const size_t begin = size_t(index) * chunk;
        call(object, begin, std::min(count, begin + chunk));
        remaining_.fetch_sub(1, std::memory_order_acq_rel);
    }
}

namespace {

// How long an idle worker watches for the next job before it sleeps: longer
// than the gaps between the loops of one decoder step, far shorter than a
// scheduler's time slice.
constexpr auto kWatchTime = std::chrono::microseconds(50);

void pause() { _mm_pause(); }

}  // namespace

void ThreadPool::workerLoop(size_t index) {
    insidePool = true;
    workerOf = this;
    workerIndex = index;
    uint32_t seen = 0;
    for (;;) {
        uint32_t generation = generation_.load(std::memory_order_acquire);
        const auto watchUntil = std::chrono::steady_clock::now() + kWatchTime;
        for (unsigned spins = 0; generation == seen; ++spins) {
            pause();
            generation = generation_.load(std::memory_order_acquire);
            if (spins % 64 == 63 && std::chrono::steady_clock::now() >= watchUntil) break;
        }
        if (generation == seen) {
            // Counted before the last look at the generation, so a caller
            // that publishes a job after that look sees a sleeper to wake.
            sleepers_.fetch_add(1);
            generation_.wait(seen);
            sleepers_.fetch_sub(1);
            generation = generation_.load();
        }
        if (stopping_.load()) return;
        seen = generation;
        runChunks(generation);
    }
}

void ThreadPool::run(size_t count, size_t grain, void* object, Call call) {
    if (count == 0) return;
    grain = std::max<size_t>(grain, 1);
    std::unique_lock busy(busy_, std::try_to_lock);
    if (workers_.empty() || insidePool || count <= grain || !busy.owns_lock()) {
        call(object, 0, count);
        return;
    }
    const size_t threads = concurrency();
    if (count / grain < 2) {
        call(object, 0, count);  // one chunk: nothing to share
        return;
    }
    // Equal chunks of at least `grain`: one per thread, or up to four per
    // thread (which evens out uneven progress on a shared machine) when
    // there is enough work; fewer than the threads when there is not.
    size_t chunks = std::max<size_t>(1, count / grain);
    if (chunks >= threads) chunks = threads * std::min<size_t>(4, chunks / threads);
    const size_t chunk = (count + chunks - 1) / chunks;
    chunks = (count + chunk - 1) / chunk;
    const uint32_t generation = generation_.load(std::memory_order_relaxed) + 1;
    // Retire the previous job's ticket before its fields change: a worker
    // still looping over that job could otherwise read this job's fields,
    // then claim one of them through the old ticket, running a chunk twice
    // and counting it off twice. A worker that sees any field written below
    // also sees this store, so its claim fails on the generation.
    ticket_.store((uint64_t(generation) << 32) | 0xFFFFFFFFu, std::memory_order_release);
    object_.store(object, std::memory_order_release);
    call_.store(call, std::memory_order_release);
    count_.store(count, std::memory_order_release);
    chunk_.store(chunk, std::memory_order_release);
    chunks_.store(chunks, std::memory_order_release);
    remaining_.store(chunks, std::memory_order_release);
    ticket_.store(uint64_t(generation) << 32, std::memory_order_release);
    generation_.store(generation);
    // Sequentially consistent with the sleepers' count: either a worker
    // counted itself before this load, and is woken, or its wait sees the
    // new generation and does not sleep.
    const uint32_t sleeping = sleepers_.load();
    if (sleeping > 0) {
        const size_t helpers = chunks - 1;
        if (helpers >= sleeping) {
            generation_.notify_all();
        } else {
            for (size_t i = 0; i < helpers; ++i) generation_.notify_one();
        }
    }
    insidePool = true;
    runChunks(generation);
    insidePool = false;
    // Only chunks that other threads claimed and are still running are
    // left: watch briefly, then give the core to them.
    for (unsigned spins = 0; remaining_.load(std::memory_order_acquire) != 0; ++spins) {
        if (spins < 4096) {
            pause();
        } else {
            std::this_thread::yield();
        }
    }
}

}  // namespace platform
