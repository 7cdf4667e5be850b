/*
 * Each double records in public fields what the model did to it and takes its answers from other
 * public fields, so a test sets fields before Harness::make or ready and reads them after settle
 * or advance. Harness owns every double and passes them to AppModel through services(), then
 * drives the manual main queue and five ManualExecutors by hand. Doubles whose relative order
 * matters append to the shared EventLog, while the rest keep their own counters and lists.
 * ScriptedProvider hands out ScriptedEngines seeded with its default answers, warm-up hook and
 * warm-up error.
 */
#pragma once

// Test doubles of every desktop service and of the speech engine, and a
// harness that builds an AppModel over them on a manual main queue with a
// virtual clock. Work for the executors is queued and run by the test, so
// every delay and every ordering is exact.

#include <unistd.h>

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/AppModel.h"
#include "app/core/ManualMainQueue.h"

namespace app::testing {

using namespace platform::desktop;

// One log shared by the doubles whose relative order matters. Output muting
// runs on the engine's worker thread while sounds play on the main queue, so
// entries are appended under a lock; tests read the log once the flow is done.
class EventLog : public std::vector<std::string> {
public:
    // Hides the vector's push_back behind the lock; reads and every other vector member take no
    // lock, so the log is read only once no thread appends any more.
    void push_back(std::string entry) {
        std::lock_guard lock(mutex_);
        std::vector<std::string>::push_back(std::move(entry));
    }

private:
    std::mutex mutex_;
};

// Jobs given to async run only when the test calls runOne, one per call, in the order they were
// queued.
class ManualExecutor final : public Executor {
public:
    void async(std::function<void()> job) override { jobs.push_back(std::move(job)); }
    bool runOne() {
        if (jobs.empty()) return false;
        // The job is moved out and popped before it runs, so any work it queues lands behind the
        // jobs already waiting and the deque is never changed while the running job is still in
        // it.
        auto job = std::move(jobs.front());
        jobs.pop_front();
        job();
        return true;
    }
    std::deque<std::function<void()>> jobs;
};

class FakeSettings final : public SettingsStore {
public:
    std::optional<SettingsValue> value(std::string_view key) const override {
        auto it = values.find(std::string(key));
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    void setValue(std::string_view key, SettingsValue v) override {
        values[std::string(key)] = std::move(v);
        // writes counts every setValue per key, including the one setData makes; removeValue
        // changes only values.
        ++writes[std::string(key)];
    }
    void removeValue(std::string_view key) override { values.erase(std::string(key)); }
    // Made at once here (a file store makes it on its writer); the maker is
    // kept, so a test can run it again later.
    void setData(std::string_view key, std::function<SettingsData()> make) override {
        // The maker is stored before it runs, and its result goes through setValue, so setData
        // also bumps writes.
        makers[std::string(key)] = make;
        setValue(key, make());
    }
    std::map<std::string, SettingsValue> values;
    std::map<std::string, int> writes;
    std::map<std::string, std::function<SettingsData()>> makers;
};

class FakeHotKeys final : public GlobalHotKeys {
public:
    void setHandler(Handler h) override { handler = std::move(h); }
    // A combination listed in refused fails and leaves registered unchanged; otherwise the id maps
    // to the combination, replacing any earlier one for that id.
    bool registerHotKey(std::uint32_t id, std::uint32_t keyCode, std::uint32_t modifiers) override {
        if (refused.count({keyCode, modifiers})) return false;
        registered[id] = {keyCode, modifiers};
        return true;
    }
    void unregisterHotKey(std::uint32_t id) override { registered.erase(id); }
    bool isRegistered(std::uint32_t id) const { return registered.count(id) > 0; }
    // A press of a combination reaches us only while it is registered.
    void press(std::uint32_t keyCode, std::uint32_t modifiers) {
        // Only the first matching id in map order, the lowest, gets the press; a combination not
        // registered is dropped. handler must be set before the first press that matches.
        for (auto& [id, combo] : registered)
            if (combo == std::pair{keyCode, modifiers}) {
                handler(id);
                return;
            }
    }
    Handler handler;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> registered;
    std::set<std::pair<std::uint32_t, std::uint32_t>> refused;
};

class FakeModifierMonitor final : public ModifierMonitor {
public:
    bool start(std::function<void(const ModifierEvent&)> h) override {
        handler = std::move(h);
        return true;
    }
    void stop() override { handler = nullptr; }
    // Answers false only for key codes listed in unreported.
    bool canReport(std::uint32_t keyCode) override { return !unreported.count(keyCode); }
    void send(std::uint32_t keyCode, std::uint64_t flags) {
        // Events sent before start or after stop are dropped, since stop clears the handler.
        if (handler) handler({keyCode, flags});
    }
    // A key that is no modifier, or a mouse button, pressed.
    void sendOther(std::uint64_t flagsHeld) {
        // Sends key code 0 with the given held flags and the event's third field set to true.
        if (handler) handler({0, flagsHeld, true});
    }
    std::function<void(const ModifierEvent&)> handler;
    std::set<std::uint32_t> unreported;  // keys this desktop has no symbol for
};

class FakeMouseMonitor final : public MouseMonitor {
public:
    bool start(std::function<void(Point)> h) override {
        handler = std::move(h);
        return true;
    }
    void stop() override { handler = nullptr; }
    void click(Point p) {
        if (handler) handler(p);
    }
    std::function<void(Point)> handler;
};

inline PasteboardItem textItem(const std::string& text) {
    // One item with one representation: the UTF-8 plain-text type and the text's raw bytes.
    return PasteboardItem{{{"text/plain;charset=utf-8", std::vector<std::uint8_t>(text.begin(), text.end())}}};
}

class FakePasteboard final : public Pasteboard {
public:
    PasteboardSnapshot snapshot() override { return items; }
    // A restore counts as a clipboard change as well as a restore, and clears the transient mark.
    void restore(const PasteboardSnapshot& s) override {
        items = s;
        transient = false;
        ++count;
        ++restores;
    }
    // Replaces everything on the pasteboard with a single text item; each set bumps the change
    // count read by changeCount.
    void setString(std::string_view text) override {
        items = {textItem(std::string(text))};
        transient = false;
        ++count;
    }
    void setTransientString(std::string_view text) override {
        // Marks the text transient only after setString has cleared the mark, so it stays true
        // until the next set or restore.
        setString(text);
        transient = true;
    }
    std::uint64_t changeCount() const override { return count; }
    std::string text() const {
        // Reads only the first representation of the first item, whatever its type; an empty
        // pasteboard gives an empty string.
        if (items.empty() || items[0].representations.empty()) return {};
        auto& bytes = items[0].representations[0].second;
        return std::string(bytes.begin(), bytes.end());
    }
    PasteboardSnapshot items;
    bool transient = false;  // what is on it asks clipboard histories not to record it
    std::uint64_t count = 0;
    int restores = 0;
};

class FakeElement final : public AccessibleElement {
public:
    bool hasSelectedTextRange() override { return range.has_value(); }
    bool hasSelectedTextMarkerRange() override { return markerOnly; }
    std::optional<TextRange> selectedTextRange() override { return range; }
    std::optional<Rect> boundsForRange(TextRange r) override {
        // Bounds are found only for the exact location and length pair a test stored.
        auto it = bounds.find({r.location, r.length});
        if (it == bounds.end()) return std::nullopt;
        return it->second;
    }
    std::vector<AccessibleElementRef> children() override { return kids; }
    std::optional<std::string> value() override { return text; }

