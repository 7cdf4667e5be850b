#include <gtest/gtest.h>

#include <cmath>

#include "Fakes.h"
#include "app/core/HotkeyManager.h"

namespace app::testing {
namespace {

using namespace std::chrono_literals;

std::vector<float> speech(std::size_t n, float amplitude = 0.1f) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = amplitude * std::sin(float(i) * 0.3f);
    return s;
}
std::vector<float> silence(std::size_t n) { return std::vector<float>(n, 0.0f); }

class DictationFlow : public ::testing::Test {
protected:
    // Starts a recording and lets the recorder come up; the first buffer
    // after a start is dropped by the recorder, so one is spent here.
    void startRecording() {
        h.model->toggleRecording();
        h.settle();
        ASSERT_TRUE(h.model->isRecording());
        h.capture.feed(silence(160));
    }
    void confirmAndFinish() {
        h.model->toggleRecording();
        h.advance(150ms);
        h.advance(50ms);  // activation poll
        h.advance(150ms);  // settling pause before the check
    }
    Harness h;
};

TEST_F(DictationFlow, SpeechThenSilenceConfirmsEightSecondsAfterTheFirstQuietCheck) {
    h.ready();
    startRecording();
    EXPECT_EQ(h.model->status(), "Listening...");
    h.capture.feed(speech(8000));
    h.advance(50ms);  // loud check
    EXPECT_GT(h.model->audioLevel(), 0.5f);
    h.capture.feed(silence(8000));
    h.advance(50ms);  // first quiet check: the countdown starts now
    h.advance(8s - 10ms);
    EXPECT_TRUE(h.model->isRecording());
    h.advance(10ms);
    EXPECT_FALSE(h.model->isRecording());
    EXPECT_EQ(h.log.back(), "restore muted false");
    EXPECT_NE(std::find(h.log.begin(), h.log.end(), "confirm sound"), h.log.end());
    EXPECT_EQ(h.model->audioLevel(), 0.0f);
}

TEST_F(DictationFlow, ASoundDuringTheCountdownStartsItAgain) {
    h.ready();
    startRecording();
    h.capture.feed(speech(8000));
    h.advance(50ms);
    h.capture.feed(silence(8000));
    h.advance(50ms);  // countdown 1 starts
    h.advance(5s);
    h.capture.feed(speech(2000));  // a short word at +5 s
    h.advance(50ms);                // loud check cancels countdown 1
    h.capture.feed(silence(8000));
    h.advance(50ms);  // quiet check: countdown 2 starts
    h.advance(8s - 10ms);
    EXPECT_TRUE(h.model->isRecording()) << "countdown 1 would have fired long ago";
    h.advance(10ms);
    EXPECT_FALSE(h.model->isRecording());
}

TEST_F(DictationFlow, AutoConfirmSwitchedOffStartsNoCountdownButLetsARunningOneFire) {
    h.ready();
    startRecording();
    h.model->setSilenceAutoConfirmEnabled(false);
    h.capture.feed(speech(8000));
    h.advance(50ms);
    h.capture.feed(silence(8000));
    h.advance(20s);
    EXPECT_TRUE(h.model->isRecording()) << "no countdown once switched off";
    h.model->toggleRecording();
    h.advance(1s);

    h.model->setSilenceAutoConfirmEnabled(true);
    startRecording();
    h.capture.feed(speech(8000));
    h.advance(50ms);
    h.capture.feed(silence(8000));
    h.advance(50ms);  // the countdown starts
    h.model->setSilenceAutoConfirmEnabled(false);
    h.advance(8s - 10ms);
    EXPECT_TRUE(h.model->isRecording());
    h.advance(10ms);
    EXPECT_FALSE(h.model->isRecording()) << "the running countdown still confirms";
}

// A rise shows at once; afterwards each 50 ms tick keeps 0.85 of the level
// and takes 0.15 of the new one.
TEST_F(DictationFlow, TheLevelRisesAtOnceAndFallsByTheFactor085PerTick) {
    h.ready();
    startRecording();
    h.capture.feed(std::vector<float>(1600, 0.05f));  // RMS 0.05: level 0.5
    h.advance(50ms);
    ASSERT_FLOAT_EQ(h.model->audioLevel(), 0.5f);
    h.capture.feed(std::vector<float>(1600, 0.01f));  // level 0.1 from now on
    float expected = 0.5f;
    for (int tick = 0; tick < 6; ++tick) {
        h.advance(50ms);
        expected = 0.1f * 0.15f + expected * 0.85f;
        EXPECT_FLOAT_EQ(h.model->audioLevel(), expected) << "tick " << tick;
    }
    h.capture.feed(std::vector<float>(1600, 0.08f));
    h.advance(50ms);
    EXPECT_FLOAT_EQ(h.model->audioLevel(), 0.8f) << "a rise is not smoothed";
}

TEST_F(DictationFlow, SilenceAloneNeverConfirms) {
    h.ready();
    startRecording();
    for (int i = 0; i < 40; ++i) {
        h.capture.feed(silence(8000));
        h.advance(500ms);
    }
    EXPECT_TRUE(h.model->isRecording());
}

TEST_F(DictationFlow, CleanedTextIsPastedAndTheClipboardComesBackHalfASecondLater) {
    h.provider.defaultAnswers = {"<|en|>  Hello   world\nWaiting for speech..."};
    h.ready();
    h.pasteboard.items = {textItem("user text"), PasteboardItem{{{"image/png", {1, 2, 3}}}}};
    auto userClipboard = h.pasteboard.items;
    startRecording();
    h.capture.feed(speech(8000));
    h.model->toggleRecording();
    EXPECT_EQ(h.model->status(), "Listening...") << "the tail runs before transcription";
    h.advance(150ms);
    ASSERT_EQ(h.provider.engines.size(), 1u);
    ASSERT_EQ(h.provider.engines[0]->received.size(), 1u);
    EXPECT_EQ(h.provider.engines[0]->received[0].size(), 8000u);
    h.advance(50ms);   // activation poll
    h.advance(150ms);  // settle, then the check
    EXPECT_EQ(*h.focusedField->text, "Hello world ");
    EXPECT_EQ(h.pasteboard.text(), "Hello world ");
    EXPECT_TRUE(h.pasteboard.transient) << "clipboard histories are asked to leave the paste's text out";
    EXPECT_EQ(h.model->status(), "Ready");
    EXPECT_EQ(h.model->transcript(), "Hello world");
    ASSERT_EQ(h.model->transcriptionHistory().size(), 1u);
    EXPECT_EQ(h.model->transcriptionHistory()[0].text, "Hello world");
    h.advance(490ms);
    EXPECT_EQ(h.pasteboard.text(), "Hello world ");
    h.advance(10ms);
    EXPECT_EQ(h.pasteboard.items, userClipboard);
    EXPECT_FALSE(h.pasteboard.transient);
    h.model->copyToClipboard("copied from the history");
    EXPECT_FALSE(h.pasteboard.transient) << "a copy the user asks for is theirs to keep";
    EXPECT_EQ(h.pasteKeys.posted, 1);
    EXPECT_FALSE(h.panel.visible);
}

TEST_F(DictationFlow, ThePasteStartsBeforeTheHistoryTellsItsViews) {
    // A view of the history may take its time over the news, and saving a
    // long history takes a while: the keys are sent by then, also after a
    // target's activation poll.
    for (const bool withTarget : {false, true}) {
        Harness fresh;
        if (!withTarget) fresh.window.frontmost.reset();
        fresh.ready();
        std::vector<std::string> order;
        fresh.pasteKeys.onPaste = [&] { order.push_back("paste keys"); };
        fresh.model->addObserver([&](AppModelProperty property) {
            if (property == AppModelProperty::transcriptionHistory) {
                order.push_back("history, " + std::to_string(fresh.window.activations.size()) + " activations");
            }
        });
        fresh.model->toggleRecording();
        fresh.settle();
        fresh.model->toggleRecording();
        fresh.advance(150ms);
        fresh.advance(200ms);
        const std::vector<std::string> expected{"paste keys",
                                                "history, " + std::to_string(withTarget ? 1 : 0) + " activations"};
        EXPECT_EQ(order, expected) << (withTarget ? "with a target" : "without a target");
        EXPECT_EQ(fresh.model->transcriptionHistory().size(), 1u);
    }
}

TEST_F(DictationFlow, MutingFollowsTheSoundsInOrder) {
    h.ready();
    startRecording();
    confirmAndFinish();
    std::vector<std::string> expected = {"start sound",   "read output",           "mute",
                                         "confirm sound", "restore volume 26214", "restore muted false"};
    EXPECT_EQ(h.log, expected);
    EXPECT_FALSE(h.output.muted);
}

TEST_F(DictationFlow, EmptyTextAfterCleaningIsNoSpeech) {
    h.provider.defaultAnswers = {"<|en|><|transcribe|> Waiting for speech... "};
    h.ready();
    startRecording();
    confirmAndFinish();
    EXPECT_EQ(h.model->status(), "No speech");
    EXPECT_EQ(h.pasteKeys.posted, 0);
    EXPECT_TRUE(h.model->transcriptionHistory().empty());
    EXPECT_FALSE(h.panel.visible);
}

TEST_F(DictationFlow, AFailedTranscriptionOffersARetryThatPastes) {
    h.provider.defaultAnswers = {"throw:engine broke", "throw:again", "Hello world"};
    h.ready();
    startRecording();
    h.capture.feed(speech(4000));
    h.model->toggleRecording();
    h.advance(150ms);
    EXPECT_EQ(h.model->status(), "Transcription failed (Retry available)");
    EXPECT_TRUE(h.model->canRetry());
    EXPECT_TRUE(h.panel.visible);
    EXPECT_FALSE(h.panel.ignoresMouse);

    h.model->retryTranscription();
    h.settle();
    EXPECT_EQ(h.model->status(), "Retry failed (Try again)");

    h.model->retryTranscription();
    EXPECT_EQ(h.model->status(), "Retrying...");
    h.settle();
    h.advance(200ms);
    EXPECT_EQ(*h.focusedField->text, "Hello world ");
    EXPECT_EQ(h.model->status(), "Ready");
    auto& received = h.provider.engines[0]->received;
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[2], received[0]) << "the retry transcribes the kept samples";
    h.model->retryTranscription();
    EXPECT_EQ(h.model->status(), "No recording to retry");
}

