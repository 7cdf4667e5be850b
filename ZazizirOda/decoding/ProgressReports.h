#pragma once

// The worker that delivers the decoder's progress reports to callers'
// callbacks, off the decoding thread: one background thread, jobs in the
// order they were posted. Posting never waits for a callback. Jobs still
// queued when the process exits are dropped.

#include <functional>

namespace zaziziroda::progress_reports {

void post(std::function<void()> job);
// Returns once every job posted before the call has run; called from a job
// on the worker itself, it returns at once.
void waitUntilIdle();

}  // namespace zaziziroda::progress_reports