    std::optional<TextRange> range;
    bool markerOnly = false;
    std::map<std::pair<std::int64_t, std::int64_t>, Rect> bounds;
    std::vector<AccessibleElementRef> kids;
    std::optional<std::string> text;
};

class FakeAccessibility final : public Accessibility {
public:
    bool isTrusted() override { return trusted; }
    bool isTrustedWithPrompt() override {
        // Each prompting call is counted and gets the same answer as isTrusted.
        ++prompts;
        return trusted;
    }
    AccessibleElementRef focusedElement() override { return systemFocus; }
    AccessibleElementRef focusedElement(ProcessId pid) override {
        auto it = appFocus.find(pid);
        // Processes with no entry in appFocus have no focused element.
        return it == appFocus.end() ? nullptr : it->second;
    }
    bool trusted = true;
    int prompts = 0;
    AccessibleElementRef systemFocus;
    std::map<ProcessId, AccessibleElementRef> appFocus;
};

class FakePasteKeys final : public PasteKeys {
public:
    bool postPaste() override {
        // The press is counted and onPaste runs whatever works says, so with works false the text
        // still lands in the field unless the Harness's pasteLands is false.
        ++posted;
        if (onPaste) onPaste();
        return works;
    }
    int posted = 0;
    bool works = true;
    std::function<void()> onPaste;
};

class FakeWindowSystem final : public WindowSystem {
public:
    std::optional<ProcessId> frontmostProcess() override { return frontmost; }
    bool isProcessRunning(ProcessId pid) override { return running.count(pid) > 0; }
    bool activateProcess(ProcessId pid) override {
        // Every request is recorded; with activateImmediately false frontmost stays as it was and
        // the test moves it itself. activationAnswer is returned either way.
        activations.push_back(pid);
        if (activateImmediately) frontmost = pid;
        return activationAnswer;
    }
    std::optional<Rect> windowFrame(ProcessId pid) override {
        auto it = frames.find(pid);
        if (it == frames.end()) return std::nullopt;
        return it->second;
    }
    std::vector<Screen> screens() override { return screenList; }
    std::optional<Screen> mainScreen() override {
        // The first screen counts as the main one; by default there is one 1920 by 1080 screen at
        // the origin.
        if (screenList.empty()) return std::nullopt;
        return screenList.front();
    }
    Point mouseLocation() override { return mouse; }