TEST_F(DictationFlow, ToggleBeforeTheModelIsReadyDoesNothing) {
    h.make();  // setup posted, not run
    h.model->toggleRecording();
    h.settle();
    // The setup has run by now; the early toggle must have left no trace.
    EXPECT_FALSE(h.model->isRecording());
    EXPECT_TRUE(h.log.empty());
    EXPECT_EQ(h.capture.starts, 0);
}

TEST_F(DictationFlow, EscapeAndARecorderFailureBothReleaseEscapeAndReturn) {
    h.ready();
    startRecording();
    EXPECT_TRUE(h.hotKeys.isRegistered(HotkeyManager::kEscapeId));
    EXPECT_TRUE(h.hotKeys.isRegistered(HotkeyManager::kReturnId));
    h.hotKeys.press(53, 0);
    EXPECT_EQ(h.model->status(), "Cancelled");
    EXPECT_EQ(h.log.back(), "cancel sound");
    EXPECT_FALSE(h.hotKeys.isRegistered(HotkeyManager::kEscapeId));
    EXPECT_FALSE(h.hotKeys.isRegistered(HotkeyManager::kReturnId));
    EXPECT_FALSE(h.capture.running());

    h.capture.failure = AudioCaptureSourceError::Case::noAudioDevice;
    h.model->toggleRecording();
    h.settle();
    EXPECT_EQ(h.model->status(), "Failed: noAudioDevice");
    EXPECT_FALSE(h.model->isRecording());
    EXPECT_FALSE(h.hotKeys.isRegistered(HotkeyManager::kEscapeId));
    EXPECT_FALSE(h.hotKeys.isRegistered(HotkeyManager::kReturnId));
    EXPECT_FALSE(h.panel.visible);
    EXPECT_FALSE(h.output.muted);
}

