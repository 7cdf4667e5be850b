#pragma once

// A unit-count progress tree: a parent counts its finished units plus, for
// each child still running, the child's fraction times the units it stands
// for. A child that reaches its total adds its units to the parent for good.
// Also carries the latest throughput (bytes per second) a download reported.
// Not thread-safe: one snapshot call owns its tree.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace hub {

class Progress {
public:
    explicit Progress(int64_t totalUnitCount) : total_(totalUnitCount) {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    int64_t totalUnitCount() const { return total_; }
    int64_t completedUnitCount() const { return completed_; }
    void setCompletedUnitCount(int64_t completed);

    // Creates a child standing for `pendingUnitCount` of this progress's units.
    std::shared_ptr<Progress> addChild(int64_t childTotalUnitCount, int64_t pendingUnitCount);

    // completed / total plus the running children's share, clamped to [0, 1];
    // 0 when the total is 0.
    double fractionCompleted() const;

    std::optional<double> throughput() const { return throughput_; }
    void setThroughput(double bytesPerSecond) { throughput_ = bytesPerSecond; }

private:
    struct Child {
        std::shared_ptr<Progress> progress;
        int64_t pending;
    };

    void childFinished(const Progress* child);

    int64_t total_;
    int64_t completed_ = 0;
    std::vector<Child> children_;
    Progress* parent_ = nullptr;
    std::optional<double> throughput_;
};

}  // namespace hub
