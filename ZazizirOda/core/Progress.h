#pragma once

// A count of work units done out of a total, readable and writable from any
// thread. A child progress stands for `pendingUnitCount` units of its parent:
// whenever the child's completed count changes, the parent's completed count
// moves by the child's share, so a host that watches one object sees the
// progress of every task it started. Safe for concurrent use.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zaziziroda {

class Progress : public std::enable_shared_from_this<Progress> {
public:
    explicit Progress(std::int64_t totalUnitCount = 0) : total_(totalUnitCount) {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    std::int64_t totalUnitCount() const {
        std::lock_guard lock(mutex_);
        return total_;
    }
    std::int64_t completedUnitCount() const {
        std::lock_guard lock(mutex_);
        return completed_;
    }
    void setTotalUnitCount(std::int64_t total) {
        {
            std::lock_guard lock(mutex_);
            total_ = total;
        }
        propagate();
    }
    void setCompletedUnitCount(std::int64_t completed) {
        {
            std::lock_guard lock(mutex_);
            completed_ = completed;
        }
        propagate();
    }
    void addCompletedUnitCount(std::int64_t delta) {
        {
            std::lock_guard lock(mutex_);
            completed_ += delta;
        }
        propagate();
    }
    // completed / total, 0 without a positive total.
    double fractionCompleted() const {
        std::lock_guard lock(mutex_);
        return fractionLocked();
    }

    // Makes `child` stand for `pendingUnitCount` of this progress's units.
    void addChild(const std::shared_ptr<Progress>& child, std::int64_t pendingUnitCount) {
        {
            std::lock_guard lock(child->mutex_);
            child->parent_ = weak_from_this();
            child->pendingInParent_ = pendingUnitCount;
        }
        child->propagate();
    }

private:
    double fractionLocked() const {
        return total_ > 0 ? std::clamp(double(completed_) / double(total_), 0.0, 1.0) : 0.0;
    }

    // Moves the parent's count by the change of this child's share.
    void propagate() {
        std::shared_ptr<Progress> parent;
        std::int64_t delta = 0;
        {
            std::lock_guard lock(mutex_);
            parent = parent_.lock();
            if (!parent) return;
            const auto share = static_cast<std::int64_t>(fractionLocked() * double(pendingInParent_));
            delta = share - reportedToParent_;
            reportedToParent_ = share;
        }
        if (delta != 0) parent->addCompletedUnitCount(delta);
    }

    mutable std::mutex mutex_;
    std::int64_t total_ = 0;
    std::int64_t completed_ = 0;
    std::weak_ptr<Progress> parent_;
    std::int64_t pendingInParent_ = 0;
    std::int64_t reportedToParent_ = 0;
};

}  // namespace zaziziroda