// The state said "granted" but the request before the recording is refused:
// the recording is taken down as a cancel would, without its sound.
TEST_F(DictationFlow, AMicrophoneRefusedAtTheStartTearsTheRecordingDown) {
    h.ready();
    h.microphone.requestAnswer = false;
    h.model->toggleRecording();
    h.settle();
    EXPECT_EQ(h.model->status(), "Mic permission denied");
    EXPECT_FALSE(h.model->isRecording());
    EXPECT_EQ(h.capture.starts, 0);
    EXPECT_FALSE(h.hotKeys.isRegistered(HotkeyManager::kEscapeId));
    EXPECT_FALSE(h.hotKeys.isRegistered(HotkeyManager::kReturnId));
    EXPECT_FALSE(h.panel.visible);
    EXPECT_FALSE(h.output.muted);
    EXPECT_EQ(h.model->audioLevel(), 0.0f);
    EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "cancel sound"), 0);
    h.advance(1s);
    EXPECT_TRUE(h.provider.engines[0]->received.empty()) << "nothing is transcribed";
}

// The clipboard snapshot of a paste waits for whichever client owns the
// clipboard, up to a minute; a dictation started meanwhile asks for the
// microphone and starts its recorder without waiting for it.
TEST_F(DictationFlow, ARecordingStartsWhileAnEarlierPastesClipboardSnapshotStillWaits) {
    h.ready();
    startRecording();
    h.holdDesktop = true;
    h.model->toggleRecording();
    h.advance(150ms);  // the tail; the transcription's paste asks for the snapshot
    ASSERT_EQ(h.desktopQueue->jobs.size(), 1u);
    EXPECT_EQ(h.model->transcript(), "Hello world");
    h.model->toggleRecording();
    h.settle();
    EXPECT_EQ(h.model->status(), "Listening...");
    EXPECT_EQ(h.microphone.requests, 2);
    EXPECT_TRUE(h.capture.running()) << "the recorder started behind the snapshot";
    EXPECT_EQ(h.capture.starts, 2);
    EXPECT_EQ(h.pasteKeys.posted, 0);

    // The clipboard answers: the first paste goes on during the recording.
    h.holdDesktop = false;
    h.advance(250ms);  // activation poll, settling pause
    EXPECT_EQ(*h.focusedField->text, "Hello world ");
    EXPECT_TRUE(h.model->isRecording());
    EXPECT_TRUE(h.capture.running());
}

