#include "app/ui/QtMainQueue.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace velmorand::ui {

QtMainQueue::QtMainQueue(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &QtMainQueue::runDue);
}

QtMainQueue::~QtMainQueue() = default;

app::MainQueue::TaskId QtMainQueue::post(std::function<void()> job) {
    return postAfter(Duration::zero(), std::move(job));
}

app::MainQueue::TaskId QtMainQueue::postAfter(Duration delay, std::function<void()> job) {
    TaskId id = 0;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        const Key key{Clock::now() + std::max(delay, Duration::zero()), id};
        jobs_.emplace(key, std::move(job));
        keys_.emplace(id, key);
    }
    // The timer belongs to the GUI thread; arm it there.
    QMetaObject::invokeMethod(this, [this] { rearm(); }, Qt::QueuedConnection);
    return id;
}

void QtMainQueue::cancel(TaskId id) {
    std::lock_guard lock(mutex_);
    const auto it = keys_.find(id);
    if (it == keys_.end()) return;
    jobs_.erase(it->second);
    keys_.erase(it);
}

app::MainQueue::Clock::time_point QtMainQueue::now() const {
    return Clock::now();
}

void QtMainQueue::rearm() {
    std::optional<Clock::time_point> earliest;
    {
        std::lock_guard lock(mutex_);
        if (!jobs_.empty()) earliest = jobs_.begin()->first.first;
    }
    if (!earliest) {
        timer_->stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*earliest - Clock::now());
    timer_->start(std::max<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0)));
}

void QtMainQueue::runDue() {
    // One job at a time, taken under the lock and run outside it, so a job
    // may post or cancel freely. Jobs posted meanwhile wait for the next
    // round, so the event loop (and the clipboard it serves) never starves.
    TaskId limit = 0;
    {
        std::lock_guard lock(mutex_);
        limit = nextId_;
    }
    while (true) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty() || jobs_.begin()->first.first > Clock::now()) break;
            if (jobs_.begin()->first.second >= limit) break;
            auto first = jobs_.begin();
            job = std::move(first->second);
            keys_.erase(first->first.second);
            jobs_.erase(first);
        }
        job();
    }
    rearm();
}

}  // namespace velmorand::ui
