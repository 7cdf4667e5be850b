#pragma once

// The delivery of the decoder's progress reports to callers' callbacks, off
// the decoding thread. Each transcription run owns a Queue: one thread of its
// own, started at the first report, that runs the run's reports in the order
// they were posted. A run waits for its own reports only, so a slow callback
// of one run delays neither another run's end nor its early-stop answers.
// Posting never waits for a callback.
//
//   progress_reports::Queue queue;
//   {
//       progress_reports::Scope scope(queue);   // this thread's reports go to `queue`
//       decoder.decodeText(...);                 // posts through progress_reports::post
//   }
//   queue.waitUntilIdle();
//
// Reports posted on a thread without a scope (a decoder driven directly) go
// to one shared queue; its jobs still queued when the process exits are
// dropped.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zaziziroda::progress_reports {

class Queue {
public:
    Queue() = default;
    // Runs the jobs still queued, then ends the thread.
    ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // When no thread can be started the job runs on the caller's thread:
    // a report is late then, never lost.
    void post(std::function<void()> job);
    // Returns once every job posted before the call has run; called from a
    // job of this queue, it returns at once.
    void waitUntilIdle();
    // Drops the jobs not yet started; the job running finishes.
    void discardPending();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> jobs_;
    unsigned long long posted_ = 0, finished_ = 0;
    bool stopping_ = false;
    std::thread::id workerId_;
    std::thread thread_;
};

// Sends the reports posted on this thread to `queue` while it lives
// (scopes nest; the innermost wins).
class Scope {
public:
    explicit Scope(Queue& queue);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    Queue* previous_;
};

// Posts to this thread's queue (see Scope), else to the shared one.
void post(std::function<void()> job);
// Waits for the shared queue: the reports of decoders driven without a run.
void waitUntilIdle();

}  // namespace zaziziroda::progress_reports