TEST_F(DictationFlow, ReturnConfirmsAndIsReleasedAfterwards) {
    h.ready();
    startRecording();
    h.hotKeys.press(36, 0);
    EXPECT_FALSE(h.model->isRecording());
    EXPECT_FALSE(h.hotKeys.isRegistered(HotkeyManager::kReturnId));
}

TEST_F(DictationFlow, AToggleInsideTheTailKeepsBothDictationsApart) {
    h.ready();
    startRecording();
    h.capture.feed(speech(4000));
    h.model->toggleRecording();  // confirm: the tail begins
    h.advance(50ms);
    h.model->toggleRecording();  // a new dictation inside the tail
    h.settle();
    ASSERT_TRUE(h.model->isRecording());
    auto& received = h.provider.engines[0]->received;
    ASSERT_EQ(received.size(), 1u) << "the first dictation ends with its own samples";
    EXPECT_EQ(received[0].size(), 4000u);
    h.advance(200ms);  // past the old tail's due time
    EXPECT_TRUE(h.capture.running()) << "the old tail must not stop the new capture";
    EXPECT_TRUE(h.model->isRecording());
}

// An earlier dictation's transcription that ends while the next one records
// leaves that recording's indicator and status alone, whether it succeeds or
// fails; the next one's own end hides the indicator as usual.
TEST_F(DictationFlow, AnEarlierTranscriptionEndingDuringTheNextRecordingLeavesItAlone) {
    for (const char* answer : {"First", "throw:engine broke"}) {
        SCOPED_TRACE(answer);
        Harness x;
        x.provider.defaultAnswers = {answer, "Second"};
        x.ready();
        x.holdTranscriptions = true;
        x.model->toggleRecording();
        x.settle();
        x.model->toggleRecording();
        x.advance(150ms);  // the first one waits for the engine
        x.model->toggleRecording();
        x.settle();
        ASSERT_TRUE(x.model->isRecording());
        const Point origin = x.panel.origin;
        x.window.mouse = {700, 500};  // where a failed transcription would move it

        x.holdTranscriptions = false;
        x.advance(1s);  // the first one ends (and pastes, or fails)
        EXPECT_TRUE(x.model->isRecording());
        EXPECT_TRUE(x.panel.visible);
        EXPECT_TRUE(x.panel.ignoresMouse);
        EXPECT_EQ(x.panel.origin, origin);
        EXPECT_EQ(x.model->status(), "Listening...");
        EXPECT_FALSE(x.model->isTranscribing());

        x.model->toggleRecording();
        x.advance(1s);
        EXPECT_FALSE(x.panel.visible);
        EXPECT_EQ(x.model->status(), "Ready");
        EXPECT_FALSE(x.model->canRetry()) << "the earlier samples were replaced";
    }
}

