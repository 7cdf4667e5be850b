#pragma once
// Update checks: whether a user-initiated check may start now, when the last
// one ran, and the check itself, which reads the release feed on a worker
// thread and tells the user in a dialog whether a newer version exists. It
// installs nothing: on Linux the package manager installs.
//
// A check ends within its bound (30 s unless told otherwise), whatever the
// feed's server does: past it the transfer is cancelled and the check
// fails. Its status says "Checking for updates…" while it runs, then "No
// update found", the offer or "Update check failed: " and a short sentence
// of why and what to do (the technical text in its detail, the dialog's
// details and the log), until dismissed (the status menu dismisses it when
// the model has news).
//
//   UpdaterManager updater(std::make_shared<ReleaseFeedChecker>(address), "0.1.0");
//   QObject::connect(&updater, &UpdaterManager::canCheckForUpdatesChanged, item, &QWidget::setEnabled);
//   updater.checkForUpdates();
//
// Lives on the GUI thread; every member is called there and every signal
// is emitted there. Destroying it (quitting) cancels a running check's
// transfer instead of waiting for the feed to answer.
#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/ui/update/ReleaseFeedChecker.h"

namespace velmorand::ui {

// The outcome of one check, as the user is told.
struct UpdateCheckOutcome {
    std::optional<UpdateCheckResult> result;  // absent when the check failed
    std::string error;                        // the failure, in a short sentence for a person
    std::string detail;                       // the failure's whole technical text
};

// What the status line says of the check the user started.
struct UpdateCheckStatus {
    QString text;  // empty: nothing to say
    bool failed = false;
    QString detail;  // a failure's technical text, for a tooltip
};

class UpdaterManager : public QObject {
    Q_OBJECT
public:
    // Shows the outcome; the default shows a dialog.
    using Presenter = std::function<void(const UpdateCheckOutcome&)>;

    static constexpr std::chrono::milliseconds kDefaultCheckBound{30'000};
    static constexpr const char* kCheckingText = "Checking for updates\u2026";

    UpdaterManager(std::shared_ptr<const ReleaseFeedChecker> checker, std::string currentVersion,
                   QObject* parent = nullptr, std::chrono::milliseconds checkBound = kDefaultCheckBound);
    ~UpdaterManager() override;

    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    const std::optional<QDateTime>& lastUpdateCheckDate() const { return lastUpdateCheckDate_; }
    void setPresenter(Presenter presenter) { presenter_ = std::move(presenter); }
    const UpdateCheckStatus& checkStatus() const { return checkStatus_; }
    // Forgets a finished check's outcome; a running check keeps its text.
    void dismissCheckStatus();

    // Starts a check unless one runs; the outcome is presented when it ends.
    void checkForUpdates();

    // The dialog texts of an outcome: title, then message (a failure's
    // technical text goes to the dialog's details).
    static std::pair<QString, QString> describe(const UpdateCheckOutcome& outcome);
    // The outcome of a check that failed with `error` (a ReleaseFeedError,
    // or anything else a check throws) for the feed at `feedAddress`.
    static UpdateCheckOutcome failed(const std::exception_ptr& error, const std::string& feedAddress);
    // The status line's text of an outcome.
    static UpdateCheckStatus statusOf(const UpdateCheckOutcome& outcome);

signals:
    void canCheckForUpdatesChanged(bool canCheck);
    void lastUpdateCheckDateChanged();
    void checkStatusChanged();

private:
    void finish(UpdateCheckOutcome outcome);
    void setCanCheck(bool canCheck);
    void setCheckStatus(UpdateCheckStatus status);

    std::shared_ptr<const ReleaseFeedChecker> checker_;
    std::string currentVersion_;
    std::chrono::milliseconds checkBound_;
    bool canCheckForUpdates_ = false;
    std::optional<QDateTime> lastUpdateCheckDate_;
    UpdateCheckStatus checkStatus_;
    Presenter presenter_;
    QTimer* deadline_ = nullptr;
    std::uint64_t checks_ = 0;  // the running check's number; its outcome must match
    std::jthread worker_;
};

}  // namespace velmorand::ui
