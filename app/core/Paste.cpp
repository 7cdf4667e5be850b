// Delivering a finished text into the application that had the focus: the
// clipboard and a synthetic paste key stroke, checked through accessibility,
// retried at most once, with the user's clipboard written back afterwards.
//
// Every wait is a delayed post, never a blocking sleep. The clipboard's
// snapshot, the look at what it holds before the restore, and every look at
// the target's focused field run on the desktop queue: they wait for
// whichever client owns the clipboard, or for the target (up to the
// accessibility layer's time-out per call). Each step posts what it read
// back, and the decisions are taken on the main queue.

#include <atomic>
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
    noFocusedElement,
};

Verification verify(const std::string& text, const std::optional<std::string>& value) {
    if (!value) return Verification::unreadable;
    return containsCanonically(*value, trimWhitespace(text)) ? Verification::found : Verification::notFound;
}

using ElementRef = platform::desktop::AccessibleElementRef;

// Whether the focused element shows the text; read on the desktop queue.
auto checkFor(std::string text) {
    return [text = std::move(text)](const ElementRef& element) {
        return element ? verify(text, element->value()) : Verification::noFocusedElement;
    };
}

}  // namespace

// One paste from start to restore.
struct PasteRun {
    AppModel::Impl::PasteJob job;
    platform::desktop::PasteboardSnapshot snapshot;
    std::uint64_t expectedChangeCount = 0;  // the clipboard as we last left it
    std::optional<std::string> pasted;      // what we put on it
    std::optional<std::string> valueBefore;
    bool activationRequested = false;
    int polls = 0;
    // Taken by whichever runs the restore: its scheduled turn on the desktop
    // queue, or a quit that comes first.
    std::atomic<bool> restoreTaken{false};
};

namespace {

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

    // Runs `read` on the desktop queue and hands its answer to `then` on the
    // main queue.
    template <class Read, class Then>
    void onDesktop(Read read, Then then) {
        m.s.desktopQueue->async([read = std::move(read), then = std::move(then), postBack = m.poster()] {
            postBack([answer = read(), then](AppModel::Impl& model) {
                PasteSteps steps{model};
                then(steps, answer);
            });
        });
    }

    // `read` applied to the target's focused element (none without a
    // target, and then nothing needs asking).
    template <class Read, class Then>
    void readFocused(const Run& run, Read read, Then then) {
        if (!run->job.target) {
            then(*this, read(nullptr));
            return;
        }
        onDesktop([accessibility = &m.s.accessibility, pid = *run->job.target,
                   read = std::move(read)] { return read(accessibility->focusedElement(pid)); },
                  std::move(then));
    }

    bool pasteUsingCmdV(const Run& run) {
        std::string trimmed = trimWhitespace(run->job.text);
        if (trimmed.empty()) return true;
        run->pasted = trimmed + " ";
        // Only until the restore: clipboard histories are asked to leave it out.
        m.s.pasteboard.setTransientString(*run->pasted);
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
            m.currentPaste.reset();
            m.startNextPaste();
            return;
        }
        m.postAfter(kRestoreDelay, [run](AppModel::Impl& model) {
            auto* pasteboard = &model.s.pasteboard;
            model.s.desktopQueue->async([run, pasteboard, postBack = model.poster()] {
                restoreIfOurs(*pasteboard, *run);
                postBack([run](AppModel::Impl& later) {
                    if (later.currentPaste == run) later.currentPaste.reset();
                    later.startNextPaste();
                });
            });
        });
    }

    // Writes the snapshot back unless the restore was taken already, or the
    // clipboard holds something newer than our text.
    static void restoreIfOurs(platform::desktop::Pasteboard& pasteboard, PasteRun& run) {
        if (run.restoreTaken.exchange(true)) return;
        if (stillHoldsOurPaste(pasteboard, run)) pasteboard.restore(run.snapshot);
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
        readFocused(
            run,
            [](const ElementRef& element) { return element ? element->value() : std::optional<std::string>{}; },
            [run](PasteSteps& steps, const std::optional<std::string>& before) {
                run->valueBefore = before;
                steps.pasteFirst(run);
            });
    }

    void pasteFirst(const Run& run) {
        const bool posted = pasteUsingCmdV(run);
        tellStarted(run);
        if (!posted) {
            retry(run);
            return;
        }
        m.postAfter(kSettle, [run](AppModel::Impl& model) {
            PasteSteps{model}.readFocused(run, checkFor(run->job.text), [run](PasteSteps& steps, Verification v) {
                if (v == Verification::notFound) {
                    steps.retry(run);
                    return;
                }
                steps.finishWith(run, v);
            });
        });
    }

    void retry(const Run& run) {
        readFocused(run, [](const ElementRef& element) { return element; },
                    [run](PasteSteps& steps, const ElementRef& element) {
                        if (!element) {
                            steps.finish(run, PasteResult::failed, true);
                            return;
                        }
                        steps.m.postAfter(kBeforeRetry, [run, element](AppModel::Impl& model) {
                            PasteSteps{model}.retryUnlessLanded(run, element);
                        });
                    });
    }

    void retryUnlessLanded(const Run& run, const ElementRef& element) {
        // The first paste may land late; if the field changed since before
        // it, pasting again could insert the text twice.
        onDesktop(
            [element, before = run->valueBefore, text = run->job.text]() -> std::optional<Verification> {
                auto value = element->value();
                if (value == before) return std::nullopt;
                return verify(text, value);
            },
            [run](PasteSteps& steps, const std::optional<Verification>& landed) {
                if (landed) {
                    steps.finishWith(run, *landed);
                    return;
                }
                if (!steps.pasteUsingCmdV(run)) {
                    steps.finish(run, PasteResult::failed, true);
                    return;
                }
                steps.m.postAfter(kSettle, [run](AppModel::Impl& later) {
                    PasteSteps{later}.readFocused(run, checkFor(run->job.text),
                                                  [run](PasteSteps& next, Verification v) { next.finishWith(run, v); });
                });
            });
    }

    void finishWith(const Run& run, Verification v) {
        switch (v) {
            case Verification::found: finish(run, PasteResult::pasted, true); break;
            case Verification::notFound: finish(run, PasteResult::failed, true); break;
            case Verification::unreadable:
            case Verification::noFocusedElement: finish(run, PasteResult::unverified, true); break;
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
    currentPaste = run;
    PasteSteps{*this}.begin(run);
}

void AppModel::Impl::restoreClipboardNow() {
    const Run run = std::exchange(currentPaste, nullptr);
    // A paste that has not written the clipboard yet has nothing to give back.
    if (run && run->pasted) PasteSteps::restoreIfOurs(s.pasteboard, *run);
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