    std::optional<ProcessId> frontmost;
    std::set<ProcessId> running;
    std::vector<ProcessId> activations;
    bool activateImmediately = true;
    bool activationAnswer = true;
    std::map<ProcessId, Rect> frames;
    std::vector<Screen> screenList{Screen{{0, 0, 1920, 1080}}};
    Point mouse{100, 100};
};

class FakeOutputVolume final : public OutputVolume {
public:
    explicit FakeOutputVolume(EventLog& l) : log(l) {}
    std::optional<OutputState> readState() override {
        // Every read is logged, even one that fails because readable is false.
        log.push_back("read output");
        if (!readable) return std::nullopt;
        // The state reports a single channel, holding volume.
        return OutputState{"sink", muted, {volume}};
    }
    bool setMuted(bool m) override {
        log.push_back(m ? "mute" : "unmute");
        muted = m;
        return true;
    }
    bool restoreVolume(const OutputState& s) override {
        // at(0) throws if the state carries no channel volumes.
        log.push_back("restore volume " + std::to_string(s.channelVolumes.at(0)));
        volume = s.channelVolumes.at(0);
        return true;
    }
    bool restoreMuted(const OutputState& s) override {
        log.push_back(std::string("restore muted ") + (s.muted ? "true" : "false"));
        muted = s.muted;
        return true;
    }
    EventLog& log;
    bool readable = true;
    bool muted = false;
    std::uint32_t volume = 26214;
};

class FakeNotifier final : public Notifier {
public:
    // The completion is dropped, so no notification action ever calls back into the model.
    void post(const Notification& n, std::function<void(const std::string&)>) override { posted.push_back(n); }
    std::vector<Notification> posted;
};

class FakeSoundPlayer final : public SoundPlayer {
public:
    explicit FakeSoundPlayer(EventLog& l) : log(l) {}
    bool play(DictationSound s) override {
        // The names are indexed by the enum's value, in the order start, confirm, cancel.
        const char* names[] = {"start sound", "confirm sound", "cancel sound"};
        log.push_back(names[static_cast<int>(s)]);
        return true;
    }
    // Sounds end at once, unless the test holds the start sound: then it
    // ends when the test calls `startSoundFinished`.
    bool playThen(DictationSound s, std::function<void()> finished) override {
        play(s);
        // Only the start sound can be held: its callback waits in startSoundFinished. Every other
        // sound, or an unheld start sound, calls back before playThen returns.
        if (s == DictationSound::start && holdStartSound) startSoundFinished = std::move(finished);
        else if (finished) finished();
        return true;
    }
    EventLog& log;
    bool holdStartSound = false;
    std::function<void()> startSoundFinished;
};

class FakeMicrophone final : public MicrophonePermission {
public:
    MicrophoneAuthorization status() override { return authorization; }
    void request(std::function<void(bool)> completion) override {
        ++requests;
        // The completion runs at once on the caller's thread; it gets requestAnswer when set,
        // otherwise whether the state is authorized.
        completion(requestAnswer.value_or(authorization == MicrophoneAuthorization::authorized));
    }
    MicrophoneAuthorization authorization = MicrophoneAuthorization::authorized;
    std::optional<bool> requestAnswer;  // the answer to a request, when it differs from the state
    int requests = 0;
};

class FakeCapture final : public AudioCaptureSource {
public:
    void start(BufferHandler h) override {
        // A set failure throws before the handler is stored, so running stays false and starts is
        // not counted.
        if (failure) throw AudioCaptureSourceError(*failure, "capture refused");
        handler = std::move(h);
        ++starts;
    }
    void stop() override { handler = nullptr; }
    bool running() const { return static_cast<bool>(handler); }
    // Delivers one 16 kHz mono float buffer, as the capture thread would.
    void feed(const std::vector<float>& samples, CaptureFormat format = {}) {
        if (!handler) return;
        // The frame count is the sample count divided by the format's channels, dropping any
        // remainder: 3200 samples in two channels give 1600 frames.
        handler(format, std::as_bytes(std::span(samples)), samples.size() / static_cast<std::size_t>(format.channels));
    }
    BufferHandler handler;
    std::optional<AudioCaptureSourceError::Case> failure;
    int starts = 0;
};

class FakeTaskBar final : public TaskBarPresence {
public:
    // Records each call in order, repeats included.
    void setShown(bool s) override { calls.push_back(s); }
    std::vector<bool> calls;
};

class FakeUrlOpener final : public UrlOpener {
public:
    bool open(std::string_view url) override {
        // Every URL is recorded, whether answer says it opened or not.
        opened.emplace_back(url);
        return answer;
    }
    std::vector<std::string> opened;
    bool answer = true;  // false: nothing on this desktop opens it
};

class FakePanel final : public IndicatorPanel {
public:
    // A fixed size, so the origins a test expects can be worked out by hand.
    Size size() const override { return {35, 26}; }
    void setOrigin(Point p) override { origin = p; }
    void orderFront() override { visible = true; }
    void orderOut() override { visible = false; }
    void setIgnoresMouseEvents(bool i) override { ignoresMouse = i; }
    Point origin;
    bool visible = false;
    bool ignoresMouse = true;
};

// An engine whose answers the test scripts: each call takes the next answer,
// a text or an error; with none left it answers the last text again.
class ScriptedEngine final : public SpeechEngine {
public:
    std::string transcribe(const std::vector<float>& samples, const zaziziroda::DecodingOptions&) override {
        // The samples are recorded before any answer is taken, so even a failing call shows what
        // it received.
        received.push_back(samples);
        if (answers.empty()) throw std::runtime_error("no answer scripted");
        auto answer = answers.front();
        // The last answer is never popped: with the answers "a" and "b", calls give a, b, b, b.
        if (answers.size() > 1) answers.pop_front();
        // An answer starting with "throw:" throws the rest as a runtime_error: "throw:busy" throws
        // "busy". Left as the last answer, it throws on every later call.
        if (answer.rfind("throw:", 0) == 0) throw std::runtime_error(answer.substr(6));
        return answer;
    }
    void warmUp(const zaziziroda::DecodingOptions&) override {
        // The warm-up is counted and its hook runs before the scripted error is thrown.
        ++warmUps;
        if (onWarmUp) onWarmUp();
        if (warmUpError) throw std::runtime_error(*warmUpError);
    }
    std::deque<std::string> answers;
    std::vector<std::vector<float>> received;
    int warmUps = 0;
    std::function<void()> onWarmUp;
    std::optional<std::string> warmUpError;
};

class ScriptedProvider final : public SpeechEngineProvider {
public:
    std::string recommendedModel() override { return recommended; }
    std::filesystem::path download(const std::string& variant, const std::filesystem::path& base, const std::string&,
                                   std::function<void(double)> progress) override {
        downloads.push_back(variant);
        // All scripted progress runs synchronously and in order before any failure; the callback
        // is kept in lastProgress so a test can report more later.
        for (double f : progressReports) progress(f);
        lastProgress = progress;
        // A set downloadFailure is thrown instead of downloadError; with neither set the model
        // folder is base/variant.
        if (downloadFailure) std::rethrow_exception(downloadFailure);
        if (downloadError) throw std::runtime_error(*downloadError);
        return base / variant;
    }
    // Gives the same answer for any error passed in.
    bool isHubUnreachable(const std::exception_ptr&) const override { return hubUnreachable; }
    std::filesystem::path cachedFolder(const std::string& variant, const std::filesystem::path& base,
                                       const std::string&) override {
        // The lookup is recorded before any scripted error; on success the folder is
        // base/cache/variant.
        cacheLookups.push_back(variant);
        if (cacheError) throw std::runtime_error(*cacheError);
        return base / "cache" / variant;
    }
    bool isModelAvailable(const std::string& variant, const std::string&) override {
        // The question is recorded before any scripted error; every variant is available unless
        // listed in unavailable.
        availabilityQuestions.push_back(variant);
        if (availabilityError) throw std::runtime_error(*availabilityError);
        return !unavailable.count(variant);
    }
    std::shared_ptr<SpeechEngine> load(const EngineLoadRequest& request) override {
        // The request is recorded even when loading fails; each new engine gets its own copy of
        // the default answers, so scripts do not run down across engines.
        loads.push_back(request);
        if (loadError) throw std::runtime_error(*loadError);
        auto engine = std::make_shared<ScriptedEngine>();
        engine->answers = defaultAnswers;
        engine->onWarmUp = onWarmUp;
        engine->warmUpError = warmUpError;
        engines.push_back(engine);
        return engine;
    }
    std::string recommended = "openai_whisper-base";
    std::vector<double> progressReports{0.456, 1.0};
    std::optional<std::string> downloadError;
    std::exception_ptr downloadFailure;  // thrown instead, when set
    std::optional<std::string> loadError;
    bool hubUnreachable = false;  // what isHubUnreachable answers about downloadError
    std::optional<std::string> cacheError;
    std::vector<std::string> cacheLookups;
    std::vector<std::string> downloads;
    std::vector<EngineLoadRequest> loads;
    std::deque<std::string> defaultAnswers{"Hello world"};
    std::function<void()> onWarmUp;            // given to every engine loaded
    std::optional<std::string> warmUpError;  // likewise
    std::vector<std::shared_ptr<ScriptedEngine>> engines;
    std::function<void(double)> lastProgress;
    std::set<std::string> unavailable;  // variants the hub does not have
    std::optional<std::string> availabilityError;
    std::vector<std::string> availabilityQuestions;
};

// Every double, and the model built over them.
struct Harness {
    using ms = std::chrono::milliseconds;

