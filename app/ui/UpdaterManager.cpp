#include "app/ui/UpdaterManager.h"

#include <QMessageBox>
#include <QMetaObject>

namespace velmorand::ui {

namespace {

void showDialog(const UpdateCheckOutcome& outcome) {
    const auto [title, message] = UpdaterManager::describe(outcome);
    QMessageBox box(outcome.result ? QMessageBox::Information : QMessageBox::Warning, title, message,
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

UpdaterManager::UpdaterManager(std::shared_ptr<const ReleaseFeedChecker> checker, std::string currentVersion,
                               QObject* parent)
    : QObject(parent), checker_(std::move(checker)), currentVersion_(std::move(currentVersion)),
      presenter_(showDialog) {
    // The updater starts ready: a check is possible whenever none runs.
    setCanCheck(checker_ != nullptr);
}

UpdaterManager::~UpdaterManager() {
    // Ends the transfer now; the queued outcome is dropped with this object.
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
}

void UpdaterManager::checkForUpdates() {
    if (!canCheckForUpdates_) return;
    setCanCheck(false);
    if (worker_.joinable()) worker_.join();
    worker_ = std::jthread([this, checker = checker_, version = currentVersion_](std::stop_token stop) {
        UpdateCheckOutcome outcome;
        try {
            outcome.result = checker->check(version, stop);
        } catch (const std::exception& error) {
            outcome.error = error.what();
        }
        if (stop.stop_requested()) return;  // quitting: nobody waits for it
        // The destructor joins this thread before the object goes, so the
        // queued call always finds it; it runs only once the loop gets to it.
        QMetaObject::invokeMethod(this, [this, outcome = std::move(outcome)] { finish(outcome); },
                                  Qt::QueuedConnection);
    });
}

void UpdaterManager::finish(UpdateCheckOutcome outcome) {
    lastUpdateCheckDate_ = QDateTime::currentDateTimeUtc();
    emit lastUpdateCheckDateChanged();
    setCanCheck(true);
    if (presenter_) presenter_(outcome);
}

void UpdaterManager::setCanCheck(bool canCheck) {
    canCheckForUpdates_ = canCheck;
    emit canCheckForUpdatesChanged(canCheck);
}

std::pair<QString, QString> UpdaterManager::describe(const UpdateCheckOutcome& outcome) {
    if (!outcome.result) {
        return {QStringLiteral("Update Check Failed"), QString::fromStdString(outcome.error)};
    }
    const UpdateCheckResult& result = *outcome.result;
    if (!result.newer) {
        return {QStringLiteral("You're up to date!"),
                QStringLiteral("Velmorand %1 is currently the newest version available.")
                    .arg(QString::fromStdString(result.currentVersion))};
    }
    QString message = QStringLiteral("Velmorand %1 is available; you have %2. Install it with your system's "
                                     "package manager.")
                          .arg(QString::fromStdString(result.newer->version),
                               QString::fromStdString(result.currentVersion));
    if (!result.newer->notes.empty()) message += "\n\n" + QString::fromStdString(result.newer->notes);
    if (!result.newer->url.empty()) message += "\n\n" + QString::fromStdString(result.newer->url);
    return {QStringLiteral("A new version of Velmorand is available!"), message};
}

}  // namespace velmorand::ui