TEST_F(DictationFlow, MutingBegunIsEndedEvenWhenTheSettingWasSwitchedOff) {
    h.ready();
    startRecording();
    EXPECT_TRUE(h.output.muted);
    h.model->setPlaybackDuckingEnabled(false);
    confirmAndFinish();
    EXPECT_FALSE(h.output.muted);
}

TEST_F(DictationFlow, MutingInForceIsRestoredWhenTheModelGoes) {
    h.ready();
    startRecording();
    EXPECT_TRUE(h.output.muted);
    h.model.reset();
    EXPECT_FALSE(h.output.muted);
    EXPECT_EQ(h.log.back(), "restore muted false");
}

TEST_F(DictationFlow, AnUnreadableOutputIsNotMuted) {
    h.output.readable = false;
    h.output.muted = true;  // the user had muted it
    h.ready();
    startRecording();
    confirmAndFinish();
    EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "mute"), 0);
    EXPECT_EQ(std::count(h.log.begin(), h.log.end(), "unmute"), 0);
    EXPECT_TRUE(h.output.muted);
}

TEST_F(DictationFlow, WithdrawnPermissionStillLetsTheToggleStop) {
    h.ready();
    startRecording();
    h.accessibility.trusted = false;
    h.advance(2s);  // the permission poll notices
    EXPECT_FALSE(h.model->allPermissionsGranted());
    h.model->toggleRecording();
    EXPECT_FALSE(h.model->isRecording());
    h.model->toggleRecording();
    EXPECT_FALSE(h.model->isRecording()) << "starting stays gated";
}

TEST_F(DictationFlow, OverlappingPastesKeepTheUsersClipboardAndTheirOwnTargets) {
    constexpr ProcessId kOther = 5000;
    auto otherField = std::make_shared<FakeElement>();
    otherField->text = std::string("");
    h.accessibility.appFocus[kOther] = otherField;
    h.window.running.insert(kOther);
    h.provider.defaultAnswers = {"First", "Second"};
    h.pasteKeys.onPaste = [&] {
        auto field = h.window.frontmost == kOther ? otherField : h.focusedField;
        *field->text += h.pasteboard.text();
    };
    h.ready();
    h.pasteboard.items = {textItem("user text")};
    h.holdTranscriptions = true;

    startRecording();
    h.model->toggleRecording();
    h.advance(150ms);
    h.window.frontmost = kOther;  // the user moved to another window
    startRecording();
    h.model->toggleRecording();
    h.advance(150ms);
    h.holdTranscriptions = false;
    h.settle();  // both transcriptions finish together
    h.advance(3s);

    EXPECT_EQ(*h.focusedField->text, "First ");
    EXPECT_EQ(*otherField->text, "Second ");
    EXPECT_EQ(h.pasteboard.text(), "user text");
}

TEST_F(DictationFlow, ALatePasteIsNotPastedTwice) {
    h.ready();
    // The first paste lands only 200 ms later, after the check has looked.
    h.pasteKeys.onPaste = [&] {
        std::string text = h.pasteboard.text();
        h.queue.postAfter(200ms, [&, text] { *h.focusedField->text += text; });
    };
    startRecording();
    confirmAndFinish();
    h.advance(1s);
    EXPECT_EQ(h.pasteKeys.posted, 1);
    EXPECT_EQ(*h.focusedField->text, "Hello world ");
    EXPECT_EQ(h.model->status(), "Ready");
}

TEST_F(DictationFlow, APasteThatNeverLandsIsRetriedOnceThenNotified) {
    h.pasteLands = false;
    h.provider.defaultAnswers = {std::string(101, 'a')};
    h.ready();
    startRecording();
    confirmAndFinish();
    h.advance(1s);
    EXPECT_EQ(h.pasteKeys.posted, 2);
    EXPECT_EQ(h.model->status(), "Paste may have failed");
    ASSERT_EQ(h.notifier.posted.size(), 1u);
    const auto& n = h.notifier.posted[0];
    EXPECT_EQ(n.title, "Paste may have failed");
    EXPECT_EQ(n.categoryIdentifier, "PASTE_FAILED");
    EXPECT_EQ(n.body, std::string(100, 'a') + "...");
    EXPECT_EQ(n.copyText, std::string(101, 'a'));
}

