#pragma once
// The main queue of the application: Qt's event loop on the GUI thread.
// post/postAfter/cancel are safe from any thread; jobs run on the thread
// that owns the queue object (create it on the GUI thread, after the
// QApplication). Jobs due at the same time run in posting order.
//
//   QtMainQueue queue;
//   queue.postAfter(std::chrono::milliseconds(150), [] { /* on the GUI thread */ });
#include <QObject>
#include <QTimer>

#include <map>
#include <mutex>

#include "app/core/MainQueue.h"

namespace velmorand::ui {

class QtMainQueue final : public QObject, public app::MainQueue {
    Q_OBJECT
public:
    explicit QtMainQueue(QObject* parent = nullptr);
    ~QtMainQueue() override;

    TaskId post(std::function<void()> job) override;
    TaskId postAfter(Duration delay, std::function<void()> job) override;
    void cancel(TaskId id) override;
    Clock::time_point now() const override;

private:
    using Key = std::pair<Clock::time_point, TaskId>;
    // Arms the one timer for the earliest job; GUI thread only.
    void rearm();
    void runDue();

    mutable std::mutex mutex_;
    std::map<Key, std::function<void()>> jobs_;
    std::map<TaskId, Key> keys_;
    TaskId nextId_ = 1;
    QTimer* timer_ = nullptr;
};

}  // namespace velmorand::ui