    Harness() {
        // The target process starts frontmost and running, with a window and a focused empty field
        // whose caret sits at position 0.
        window.frontmost = kTarget;
        window.running.insert(kTarget);
        window.frames[kTarget] = Rect{100, 100, 800, 600};
        focusedField->range = TextRange{0, 0};
        focusedField->text = std::string("");
        accessibility.appFocus[kTarget] = focusedField;
        // The target's text field takes whatever is on the clipboard.
        pasteKeys.onPaste = [this] {
            // A paste appends the clipboard's text to the field only while pasteLands is set.
            if (pasteLands) *focusedField->text += pasteboard.text();
        };
    }
    ~Harness() {
        // The model is destroyed before its storage folder is removed; a failed removal is
        // ignored.
        model.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    AppServices services() {
        // settingsOverride, when set before make, replaces the fake settings; the clock returns
        // wallNow, so a test moves wall time by assigning to it.
        return AppServices{queue, settingsOverride ? *settingsOverride : settings, hotKeys, modifiers, mouse, pasteboard, pasteKeys, window,
                           accessibility, output, notifier, sounds, microphone, capture, taskBar, urls,
                           provider, transcriptionQueue, modelQueue, outputQueue, modelStorage,
                           [this] { return wallNow; }, &panel, desktopQueue, microphoneQueue};
    }

    AppModel& make() {
        // make replaces any earlier model; the observer records every status change in statuses.
        model = std::make_unique<AppModel>(services());
        model->addObserver([this](AppModelProperty p) {
            if (p == AppModelProperty::status) statuses.push_back(model->status());
        });
        return *model;
    }

    // Runs queued work everywhere until nothing is left that is due now.
    void settle() {
        // Each round runs the main queue's due work and at most one job from each executor,
        // skipping held ones, and stops after a round where nothing ran. Work a job posts is
        // picked up in a later round.
        for (bool progress = true; progress;) {
            progress = queue.runDue() > 0;
            progress = modelQueue->runOne() || progress;
            if (!holdTranscriptions) progress = transcriptionQueue->runOne() || progress;
            progress = outputQueue->runOne() || progress;
            if (!holdDesktop) progress = desktopQueue->runOne() || progress;
            progress = microphoneQueue->runOne() || progress;
        }
    }
    void advance(std::chrono::nanoseconds d) {
        // Step in 10 ms so executor work posted mid-way runs on time.
        auto step = std::chrono::nanoseconds(ms(10));
        while (d > std::chrono::nanoseconds::zero()) {
            auto s = std::min(step, d);
            settle();
            queue.advance(s);
            d -= s;
        }
        settle();
    }
    AppModel& ready() {
        // Builds the model and runs all work queued during construction, so the test starts from a
        // settled state.
        make();
        settle();
        return *model;
    }

    static constexpr ProcessId kTarget = 4242;

    EventLog log;
    ManualMainQueue queue;
    FakeSettings settings;
    SettingsStore* settingsOverride = nullptr;  // a real store, when a test needs one
    FakeHotKeys hotKeys;
    FakeModifierMonitor modifiers;
    FakeMouseMonitor mouse;
    FakePasteboard pasteboard;
    FakePasteKeys pasteKeys;
    FakeWindowSystem window;
    FakeAccessibility accessibility;
    FakeOutputVolume output{log};
    FakeNotifier notifier;
    FakeSoundPlayer sounds{log};
    FakeMicrophone microphone;
    FakeCapture capture;
    FakeTaskBar taskBar;
    FakeUrlOpener urls;
    ScriptedProvider provider;
    FakePanel panel;
    std::shared_ptr<ManualExecutor> transcriptionQueue = std::make_shared<ManualExecutor>();
    std::shared_ptr<ManualExecutor> modelQueue = std::make_shared<ManualExecutor>();
    std::shared_ptr<ManualExecutor> outputQueue = std::make_shared<ManualExecutor>();
    std::shared_ptr<ManualExecutor> desktopQueue = std::make_shared<ManualExecutor>();
    std::shared_ptr<ManualExecutor> microphoneQueue = std::make_shared<ManualExecutor>();
    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("velmorand-core-tests-" + std::to_string(::getpid()));
    std::filesystem::path modelStorage = root / "Models";
    std::chrono::system_clock::time_point wallNow = std::chrono::system_clock::now();
    std::shared_ptr<FakeElement> focusedField = std::make_shared<FakeElement>();
    bool pasteLands = true;
    bool holdTranscriptions = false;
    bool holdDesktop = false;  // the desktop queue's jobs wait, as behind a clipboard owner that never answers
    std::vector<std::string> statuses;
    std::unique_ptr<AppModel> model;
};

}  // namespace app::testing