TEST_F(DictationFlow, UntrustedPasteTouchesNothingAndPrompts) {
    h.ready();
    h.pasteboard.items = {textItem("user text")};
    startRecording();
    h.model->toggleRecording();
    h.accessibility.trusted = false;
    h.advance(150ms);
    h.advance(1s);
    EXPECT_EQ(h.accessibility.prompts, 1);
    EXPECT_EQ(h.pasteKeys.posted, 0);
    EXPECT_EQ(h.pasteboard.count, 0u);
    EXPECT_EQ(h.model->status(), "Paste may have failed");
}

TEST_F(DictationFlow, TargetThatQuitOrWontComeForwardFailsWithoutKeys) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> arrange;
        std::size_t expectedPolls;
    };
    std::vector<Case> cases = {
        {"quit", [](Harness& x) { x.window.running.clear(); }, 0},
        {"never frontmost", [](Harness& x) { x.window.activateImmediately = false; }, 10},
        {"activation refused",
         [](Harness& x) {
             x.window.activationAnswer = false;
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness x;
        x.ready();
        x.pasteboard.items = {textItem("user text")};
        x.model->toggleRecording();
        x.settle();
        x.model->toggleRecording();
        x.window.frontmost = 1;  // focus went elsewhere meanwhile
        c.arrange(x);
        x.advance(150ms);
        if (c.expectedPolls > 0) {
            x.advance(c.expectedPolls * 50ms - 10ms);
            EXPECT_EQ(x.model->status(), "Transcribing...") << "still polling";
            x.advance(10ms);
        }
        EXPECT_EQ(x.model->status(), "Paste may have failed");
        EXPECT_EQ(x.pasteKeys.posted, 0);
        x.advance(500ms);
        EXPECT_EQ(x.pasteboard.text(), "user text");
    }
}

// The keys were posted but whether the text arrived cannot be read: the
// dictation ends as pasted ("Ready", no notification, no second paste, the
// samples released) and the clipboard comes back.
TEST_F(DictationFlow, EveryPasteThatCannotBeCheckedEndsUnverified) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> arrange;
    };
    const Case cases[] = {
        {"no target process", [](Harness& x) { x.window.frontmost.reset(); }},
        {"a field whose text cannot be read", [](Harness& x) { x.focusedField->text.reset(); }},
        // A password field gives its text out to no one, which reads the same.
        {"a password field",
         [](Harness& x) {
             auto password = std::make_shared<FakeElement>();
             x.accessibility.appFocus[Harness::kTarget] = password;
         }},
        {"no focused element after the first paste",
         [](Harness& x) { x.pasteKeys.onPaste = [&x] { x.accessibility.appFocus.clear(); }; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness x;
        x.ready();
        x.pasteboard.items = {textItem("user text")};
        c.arrange(x);
        x.model->toggleRecording();
        x.settle();
        x.model->toggleRecording();
        x.advance(1s);
        EXPECT_EQ(x.model->status(), "Ready");
        EXPECT_EQ(x.pasteKeys.posted, 1);
        EXPECT_TRUE(x.notifier.posted.empty());
        EXPECT_EQ(x.pasteboard.text(), "user text");
        x.model->retryTranscription();
        EXPECT_EQ(x.model->status(), "No recording to retry");
    }
}

TEST_F(DictationFlow, AClickInsideTheTargetWindowConfirms) {
    h.settings.values[kClickToConfirmKey] = true;
    h.ready();
    startRecording();
    h.mouse.click({50, 50});  // outside the frame at (100, 100, 800, 600)
    h.settle();
    EXPECT_TRUE(h.model->isRecording());
    h.mouse.click({900, 100});  // the maximum edge is outside
    h.settle();
    EXPECT_TRUE(h.model->isRecording());
    h.mouse.click({100, 100});
    h.settle();
    EXPECT_FALSE(h.model->isRecording());
    EXPECT_FALSE(h.mouse.handler) << "the monitor ends with the recording";
}

TEST_F(DictationFlow, IndicatorGoesRightOfTheCaretOrStaysOnScreenAtTheMouse) {
    auto caretField = std::make_shared<FakeElement>();
    caretField->range = TextRange{3, 4};
    h.accessibility.systemFocus = caretField;
    h.ready();

    // Zero-height caret at index 7: the character before it is used.
    caretField->bounds[{6, 1}] = Rect{200, 300, 9, 18};
    startRecording();
    EXPECT_EQ(h.panel.origin, (Point{217, 300}));
    EXPECT_TRUE(h.panel.visible);
    h.hotKeys.press(53, 0);

    // No caret at all: the mouse near the bottom-right corner, clamped.
    caretField->bounds.clear();
    h.window.mouse = {1915, 1079};
    startRecording();
    EXPECT_EQ(h.panel.origin, (Point{1920 - 35, 1080 - 26}));
}

TEST_F(DictationFlow, StatusTextsOfAWholeDictation) {
    h.ready();
    h.statuses.clear();
    startRecording();
    confirmAndFinish();
    std::vector<std::string> expected = {"Listening...", "Transcribing...", "Ready"};
    EXPECT_EQ(h.statuses, expected);
}

}  // namespace
}  // namespace app::testing

