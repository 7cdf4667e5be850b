// Delivering a finished text into the application that had the focus: the
// clipboard and a synthetic paste key stroke, checked through accessibility,
// retried at most once, with the user's clipboard written back afterwards.
//
// Every wait is a delayed post, never a blocking sleep, and the clipboard's
// snapshot and the look at what it holds before the restore run on the
// desktop queue: both wait for whichever client owns the clipboard.

#include <iostream>
#include <utility>

#include "ZazizirOda/core/Uuid.h"
#include "app/core/AppModelImpl.h"
#include "app/core/TextRules.h"

namespace app {
namespace {

using namespace std::chrono_literals;
constexpr auto kActivationPoll = 50ms;
constexpr int kActivationPolls = 10;
constexpr auto kSettle = 150ms;
constexpr auto kBeforeRetry = 100ms;
constexpr auto kRestoreDelay = 500ms;
constexpr std::size_t kNotificationBodyLength = 100;

enum class Verification {
    found,
    notFound,
    unreadable,
};

Verification verify(const std::string& text, const platform::desktop::AccessibleElementRef& element) {
    auto value = element->value();
    if (!value) return Verification::unreadable;
    return containsCanonically(*value, trimWhitespace(text)) ? Verification::found : Verification::notFound;
}

// One paste from start to restore.
struct PasteRun {
    AppModel::Impl::PasteJob job;
    platform::desktop::PasteboardSnapshot snapshot;
    std::uint64_t expectedChangeCount = 0;  // the clipboard as we last left it
    std::optional<std::string> pasted;      // what we put on it
    std::optional<std::string> valueBefore;
    bool activationRequested = false;
    int polls = 0;
};

using Run = std::shared_ptr<PasteRun>;

}  // namespace

void AppModel::Impl::paste(std::string text, std::optional<ProcessId> target, std::function<void(PasteResult)> done,
                           std::function<void()> started) {
    // One paste at a time: a second one must not snapshot the first one's text.
    pasteQueue.push_back({std::move(text), target, std::move(done), std::move(started)});
    if (!pasting) startNextPaste();
}

namespace {

struct PasteSteps {
    AppModel::Impl& m;

    platform::desktop::AccessibleElementRef focusedElement(const Run& run) {
        if (!run->job.target) return nullptr;
        return m.s.accessibility.focusedElement(*run->job.target);
    }

    bool pasteUsingCmdV(const Run& run) {
        std::string trimmed = trimWhitespace(run->job.text);
        if (trimmed.empty()) return true;
        run->pasted = trimmed + " ";
        m.s.pasteboard.setString(*run->pasted);
        run->expectedChangeCount = m.s.pasteboard.changeCount();
        return m.s.pasteKeys.postPaste();
    }

    static void tellStarted(const Run& run) {
        if (auto started = std::exchange(run->job.started, nullptr)) started();
    }

    void finish(const Run& run, PasteResult result, bool restore) {
        tellStarted(run);
        if (run->job.done) run->job.done(result);
        if (!restore) {
            m.startNextPaste();
            return;
        }
        m.postAfter(kRestoreDelay, [run](AppModel::Impl& model) {
            auto* pasteboard = &model.s.pasteboard;
            model.s.desktopQueue->async([run, pasteboard, postBack = model.poster()] {
                if (stillHoldsOurPaste(*pasteboard, *run)) pasteboard->restore(run->snapshot);
                postBack([](AppModel::Impl& later) { later.startNextPaste(); });
            });
        });
    }

    // Whether the clipboard still holds what we pasted, whoever owns it now
    // (a clipboard manager takes it over after every change): then the
    // snapshot goes back. Newer content is the user's and stays.
    static bool stillHoldsOurPaste(platform::desktop::Pasteboard& pasteboard, const PasteRun& run) {
        const std::uint64_t count = pasteboard.changeCount();
        if (count == run.expectedChangeCount) return true;
        if (!run.pasted) return false;
        return pasteboard.plainText() == run.pasted && pasteboard.changeCount() == count;
    }

