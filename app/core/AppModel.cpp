/*
 * Holds the model's state in Impl, which the public AppModel forwards to. Impl lives in a
 * shared_ptr, so posted jobs and store or hotkey callbacks capture a weak_ptr and do nothing once
 * it is gone. Each setter assigns a field and then publishes the property to every observer;
 * setters for settings also write the store. Construction fills default services and calls
 * initialise, which reads settings, wires the hotkeys, posts the model setup and loads the
 * history. Destruction calls shutdown, which unhooks callbacks, cancels pending tasks and releases
 * the clipboard, audio and hotkeys.
 */
#include "app/core/AppModel.h"

#include <ctime>
#include <iostream>

#include "ZazizirOda/core/Uuid.h"
#include "app/core/AppModelImpl.h"
#include "app/core/TextRules.h"
#include "platform/base/Logger.h"
#include "platform/base/RegularFile.h"
#include "platform/base/UserFolders.h"

namespace app {
namespace {

// Gives each missing queue its own new serial queue and a missing wall clock system_clock::now, so
// Impl can call every service without null checks. Services are taken by value, so the caller's
// copy is unchanged.
AppServices withDefaults(AppServices services) {
    if (!services.transcriptionQueue) services.transcriptionQueue = makeSerialQueue();
    if (!services.modelQueue) services.modelQueue = makeSerialQueue();
    if (!services.outputQueue) services.outputQueue = makeSerialQueue();
    if (!services.desktopQueue) services.desktopQueue = makeSerialQueue();
    if (!services.microphoneQueue) services.microphoneQueue = makeSerialQueue();
    if (!services.wallClock) services.wallClock = [] { return std::chrono::system_clock::now(); };
    return services;
}

// The same wall-clock moment `days` calendar days earlier in the local
// calendar (so a change of daylight-saving time keeps the clock time).
std::chrono::system_clock::time_point daysBefore(std::chrono::system_clock::time_point t, int days) {
    auto seconds = std::chrono::system_clock::to_time_t(t);
    // The difference between t and its whole-second time_t, added back at the end so the result
    // keeps t's sub-second part.
    auto fraction = t - std::chrono::system_clock::from_time_t(seconds);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    // The day may go to zero or below, and mktime normalises it: the 31st minus 30 days is the
    // 1st, and the 3rd minus 30 is carried back into the month before.
    tm.tm_mday -= days;
    // With -1, mktime decides daylight-saving time for the earlier date itself; keeping today's
    // flag would shift the result by an hour across a change.
    tm.tm_isdst = -1;
    std::time_t earlier = std::mktime(&tm);
    return std::chrono::system_clock::from_time_t(earlier) + fraction;
}

}  // namespace

// recorder, ducker and panel read members of s, so they rely on s being constructed first, which
// holds only while s is declared before them in Impl.
AppModel::Impl::Impl(AppServices services)
    : s(withDefaults(std::move(services))),
      recorder(s.captureSource),
      ducker(s.outputVolume, s.outputQueue),
      panel(s.indicatorPanel) {}

// Runs job on the main queue with the live Impl, or not at all if it has been destroyed by then;
// the weak_ptr neither keeps Impl alive nor dangles. The returned id lets shutdown cancel it.
MainQueue::TaskId AppModel::Impl::post(std::function<void(Impl&)> job) {
    std::weak_ptr<Impl> weak = weak_from_this();
    return s.mainQueue.post([weak, job = std::move(job)] {
        if (auto self = weak.lock()) job(*self);
    });
}

MainQueue::TaskId AppModel::Impl::postAfter(std::chrono::nanoseconds delay, std::function<void(Impl&)> job) {
    std::weak_ptr<Impl> weak = weak_from_this();
    return s.mainQueue.postAfter(delay, [weak, job = std::move(job)] {
        if (auto self = weak.lock()) job(*self);
    });
}

// Because the loop walks a copy, a handler removed by an earlier handler still gets this
// notification, and one added during it does not.
void AppModel::Impl::publish(AppModelProperty property) {
    // Copied: a handler may add or remove observers.
    auto handlers = observers;
    for (auto& [id, handler] : handlers) handler(property);
}

std::string AppModel::Impl::readyStatus() const { return modelFromCache ? kReadyFromCache : "Ready"; }

// Status and detail change under one notification, so a view that reads both never sees a new
// status with the old detail.
void AppModel::Impl::setStatus(std::string value, std::string detail) {
    status = std::move(value);
    statusDetail = std::move(detail);
    publish(AppModelProperty::status);
}
void AppModel::Impl::setIsRecording(bool value) {
    isRecording = value;
    publish(AppModelProperty::isRecording);
}
void AppModel::Impl::setIsTranscribing(bool value) {
    isTranscribing = value;
    publish(AppModelProperty::isTranscribing);
}
void AppModel::Impl::setCanRetry(bool value) {
    canRetry = value;
    publish(AppModelProperty::canRetry);
}
void AppModel::Impl::setTranscript(std::string value) {
    transcript = std::move(value);
    publish(AppModelProperty::transcript);
}
void AppModel::Impl::setAudioLevel(float value) {
    audioLevel = value;
    publish(AppModelProperty::audioLevel);
}

void AppModel::Impl::initialise() {
    // Must come first: the task bar and the double-tap setup below read showDockIcon,
    // doubleTapEnabled and doubleTapModifier.
    readSettings();
    // The store answers on its writer's thread; the model reads the answer
    // on the main queue (after registering, so no change falls between).
    s.settings.onSaveProblemChanged([queue = &s.mainQueue, weak = weak_from_this()] {
        queue->post([weak] {
            if (auto self = weak.lock()) {
                self->settingsProblem = self->s.settings.saveProblem();
                self->publish(AppModelProperty::settingsProblem);
            }
        });
    });
    settingsProblem = s.settings.saveProblem();
    s.taskBar.setShown(showDockIcon);
    // Each callback below captures only a weak reference, so the manager's callbacks cannot keep
    // the model alive or call into it after it is gone.
    hotkeys = std::make_unique<HotkeyManager>(s.mainQueue, s.settings, s.hotKeys, s.modifierMonitor);
    std::weak_ptr<Impl> weak = weak_from_this();
    hotkeys->onToggle = [weak] {
        if (auto self = weak.lock()) self->toggleRecording();
    };
    hotkeys->onHotkeyChanged = [weak] {
        if (auto self = weak.lock()) self->publish(AppModelProperty::toggleHotkey);
    };
    // Same steps as setDoubleTapEnabled, applied to the stored settings.
    if (doubleTapEnabled) {
        hotkeys->currentDoubleTapModifier = doubleTapModifier;
        hotkeys->startDoubleTapMonitoring();
    } else {
        hotkeys->currentDoubleTapModifier.reset();
        hotkeys->stopDoubleTapMonitoring();
    }
    hotkeys->onConfirm = [weak] {
        // A confirm while not recording is ignored.
        if (auto self = weak.lock(); self && self->isRecording) self->stopRecording();
    };
    hotkeys->onCancel = [weak] {
        if (auto self = weak.lock()) self->cancelRecording();
    };
    hotkeys->isRecordingProvider = [weak] {
        auto self = weak.lock();
        return self && self->isRecording;
    };
    // Posted rather than run here, so the model setup runs on the main queue after initialise, and
    // the constructor, have returned.
    post([](Impl& self) { self.setupModel(); });
    if (panel) {
        panel->setIgnoresMouseEvents(true);
        panel->orderOut();
    }
    refreshPermissions();
    schedulePermissionPoll();
    loadHistory();
}

void AppModel::Impl::shutdown() {
    // Cleared first, so the store's writer thread no longer posts answers for a model that is
    // going away.
    s.settings.onSaveProblemChanged({});
    if (permissionPollTask) s.mainQueue.cancel(*permissionPollTask);
    if (pendingTail) s.mainQueue.cancel(pendingTail->task);
    // The user's clipboard comes back before the process ends.
    restoreClipboardNow();
    stopAudioMonitoring();
    stopMouseMonitoring();
    recorder.stopRecording();
    // A muted output must not outlive the process.
    ducker.close();
    hotkeys.reset();
}

// Settings.

void AppModel::Impl::readSettings() {
    auto& store = s.settings;
    // Key missing or not a boolean gives false, as boolValue answers it.
    clickToConfirmEnabled = store.boolValue(kClickToConfirmKey);
    showDockIcon = store.boolValue(kShowDockIconKey);
    // storedBool tells a missing key apart from false, so ducking and auto-confirm stay on until
    // the user turns them off.
    playbackDuckingEnabled = store.storedBool(kPlaybackDuckingKey).value_or(true);
    silenceAutoConfirmEnabled = store.storedBool(kAutoConfirmOnSilenceKey).value_or(true);
    // The older key is read only when the new one has never been stored.
    if (auto stored = store.storedBool(kDoubleTapEnabledKey)) {
        doubleTapEnabled = *stored;
    } else {
        doubleTapEnabled = store.boolValue(kOlderDoubleTapKey);
    }
    // fn is also kept when the stored raw value names no known modifier.
    doubleTapModifier = DoubleTapModifier::fn;
    if (auto raw = store.storedString(kDoubleTapModifierKey))
        doubleTapModifier = doubleTapModifierFromRawValue(*raw).value_or(DoubleTapModifier::fn);
}

void AppModel::Impl::writeBool(const char* key, bool value) { s.settings.setValue(key, value); }

// History.

std::chrono::system_clock::time_point AppModel::Impl::wallNow() const { return s.wallClock(); }

std::filesystem::path AppModel::Impl::modelStorageURL() const {
    if (!s.modelStorage.empty()) return s.modelStorage;
    // Never a shared folder: with no data folder there is no model store.
    const auto data = platform::userFolders().data;
    // With a data folder D the result is D/velmorand/Models; with none, the empty path is passed
    // on unchanged.
    return data.empty() ? data : data / "velmorand" / "Models";
}

void AppModel::Impl::loadHistory() {
    // storedText is asked only when the store has no value it can answer.
    auto stored = s.settings.value(kHistoryKey);
    // An entry the store cannot answer as a value (bad base64, an array, an
    // object of another shape) is still there, and still the user's.
    auto storedText = stored ? std::nullopt : s.settings.storedText(kHistoryKey);
    if (!stored && !storedText) return;  // no history yet
    std::string text;
    // Only data bytes are decoded; on success they replace the history. On failure, text still
    // holds the bytes so they can be kept aside below.
    if (auto* data = stored ? std::get_if<platform::desktop::SettingsData>(&*stored) : nullptr) {
        text.assign(data->bytes.begin(), data->bytes.end());
        if (auto history = decodeHistory(text)) {
            transcriptionHistory = std::move(*history);
            publish(AppModelProperty::transcriptionHistory);
            return;
        }
    } else if (auto* string = stored ? std::get_if<std::string>(&*stored) : nullptr) {
        text = *string;
    } else {
        // Reached when the value has some other type, or when there was no value and only stored
        // text.
        text = storedText ? *storedText : s.settings.storedText(kHistoryKey).value_or("");
    }
    // The history cannot be read and the next entry would replace it: keep
    // what the user had in a file of its own first, and replace nothing
    // when that copy cannot be made.
    const platform::Logger log("com.harmelund.velmorand", "History");
    // historyReplaceable set to false makes saveHistory do nothing for the rest of the run, so the
    // undecodable entry is never overwritten.
    if (modelStorageURL().empty()) {
        historyReplaceable = false;
        log.error("Stored history cannot be decoded, and there is no data folder to keep it aside in; it is left "
                  "as it is and new entries are not saved");
        return;
    }
    // The backup sits beside the Models folder, named by whole seconds since the epoch, so a clock
    // of 12345 s gives history-backup-12345.json.
    auto backup = modelStorageURL().parent_path() /
                  ("history-backup-" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                           wallNow().time_since_epoch())
                                                           .count()) +
                   ".json");
    // After a successful copy historyReplaceable stays as it was, so the next new entry may
    // overwrite the undecodable one.
    try {
        platform::replaceFileAtomically(backup, text);
        log.error("Stored history cannot be decoded; kept as " + backup.string());
    } catch (const std::exception& e) {
        historyReplaceable = false;
        log.error("Stored history cannot be decoded, and cannot be kept aside (" + std::string(e.what()) +
                  "); it is left as it is and new entries are not saved");
    }
}