namespace app::testing {
namespace {

using namespace std::chrono_literals;

// Records and confirms a dictation with `clipboard` on the clipboard.
void dictateOver(Harness& h, const std::string& clipboard) {
    h.ready();
    h.pasteboard.items = {textItem(clipboard)};
    h.model->toggleRecording();
    h.settle();
    h.model->toggleRecording();
}

// What the clipboard holds half a second after a paste decides the restore:
// our own text, whoever offers it now, goes; anything newer stays. A
// clipboard manager takes the clipboard over after every change, offering
// the same content.
TEST(PasteRestore, OurTextComesBackWhoeverOffersItAndNewerContentStays) {
    struct Case {
        const char* name;
        std::function<void(FakePasteboard&)> afterPaste;
        std::string expected;
        int restores;
    };
    const auto managerTakesOver = [](FakePasteboard& p) { ++p.count; };
    const auto userCopies = [](FakePasteboard& p) { p.setString("copied by the user"); };
    const Case cases[] = {
        {"nobody touched it", [](FakePasteboard&) {}, "old clipboard", 1},
        {"a clipboard manager took it over", managerTakesOver, "old clipboard", 1},
        {"taken over twice", [&](FakePasteboard& p) { managerTakesOver(p); managerTakesOver(p); }, "old clipboard", 1},
        {"the user copied", userCopies, "copied by the user", 0},
        {"the user copied, then the manager took it",
         [&](FakePasteboard& p) {
             userCopies(p);
             managerTakesOver(p);
         },
         "copied by the user", 0},
        {"the user copied the same words without the blank", [](FakePasteboard& p) { p.setString("Hello world"); },
         "Hello world", 0},
    };
    for (const auto& c : cases) {
        Harness h;
        dictateOver(h, "old clipboard");
        h.advance(350ms);  // tail, activation poll, settling pause: pasted
        ASSERT_EQ(h.model->status(), "Ready") << c.name;
        ASSERT_EQ(h.pasteboard.text(), "Hello world ") << c.name;
        c.afterPaste(h.pasteboard);
        h.advance(1s);
        EXPECT_EQ(h.pasteboard.text(), c.expected) << c.name;
        EXPECT_EQ(h.pasteboard.restores, c.restores) << c.name;
    }
}

// A quit (the model goes) while the restore is still due runs it at once:
// the process would not live to run it. Newer content stays, a paste that
// has not written the clipboard yet has nothing to give back, and a restore
// that ran already does not run twice.
TEST(PasteRestore, AQuitRunsTheRestoreThatIsStillDue) {
    struct Case {
        const char* name;
        std::chrono::milliseconds quitAfter;  // after the confirmation
        std::string onClipboardThen;          // what the quit finds
        std::function<void(FakePasteboard&)> meanwhile;
        int restores;
    };
    const Case cases[] = {
        {"before the paste wrote the clipboard", 170ms, "old clipboard", nullptr, 0},
        {"while the paste is checked", 250ms, "Hello world ", nullptr, 1},
        {"with the restore due", 350ms, "Hello world ", nullptr, 1},
        {"the user copied since", 350ms, "copied by the user",
         [](FakePasteboard& p) { p.setString("copied by the user"); }, 0},
        {"after the restore", 1000ms, "old clipboard", nullptr, 1},
    };
    for (const auto& c : cases) {
        Harness h;
        dictateOver(h, "old clipboard");
        h.advance(c.quitAfter);
        if (c.meanwhile) c.meanwhile(h.pasteboard);
        ASSERT_EQ(h.pasteboard.text(), c.onClipboardThen) << c.name;
        h.model.reset();
        h.settle();  // desktop work still queued finds the model gone
        EXPECT_EQ(h.pasteboard.text(), c.meanwhile ? c.onClipboardThen : "old clipboard") << c.name;
        EXPECT_EQ(h.pasteboard.restores, c.restores) << c.name;
    }
}

}  // namespace
}  // namespace app::testing

