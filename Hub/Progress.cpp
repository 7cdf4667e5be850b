/*
 * Keeps the unit counts of a progress tree in which each child holds a raw pointer to its parent.
 * When a child reaches its total, the parent drops it and adds the child's pending units to its
 * own count, which can in turn finish the parent.
 */
#include "Hub/Progress.h"

#include <algorithm>

namespace hub {

void Progress::setCompletedUnitCount(int64_t completed) {
    completed_ = completed;
    if (parent_ && total_ > 0 && completed_ >= total_) parent_->childFinished(this);
}

std::shared_ptr<Progress> Progress::addChild(int64_t childTotalUnitCount, int64_t pendingUnitCount) {
    auto child = std::make_shared<Progress>(childTotalUnitCount);
    child->parent_ = this;
    children_.push_back({child, pendingUnitCount});
    return child;
}

void Progress::childFinished(const Progress* child) {
    auto it = std::find_if(children_.begin(), children_.end(), [&](const Child& c) { return c.progress.get() == child; });
    if (it == children_.end()) return;
    // Clearing parent_ before erasing means a later count set on a child the caller still holds
    // never reaches this parent again.
    it->progress->parent_ = nullptr;
    int64_t pending = it->pending;
    children_.erase(it);
    setCompletedUnitCount(completed_ + pending);
}

double Progress::fractionCompleted() const {
    if (total_ <= 0) return 0;
    double units = static_cast<double>(completed_);
    for (const auto& child : children_) {
        // Example: 1 of 4 units done and one child at 0.5 standing for 1 unit gives (1 + 0.5) / 4
        // = 0.375.
        units += child.progress->fractionCompleted() * static_cast<double>(child.pending);
    }
    return std::clamp(units / static_cast<double>(total_), 0.0, 1.0);
}

}  // namespace hub