void AppModel::Impl::saveHistory() {
    if (!historyReplaceable) return;
    // A long history takes tens of milliseconds to encode: the store does it
    // on its writer's queue, from a copy taken now (a few milliseconds for
    // megabytes of text), and only for the latest of a burst of saves.
    auto snapshot = std::make_shared<const std::vector<TranscriptionRecord>>(transcriptionHistory);
    s.settings.setData(kHistoryKey, [snapshot] {
        const std::string json = encodeHistory(*snapshot);
        return platform::desktop::SettingsData{std::vector<std::uint8_t>(json.begin(), json.end())};
    });
}

// Text that trims to nothing adds no entry. The newest entry goes to the front, then every entry
// older than the same clock time 30 local days ago is dropped: at 09:00 on the 31st of a 31-day
// month, the cutoff is 09:00 on the 1st.
void AppModel::Impl::addToHistory(const std::string& text) {
    std::string trimmed = trimWhitespace(text);
    if (trimmed.empty()) return;
    auto now = wallNow();
    transcriptionHistory.insert(transcriptionHistory.begin(),
                                TranscriptionRecord{zaziziroda::Uuid::random().uuidString(), trimmed, now});
    auto cutoff = daysBefore(now, 30);
    std::erase_if(transcriptionHistory, [&](const TranscriptionRecord& r) { return r.timestamp < cutoff; });
    publish(AppModelProperty::transcriptionHistory);
    // Saves after publishing, and only when historyReplaceable allows it.
    saveHistory();
}

