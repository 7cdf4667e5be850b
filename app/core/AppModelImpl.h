#pragma once

// The inside of AppModel, shared by the files that implement its parts.
// Everything here runs on the main queue; jobs posted to it hold the model
// weakly (std::weak_ptr<Impl>) so they never outlive it.

#include <deque>
#include <map>

#include "app/core/AppModel.h"
#include "app/core/AudioPlaybackDucker.h"
#include "app/core/CaptureSessionRecorder.h"
#include "app/core/HotkeyManager.h"

namespace app {

struct PasteRun;

enum class PasteResult {
    pasted,
    failed,
    unverified,
};

struct AppModel::Impl : std::enable_shared_from_this<AppModel::Impl> {
    using Rect = platform::desktop::Rect;
    using Point = platform::desktop::Point;
    using ProcessId = platform::desktop::ProcessId;

    explicit Impl(AppServices services);
    void initialise();
    void shutdown();

    // Posting with a weak hold on the model.
    MainQueue::TaskId post(std::function<void(Impl&)> job);
    MainQueue::TaskId postAfter(std::chrono::nanoseconds delay, std::function<void(Impl&)> job);
    std::function<void(std::function<void(Impl&)>)> poster();

    // Published state.
    void publish(AppModelProperty property);
    // `detail`: the technical text behind a failure the status tells in
    // short (for a tooltip); empty for every other status.
    void setStatus(std::string status, std::string detail = {});
    // "Ready", with the offline note while the model came from the cache.
    std::string readyStatus() const;
    void setIsRecording(bool value);
    void setIsTranscribing(bool value);
    void setCanRetry(bool value);
    void setTranscript(std::string value);
    void setAudioLevel(float value);

    // Settings and history.
    void readSettings();
    void writeBool(const char* key, bool value);
    void loadHistory();
    void saveHistory();
    void addToHistory(const std::string& text);
    std::chrono::system_clock::time_point wallNow() const;
    std::filesystem::path modelStorageURL() const;

    // Model setup and update.
    void setupModel();
    void updateModel();
    void offerUpdateIfAvailable(const std::string& recommended);
    std::function<void(double)> progressHandler(std::uint64_t downloadId);
    EngineLoadRequest loadRequest(const std::string& model, const std::filesystem::path& folder, bool update) const;

    // Dictation flow.
    void toggleRecording();
    void startRecording();
    void microphoneAnswered(std::uint64_t dictation, bool granted);
    void stopRecording();
    void cancelRecording();
    void settlePendingTail();
    void finishTail(std::uint64_t generation);
    void finalizeRecording(std::shared_ptr<SpeechEngine> engine, const zaziziroda::DecodingOptions& options,
                           std::optional<ProcessId> target, std::uint64_t dictation);
    void runTranscription(std::shared_ptr<SpeechEngine> engine, std::shared_ptr<const std::vector<float>> samples,
                          zaziziroda::DecodingOptions options, std::optional<ProcessId> target, bool isRetry,
                          std::uint64_t dictation);
    void beginTranscription();
    void endTranscription();
    bool ownsIndicator(std::uint64_t dictation) const;
    void completeTranscription(const std::string& rawText, std::optional<ProcessId> target, std::uint64_t dictation);
    void failTranscription(bool isRetry, std::uint64_t dictation);
    void retryTranscription();
    void teardownRecording();
    void beginDuckingFor(std::uint64_t dictation);
    void endDuckingIfBegun();
    void hidePanel();

    // Monitors and permissions.
    void startAudioMonitoring();
    void stopAudioMonitoring();
    void levelTick();
    void startMouseMonitoring();
    void stopMouseMonitoring();
    void refreshPermissions();
    void checkPermissions(std::function<void(Impl&)> then);
    void applyPermissions(platform::desktop::MicrophoneAuthorization microphone, bool trusted);
    void schedulePermissionPoll();
    void requestMicrophonePermission();

    // Caret and window geometry.
    std::optional<Rect> getCaretRect();
    static std::optional<Rect> caretRect(platform::desktop::Accessibility& accessibility);
    static platform::desktop::AccessibleElementRef findEditableDescendant(
        const platform::desktop::AccessibleElementRef& e, int depth);
    std::optional<Rect> getAppWindowFrame(ProcessId pid);
    std::optional<platform::desktop::Screen> screenContaining(Point point);
    std::optional<platform::desktop::Screen> screenForApp(ProcessId pid);
    void positionIndicatorAtCursor();
    void placeIndicator(const std::optional<Rect>& caret);

