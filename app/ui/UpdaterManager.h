#pragma once
// Update checks: whether a user-initiated check may start now, when the last
// one ran, and the check itself, which reads the release feed on a worker
// thread and tells the user in a dialog whether a newer version exists. It
// installs nothing: on Linux the package manager installs.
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
    std::string error;                        // the failure's description
};

class UpdaterManager : public QObject {
    Q_OBJECT
public:
    // Shows the outcome; the default shows a dialog.
    using Presenter = std::function<void(const UpdateCheckOutcome&)>;

    UpdaterManager(std::shared_ptr<const ReleaseFeedChecker> checker, std::string currentVersion,
                   QObject* parent = nullptr);
    ~UpdaterManager() override;

    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    const std::optional<QDateTime>& lastUpdateCheckDate() const { return lastUpdateCheckDate_; }
    void setPresenter(Presenter presenter) { presenter_ = std::move(presenter); }

    // Starts a check unless one runs; the outcome is presented when it ends.
    void checkForUpdates();

    // The dialog texts of an outcome: title, then message.
    static std::pair<QString, QString> describe(const UpdateCheckOutcome& outcome);

signals:
    void canCheckForUpdatesChanged(bool canCheck);
    void lastUpdateCheckDateChanged();

private:
    void finish(UpdateCheckOutcome outcome);
    void setCanCheck(bool canCheck);

    std::shared_ptr<const ReleaseFeedChecker> checker_;
    std::string currentVersion_;
    bool canCheckForUpdates_ = false;
    std::optional<QDateTime> lastUpdateCheckDate_;
    Presenter presenter_;
    std::jthread worker_;
};

}  // namespace velmorand::ui