// Public face.

AppModel::AppModel(AppServices services) : impl_(std::make_shared<Impl>(std::move(services))) {
    // Called only after make_shared has returned, because initialise uses weak_from_this, which
    // needs impl_ to own Impl already.
    impl_->initialise();
}

// Releases hotkeys, audio, the clipboard and the settings callback before impl_ is released.
AppModel::~AppModel() { impl_->shutdown(); }

bool AppModel::isRecording() const { return impl_->isRecording; }
bool AppModel::isTranscribing() const { return impl_->isTranscribing; }
const std::string& AppModel::transcript() const { return impl_->transcript; }
const std::string& AppModel::status() const { return impl_->status; }
const std::string& AppModel::statusDetail() const { return impl_->statusDetail; }
const std::optional<std::string>& AppModel::settingsProblem() const { return impl_->settingsProblem; }
bool AppModel::canRetry() const { return impl_->canRetry; }
float AppModel::audioLevel() const { return impl_->audioLevel; }
PermissionStatus AppModel::micPermission() const { return impl_->micPermission; }
bool AppModel::accessibilityPermission() const { return impl_->accessibilityPermission; }
const std::optional<std::string>& AppModel::currentModelName() const { return impl_->currentModelName; }
const std::optional<std::string>& AppModel::modelUpdateAvailable() const { return impl_->modelUpdateAvailable; }
bool AppModel::isUpdatingModel() const { return impl_->isUpdatingModel; }
const std::vector<TranscriptionRecord>& AppModel::transcriptionHistory() const { return impl_->transcriptionHistory; }
bool AppModel::allPermissionsGranted() const {
    // noSoundServer, unknown and notDetermined all count as not granted.
    return impl_->micPermission == PermissionStatus::granted && impl_->accessibilityPermission;
}
bool AppModel::isEngineLoaded() const { return impl_->engine != nullptr; }
bool AppModel::isModelFromCache() const { return impl_->modelFromCache; }