namespace app::testing {
namespace {

using namespace std::chrono_literals;

// The same dictation with the engine and the output on real threads of their
// own, posting back to the main queue.
TEST(RealThreads, ADictationPostsBackFromTheEngineThread) {
    Harness h;
    auto services = h.services();
    services.transcriptionQueue = nullptr;
    services.modelQueue = nullptr;
    services.outputQueue = nullptr;
    services.desktopQueue = nullptr;
    services.microphoneQueue = nullptr;
    h.model = std::make_unique<AppModel>(services);
    auto waitFor = [&](auto condition) {
        for (int i = 0; i < 500 && !condition(); ++i) h.queue.waitAndRun(10ms);
        return condition();
    };
    // The permissions come back from the microphone thread.
    ASSERT_TRUE(waitFor([&] { return h.model->status() == "Ready" && h.model->allPermissionsGranted(); }));
    h.model->toggleRecording();
    h.queue.runDue();
    ASSERT_TRUE(h.model->isRecording());
    h.model->toggleRecording();
    h.queue.advance(150ms);
    ASSERT_TRUE(waitFor([&] { return h.model->transcript() == "Hello world"; }));
    // The clipboard snapshot comes back from the desktop thread; then the
    // activation poll and the settling pause pass on the virtual clock.
    ASSERT_TRUE(waitFor([&] {
        h.queue.advance(10ms);
        return h.model->status() != "Transcribing...";
    }));
    EXPECT_EQ(*h.focusedField->text, "Hello world ");
    EXPECT_EQ(h.model->status(), "Ready");
    h.model.reset();
    EXPECT_FALSE(h.output.muted);
}

}  // namespace
}  // namespace app::testing

namespace app::testing {
namespace {

// The caret is searched for below the focused element, at most six levels
// down; a text that offers only a marker selection stops the search with no
// caret. Without a caret the indicator goes to the mouse.
TEST(CaretSearch, DepthLimitAndMarkerOnlyText) {
    struct Case {
        const char* name;
        int depth;
        bool markerOnly;
        bool caretFound;
    };
    const Case cases[] = {
        {"six levels down", 6, false, true},
        {"seven levels down", 7, false, false},
        {"marker selection only", 2, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto field = std::make_shared<FakeElement>();
        if (c.markerOnly) {
            field->markerOnly = true;
        } else {
            field->range = TextRange{5, 0};
            field->bounds[{5, 0}] = Rect{300, 400, 2, 20};
        }
        std::shared_ptr<FakeElement> top = field;
        for (int i = 0; i < c.depth; ++i) {
            auto group = std::make_shared<FakeElement>();
            group->kids = {std::make_shared<FakeElement>(), top};  // the first child is a dead end
            top = group;
        }
        h.accessibility.systemFocus = top;
        h.window.mouse = {700, 500};
        h.ready();
        h.model->toggleRecording();
        h.settle();
        EXPECT_EQ(h.panel.origin, c.caretFound ? (Point{310, 400}) : (Point{700, 500}));
    }
}

TEST(Permissions, MicrophoneAnswersMapOntoThePermissionState) {
    struct Case {
        MicrophoneAuthorization system;
        PermissionStatus model;
    };
    const Case cases[] = {
        {MicrophoneAuthorization::notDetermined, PermissionStatus::notDetermined},
        {MicrophoneAuthorization::restricted, PermissionStatus::denied},
        {MicrophoneAuthorization::denied, PermissionStatus::denied},
        {MicrophoneAuthorization::authorized, PermissionStatus::granted},
        {MicrophoneAuthorization::unknown, PermissionStatus::unknown},
        {MicrophoneAuthorization::noSoundServer, PermissionStatus::noSoundServer},
    };
    Harness h;
    h.microphone.authorization = MicrophoneAuthorization::denied;
    h.ready();
    h.model->toggleRecording();
    h.settle();
    EXPECT_FALSE(h.model->isRecording()) << "no dictation without the microphone";
    for (const auto& c : cases) {
        h.microphone.authorization = c.system;
        h.advance(std::chrono::seconds(2));  // picked up by the poll
        EXPECT_EQ(h.model->micPermission(), c.model);
    }
    h.model->requestMicrophonePermission();
    h.settle();
    EXPECT_EQ(h.microphone.requests, 1);
}

}  // namespace
}  // namespace app::testing