    // Paste.
    void paste(std::string text, std::optional<ProcessId> target, std::function<void(PasteResult)> done,
               std::function<void()> started = {});
    void startNextPaste();
    // At quit: the restore of the paste under way runs now if it is still
    // due (the process will not live to run it later).
    void restoreClipboardNow();
    void showPasteFailureNotification(const std::string& text);

    AppServices s;
    std::unique_ptr<HotkeyManager> hotkeys;
    CaptureSessionRecorder recorder;
    AudioPlaybackDucker ducker;
    IndicatorPanel* panel = nullptr;
    std::uint64_t indicatorPlacement = 0;  // the latest placement; hiding drops pending ones

    // Published.
    bool isRecording = false;
    bool isTranscribing = false;
    std::string transcript;
    std::string status = "Starting…";
    std::string statusDetail;
    bool canRetry = false;
    float audioLevel = 0;
    bool clickToConfirmEnabled = false;
    bool showDockIcon = false;
    bool playbackDuckingEnabled = true;
    bool silenceAutoConfirmEnabled = true;
    bool doubleTapEnabled = false;
    DoubleTapModifier doubleTapModifier = DoubleTapModifier::fn;
    PermissionStatus micPermission = PermissionStatus::unknown;
    bool accessibilityPermission = false;
    std::optional<std::string> currentModelName;
    std::optional<std::string> modelUpdateAvailable;
    bool isUpdatingModel = false;
    std::vector<TranscriptionRecord> transcriptionHistory;
    std::optional<std::string> settingsProblem;
    // False when an unreadable stored history could not be copied aside:
    // it is then never overwritten.
    bool historyReplaceable = true;

    // Engine.
    std::shared_ptr<SpeechEngine> engine;
    bool modelFromCache = false;  // loaded from the store: the hub could not be reached
    std::optional<zaziziroda::DecodingOptions> decodingOptions;
    std::uint64_t activeDownload = 0;  // id of the download whose progress may still show
    std::uint64_t nextDownloadId = 1;

    // The recording.
    std::uint64_t generation = 0;  // one per dictation
    std::optional<ProcessId> targetAppPID;
    std::optional<Rect> targetAppWindowFrame;
    bool duckingWanted = false;  // this recording mutes once its start sound has played
    bool duckingBegun = false;
    std::optional<MainQueue::TaskId> audioMonitorTask;
    std::optional<MainQueue::TaskId> silenceCountdownTask;
    bool speechDetected = false;
    bool mouseMonitorActive = false;
    static constexpr double kSilenceTimeout = 8.0;
    // The 150 ms tail of a confirmed dictation that has not ended yet.
    struct PendingTail {
        MainQueue::TaskId task;
        std::uint64_t generation;
        std::shared_ptr<SpeechEngine> engine;
        zaziziroda::DecodingOptions options;
        std::optional<ProcessId> target;
    };
    std::optional<PendingTail> pendingTail;

    // Kept for a retry, with the process it was meant for and its dictation.
    std::shared_ptr<const std::vector<float>> lastRecordedSamples;
    std::optional<ProcessId> lastRecordedTarget;
    std::uint64_t lastRecordedGeneration = 0;
    int transcriptionsRunning = 0;

    // Pastes run one at a time, each until its clipboard restore has run.
    struct PasteJob {
        std::string text;
        std::optional<ProcessId> target;
        std::function<void(PasteResult)> done;
        // Called once, when the paste keys have been sent, or when the paste
        // ends before (a target that never came to the front, say).
        std::function<void()> started;
    };
    std::deque<PasteJob> pasteQueue;
    bool pasting = false;
    std::shared_ptr<PasteRun> currentPaste;  // from its start until its restore has run

    std::map<ObserverId, std::function<void(AppModelProperty)>> observers;
    ObserverId nextObserverId = 1;
    std::optional<MainQueue::TaskId> permissionPollTask;
};

}  // namespace app