bool AppModel::clickToConfirmEnabled() const { return impl_->clickToConfirmEnabled; }
// Each setter assigns, notifies observers, then writes the store, even when the value is
// unchanged.
void AppModel::setClickToConfirmEnabled(bool enabled) {
    impl_->clickToConfirmEnabled = enabled;
    impl_->publish(AppModelProperty::clickToConfirmEnabled);
    impl_->writeBool(kClickToConfirmKey, enabled);
}
bool AppModel::showDockIcon() const { return impl_->showDockIcon; }
void AppModel::setShowDockIcon(bool shown) {
    impl_->showDockIcon = shown;
    impl_->publish(AppModelProperty::showDockIcon);
    impl_->writeBool(kShowDockIconKey, shown);
    impl_->s.taskBar.setShown(shown);
}
bool AppModel::playbackDuckingEnabled() const { return impl_->playbackDuckingEnabled; }
void AppModel::setPlaybackDuckingEnabled(bool enabled) {
    impl_->playbackDuckingEnabled = enabled;
    impl_->publish(AppModelProperty::playbackDuckingEnabled);
    impl_->writeBool(kPlaybackDuckingKey, enabled);
}
bool AppModel::silenceAutoConfirmEnabled() const { return impl_->silenceAutoConfirmEnabled; }
void AppModel::setSilenceAutoConfirmEnabled(bool enabled) {
    impl_->silenceAutoConfirmEnabled = enabled;
    impl_->publish(AppModelProperty::silenceAutoConfirmEnabled);
    impl_->writeBool(kAutoConfirmOnSilenceKey, enabled);
}
bool AppModel::doubleTapEnabled() const { return impl_->doubleTapEnabled; }
void AppModel::setDoubleTapEnabled(bool enabled) {
    impl_->doubleTapEnabled = enabled;
    impl_->publish(AppModelProperty::doubleTapEnabled);
    impl_->writeBool(kDoubleTapEnabledKey, enabled);
    // hotkeys is made in initialise and reset only by shutdown, so it is set for the whole life of
    // an AppModel.
    auto& hk = *impl_->hotkeys;
    if (enabled) {
        hk.currentDoubleTapModifier = impl_->doubleTapModifier;
        hk.startDoubleTapMonitoring();
    } else {
        hk.currentDoubleTapModifier.reset();
        hk.stopDoubleTapMonitoring();
    }
}
DoubleTapModifier AppModel::doubleTapModifier() const { return impl_->doubleTapModifier; }
void AppModel::setDoubleTapModifier(DoubleTapModifier modifier) {
    impl_->doubleTapModifier = modifier;
    impl_->publish(AppModelProperty::doubleTapModifier);
    impl_->s.settings.setValue(kDoubleTapModifierKey, std::string(rawValue(modifier)));
    // The choice is always stored, but monitoring restarts with it only while double tap is on;
    // otherwise it takes effect when double tap is next enabled.
    if (impl_->doubleTapEnabled) {
        impl_->hotkeys->currentDoubleTapModifier = modifier;
        impl_->hotkeys->startDoubleTapMonitoring();
    }
}