    void begin(const Run& run) {
        if (!m.s.accessibility.isTrusted()) {
            m.s.accessibility.isTrustedWithPrompt();
            finish(run, PasteResult::failed, false);
            return;
        }
        auto* pasteboard = &m.s.pasteboard;
        m.s.desktopQueue->async([run, pasteboard, postBack = m.poster()] {
            run->snapshot = pasteboard->snapshot();
            run->expectedChangeCount = pasteboard->changeCount();
            postBack([run](AppModel::Impl& model) { PasteSteps{model}.activate(run); });
        });
    }

    void activate(const Run& run) {
        if (!run->job.target) {
            firstAttempt(run);
            return;
        }
        platform::desktop::ProcessId pid = *run->job.target;
        if (!m.s.windowSystem.isProcessRunning(pid)) {
            finish(run, PasteResult::failed, true);
            return;
        }
        run->activationRequested = m.s.windowSystem.activateProcess(pid);
        poll(run);
    }

    void poll(const Run& run) {
        m.postAfter(kActivationPoll, [run](AppModel::Impl& model) {
            PasteSteps steps{model};
            ++run->polls;
            bool front = model.s.windowSystem.frontmostProcess() == run->job.target;
            if (front || run->polls >= kActivationPolls) {
                if (!front || !run->activationRequested) {
                    steps.finish(run, PasteResult::failed, true);
                } else {
                    steps.firstAttempt(run);
                }
                return;
            }
            steps.poll(run);
        });
    }

    void firstAttempt(const Run& run) {
        if (auto element = focusedElement(run)) run->valueBefore = element->value();
        const bool posted = pasteUsingCmdV(run);
        tellStarted(run);
        if (!posted) {
            retry(run);
            return;
        }
        m.postAfter(kSettle, [run](AppModel::Impl& model) {
            PasteSteps steps{model};
            auto element = steps.focusedElement(run);
            if (!element) {
                steps.finish(run, PasteResult::unverified, true);
                return;
            }
            switch (verify(run->job.text, element)) {
                case Verification::found: steps.finish(run, PasteResult::pasted, true); break;
                case Verification::unreadable: steps.finish(run, PasteResult::unverified, true); break;
                case Verification::notFound: steps.retry(run); break;
            }
        });
    }

    void retry(const Run& run) {
        auto element = focusedElement(run);
        if (!element) {
            finish(run, PasteResult::failed, true);
            return;
        }
        m.postAfter(kBeforeRetry, [run, element](AppModel::Impl& model) {
            PasteSteps steps{model};
            // The first paste may land late; if the field changed since before
            // it, pasting again could insert the text twice.
            if (element->value() != run->valueBefore) {
                steps.finishWith(run, verify(run->job.text, element));
                return;
            }
            if (!steps.pasteUsingCmdV(run)) {
                steps.finish(run, PasteResult::failed, true);
                return;
            }
            model.postAfter(kSettle, [run](AppModel::Impl& later) {
                PasteSteps next{later};
                auto focused = next.focusedElement(run);
                if (!focused) {
                    next.finish(run, PasteResult::unverified, true);
                    return;
                }
                next.finishWith(run, verify(run->job.text, focused));
            });
        });
    }

    void finishWith(const Run& run, Verification v) {
        switch (v) {
            case Verification::found: finish(run, PasteResult::pasted, true); break;
            case Verification::notFound: finish(run, PasteResult::failed, true); break;
            case Verification::unreadable: finish(run, PasteResult::unverified, true); break;
        }
    }
};

}  // namespace

void AppModel::Impl::startNextPaste() {
    if (pasteQueue.empty()) {
        pasting = false;
        return;
    }
    pasting = true;
    auto run = std::make_shared<PasteRun>();
    run->job = std::move(pasteQueue.front());
    pasteQueue.pop_front();
    PasteSteps{*this}.begin(run);
}

void AppModel::Impl::showPasteFailureNotification(const std::string& text) {
    bool truncated = false;
    std::string body = graphemePrefix(text, kNotificationBodyLength, &truncated);
    if (truncated) body += "...";
    platform::desktop::Notification notification;
    notification.identifier = zaziziroda::Uuid::random().uuidString();
    notification.categoryIdentifier = "PASTE_FAILED";
    notification.title = "Paste may have failed";
    notification.body = body;
    notification.copyText = text;
    notification.playDefaultSound = true;
    s.notifier.post(notification, [](const std::string& error) {
        std::cerr << "Failed to show notification: " << error << "\n";
    });
}

}  // namespace app
