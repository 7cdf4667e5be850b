/*
 * Runs one bounded update check at a time on a std::jthread and reports its outcome back on the
 * GUI thread. checkForUpdates blocks further checks, numbers the new check, shows the checking
 * text and starts the single-shot deadline timer. The worker then either posts its outcome through
 * a queued call or, once stopped, posts nothing. Whichever comes first, that posted outcome or the
 * timer, calls finish. finish records the date, sets the status, allows checks again and hands the
 * outcome to the presenter. The check number and canCheckForUpdates_ together make a late outcome
 * from an earlier check drop without effect.
 */
#include "app/ui/UpdaterManager.h"

#include <QMessageBox>
#include <QMetaObject>

#include "app/core/FailureText.h"
#include "app/ui/ViewStyle.h"
#include "platform/base/Logger.h"

namespace velmorand::ui {

namespace {

const platform::Logger kLog("com.harmelund.velmorand", "Updates");

// The default presenter. A success is an information box and a failure a warning, with the
// technical text as details only when there is some; plain text keeps the message from being read
// as rich text.
void showDialog(const UpdateCheckOutcome& outcome) {
    const auto [title, message] = UpdaterManager::describe(outcome);
    QMessageBox box(outcome.result ? QMessageBox::Information : QMessageBox::Warning, title,
                    style::keepUrlsWhole(message), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    if (!outcome.result && !outcome.detail.empty()) {
        box.setDetailedText(style::keepUrlsWhole(QString::fromStdString(outcome.detail)));
    }
    style::fitAlert(box);
    box.exec();
}

// Whole seconds read as seconds, anything else as milliseconds: 30000 gives "30 seconds", 1000
// gives "1 second", 1500 gives "1500 ms".
QString boundText(std::chrono::milliseconds bound) {
    if (bound.count() % 1000 != 0) return QStringLiteral("%1 ms").arg(bound.count());
    const long long seconds = bound.count() / 1000;
    return QStringLiteral("%1 %2").arg(seconds).arg(seconds == 1 ? QStringLiteral("second") : QStringLiteral("seconds"));
}

}  // namespace

UpdaterManager::UpdaterManager(std::shared_ptr<const ReleaseFeedChecker> checker, std::string currentVersion,
                               QObject* parent, std::chrono::milliseconds checkBound)
    : QObject(parent), checker_(std::move(checker)), currentVersion_(std::move(currentVersion)),
      checkBound_(checkBound), presenter_(showDialog), deadline_(new QTimer(this)) {
    deadline_->setSingleShot(true);
    // With the default bound the technical text reads "The release feed did not answer within 30
    // seconds.". After this finish, canCheckForUpdates_ is true again, so a late outcome from the
    // stopped worker is refused even if it was posted.
    connect(deadline_, &QTimer::timeout, this, [this] {
        // The transfer ends now; the worker then posts nothing.
        worker_.request_stop();
        app::Failure failure;
        failure.kind = app::FailureKind::timedOut;
        failure.server = app::serverOf(checker_->feedAddress());
        failure.technical = "The release feed did not answer within " + boundText(checkBound_).toStdString() + ".";
        finish({std::nullopt, app::failureSentence(failure, app::FailureSubject::updateFeed), failure.technical});
    });
    // The updater starts ready: a check is possible whenever none runs.
    setCanCheck(checker_ != nullptr);
}

UpdaterManager::~UpdaterManager() {
    // Ends the transfer now; the queued outcome is dropped with this object.
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
}

void UpdaterManager::checkForUpdates() {
    // Returns while a check runs. It also returns for good when the manager was built with a null
    // checker, since the constructor then leaves checks disallowed.
    if (!canCheckForUpdates_) return;
    setCanCheck(false);
    // A check cut off by its bound was cancelled: its thread ends promptly.
    if (worker_.joinable()) worker_.join();
    // Numbers the check so that an outcome posted by check 3 is ignored once check 4 has started.
    const std::uint64_t check = ++checks_;
    setCheckStatus({QString::fromUtf8(kCheckingText), false, {}});
    deadline_->start(checkBound_);
    // The thread works on its own copies of the checker pointer and the version string, not on the
    // members.
    worker_ = std::jthread([this, check, checker = checker_, version = currentVersion_](std::stop_token stop) {
        UpdateCheckOutcome outcome;
        try {
            outcome.result = checker->check(version, stop);
        } catch (...) {
            outcome = failed(std::current_exception(), checker->feedAddress());
        }
        if (stop.stop_requested()) return;  // quitting or past the bound: nobody waits for it
        // The destructor joins this thread before the object goes, so the
        // queued call always finds it; it runs only once the loop gets to it,
        // and not when the bound ended this check first.
        QMetaObject::invokeMethod(
            this,
            [this, check, outcome = std::move(outcome)] {
                // Both tests are needed. The number rejects an older check's outcome, and the flag
                // rejects one arriving after the timer already finished this check.
                if (check == checks_ && !canCheckForUpdates_) finish(outcome);
            },
            Qt::QueuedConnection);
    });
}

// Starts from the generic classification and takes the server from the feed address when the error
// names none. Rethrowing lets a ReleaseFeedError refine the kind; its other codes, and every other
// exception, keep the classification.
UpdateCheckOutcome UpdaterManager::failed(const std::exception_ptr& error, const std::string& feedAddress) {
    app::Failure failure = app::classifyFailure(error);
    if (failure.server.empty()) failure.server = app::serverOf(feedAddress);
    try {
        std::rethrow_exception(error);
    } catch (const ReleaseFeedError& e) {
        // The feed's own cases; an unreachable feed is told by its cause.
        if (e.code() == ReleaseFeedError::Code::badStatus) {
            failure.kind = app::FailureKind::httpStatus;
            failure.httpStatus = e.status();
        } else if (e.code() == ReleaseFeedError::Code::malformed) {
            failure.kind = app::FailureKind::badAnswer;
        }
    } catch (...) {
    }
    return {std::nullopt, app::failureSentence(failure, app::FailureSubject::updateFeed), failure.technical};
}

// The status and the enabled state are updated before the presenter runs, because the default
// presenter blocks in a modal dialog.
void UpdaterManager::finish(UpdateCheckOutcome outcome) {
    deadline_->stop();
    if (!outcome.result) kLog.error("The update check failed: " + outcome.detail);
    lastUpdateCheckDate_ = QDateTime::currentDateTimeUtc();
    emit lastUpdateCheckDateChanged();
    setCheckStatus(statusOf(outcome));
    setCanCheck(true);
    if (presenter_) presenter_(outcome);
}

void UpdaterManager::dismissCheckStatus() {
    // While a check runs the flag is false, so a model status change cannot erase the checking
    // text.
    if (!canCheckForUpdates_ || checkStatus_.text.isEmpty()) return;  // running, or nothing to forget
    setCheckStatus({});
}

void UpdaterManager::setCheckStatus(UpdateCheckStatus status) {
    checkStatus_ = std::move(status);
    emit checkStatusChanged();
}

// A failure gets failed set and its detail for the tooltip. A found version "0.2.0" reads
// "Velmorand 0.2.0 is available".
UpdateCheckStatus UpdaterManager::statusOf(const UpdateCheckOutcome& outcome) {
    if (!outcome.result) {
        return {QStringLiteral("Update check failed: ") + QString::fromStdString(outcome.error), true,
                QString::fromStdString(outcome.detail)};
    }
    if (!outcome.result->newer) return {QStringLiteral("No update found"), false, {}};
    return {QStringLiteral("Velmorand %1 is available").arg(QString::fromStdString(outcome.result->newer->version)),
            false, {}};
}

// Emits on every call, even when the value is unchanged.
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
        return {QStringLiteral("No update found"),
                QStringLiteral("Velmorand %1 is currently the newest version available.")
                    .arg(QString::fromStdString(result.currentVersion))};
    }
    QString message = QStringLiteral("Velmorand %1 is available; you have %2. Install it with your system's "
                                     "package manager.")
                          .arg(QString::fromStdString(result.newer->version),
                               QString::fromStdString(result.currentVersion));
    // Release notes and the link are each added after a blank line, and only when not empty.
    if (!result.newer->notes.empty()) message += "\n\n" + QString::fromStdString(result.newer->notes);
    if (!result.newer->url.empty()) message += "\n\n" + QString::fromStdString(result.newer->url);
    return {QStringLiteral("A new version of Velmorand is available!"), message};
}

}  // namespace velmorand::ui