const Hotkey& AppModel::toggleHotkey() const { return impl_->hotkeys->currentHotkey(); }
bool AppModel::setToggleHotkey(const Hotkey& hotkey) { return impl_->hotkeys->setHotkey(hotkey); }
HotkeyManager& AppModel::hotkeyManager() { return *impl_->hotkeys; }

// Neither saves nor drops entries older than 30 days; the caller calls saveHistory to store the
// list.
void AppModel::setTranscriptionHistory(std::vector<TranscriptionRecord> history) {
    impl_->transcriptionHistory = std::move(history);
    impl_->publish(AppModelProperty::transcriptionHistory);
}
void AppModel::saveHistory() { impl_->saveHistory(); }

void AppModel::toggleRecording() { impl_->toggleRecording(); }
void AppModel::retryTranscription() { impl_->retryTranscription(); }
void AppModel::updateModel() { impl_->updateModel(); }
void AppModel::requestMicrophonePermission() { impl_->requestMicrophonePermission(); }
void AppModel::refreshPermissions() { impl_->refreshPermissions(); }
bool AppModel::openAccessibilitySettings() { return impl_->s.urlOpener.open(kAccessibilitySettingsURL); }
bool AppModel::openMicrophoneSettings() { return impl_->s.urlOpener.open(kMicrophoneSettingsURL); }
void AppModel::copyToClipboard(const std::string& text) { impl_->s.pasteboard.setString(text); }

std::filesystem::path AppModel::modelStorageURL() const { return impl_->modelStorageURL(); }
// Prepares a new panel the same way initialise does: it lets mouse events through and starts
// hidden. A null panel is stored and nothing else happens.
void AppModel::setIndicatorPanel(IndicatorPanel* panel) {
    impl_->panel = panel;
    if (panel) {
        panel->setIgnoresMouseEvents(true);
        panel->orderOut();
    }
}

AppModel::ObserverId AppModel::addObserver(std::function<void(AppModelProperty)> handler) {
    // Ids come from a counter that only grows, so a removed id is not handed out again while the
    // counter does not wrap.
    ObserverId id = impl_->nextObserverId++;
    impl_->observers.emplace(id, std::move(handler));
    return id;
}
void AppModel::removeObserver(ObserverId id) { impl_->observers.erase(id); }

}  // namespace app
