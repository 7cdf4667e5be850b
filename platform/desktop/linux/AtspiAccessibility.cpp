#include "platform/desktop/linux/AtspiAccessibility.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <atomic>
#include <cstdlib>
#include <optional>

#include "platform/base/Logger.h"

namespace platform::desktop {

namespace {

using namespace std::chrono_literals;
constexpr auto kAnswerTimeout = 2s;  // what the caller waits at most for one answer
constexpr int kCallTimeoutMs = 800;  // what one AT-SPI round trip may take
constexpr int kSearchDepth = 40;
constexpr int kSearchNodes = 4000;

const Logger& log() {
    static const Logger logger("com.harmelund.velmorand", "accessibility");
    return logger;
}

// Runs a GError-reporting call and treats any error as absent.
struct ErrorSink {
    GError* error = nullptr;
    ~ErrorSink() {
        if (error) g_error_free(error);
    }
    bool failed() const { return error != nullptr; }
};

bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
    if (states == nullptr) return false;
    const bool present = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return present;
}

// Whether an accessibility bus can be found. The library stops the process
// when it cannot connect to one, so it is asked only after this succeeds.
bool accessibilityBusReachable() {
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) return true;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (bus == nullptr) {
        dbus_error_free(&error);
        return false;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    DBusMessage* call = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 5000, &error);
    dbus_message_unref(call);
    const char* address = nullptr;
    const bool found = reply != nullptr &&
                       dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID) && address &&
                       *address;
    if (reply) dbus_message_unref(reply);
    dbus_error_free(&error);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return found;
}

}  // namespace

// The thread every AT-SPI call runs on.
class AtspiWorker {
public:
    AtspiWorker() : ready_(readyPromise_.get_future().share()), thread_([this] { loop(); }) {}
    ~AtspiWorker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    template <typename T>
    std::optional<T> call(std::function<T()> job) {
        if (!ready_.get()) return std::nullopt;  // waits for the start-up once
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back([promise, job = std::move(job)] { promise->set_value(job()); });
        }
        changed_.notify_all();
        if (future.wait_for(kAnswerTimeout) != std::future_status::ready) return std::nullopt;
        return future.get();
    }

private:
    void loop() {
        const bool available = accessibilityBusReachable() && atspi_init() <= 1;
        if (available) atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs * 4);
        else log().error("No accessibility bus: caret position and paste checks are unavailable");
        readyPromise_.set_value(available);
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) break;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
        lock.unlock();
        if (available) atspi_exit();
    }

    std::promise<bool> readyPromise_;
    std::shared_future<bool> ready_;  // whether the accessibility bus is there
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

namespace {

class AtspiElement final : public AccessibleElement, public std::enable_shared_from_this<AtspiElement> {
public:
    // Elements hold the worker weakly: a job that outlives its caller's wait
    // may drop the last element on the worker thread, which must never be
    // the one to destroy (and join) the worker.
    AtspiElement(std::weak_ptr<AtspiWorker> worker, AtspiAccessible* accessible)
        : worker_(std::move(worker)), accessible_(accessible) {}
    ~AtspiElement() override { g_object_unref(accessible_); }

    bool hasSelectedTextRange() override {
        return run<bool>([self = shared_from_this(), this] { return textOrNull() != nullptr; }).value_or(false);
    }
    bool hasSelectedTextMarkerRange() override { return false; }  // AT-SPI has no marker ranges

    std::optional<TextRange> selectedTextRange() override {
        return run<std::optional<TextRange>>([self = shared_from_this(), this]() -> std::optional<TextRange> {
                   AtspiText* text = textOrNull();
                   if (text == nullptr) return std::nullopt;
                   ErrorSink sink;
                   std::optional<TextRange> range;
                   if (atspi_text_get_n_selections(text, &sink.error) > 0 && !sink.failed()) {
                       if (AtspiRange* selection = atspi_text_get_selection(text, 0, &sink.error)) {
                           range = TextRange{selection->start_offset, selection->end_offset - selection->start_offset};
                           g_free(selection);
                       }
                   } else {
                       ErrorSink caretSink;
                       const gint caret = atspi_text_get_caret_offset(text, &caretSink.error);
                       if (!caretSink.failed() && caret >= 0) range = TextRange{caret, 0};
                   }
                   g_object_unref(text);
                   return range;
               })
            .value_or(std::nullopt);
    }

    std::optional<Rect> boundsForRange(TextRange range) override {
        return run<std::optional<Rect>>([self = shared_from_this(), this, range]() -> std::optional<Rect> {
                   AtspiText* text = textOrNull();
                   if (text == nullptr) return std::nullopt;
                   ErrorSink sink;
                   const auto start = static_cast<gint>(range.location);
                   AtspiRect* box = range.length == 1
                                        ? atspi_text_get_character_extents(text, start, ATSPI_COORD_TYPE_SCREEN, &sink.error)
                                        : atspi_text_get_range_extents(text, start, start + static_cast<gint>(range.length),
                                                                       ATSPI_COORD_TYPE_SCREEN, &sink.error);
                   g_object_unref(text);
                   if (box == nullptr) return std::nullopt;
                   const Rect rect{double(box->x), double(box->y), double(box->width), double(box->height)};
                   g_free(box);
                   if (sink.failed()) return std::nullopt;
                   return rect;
               })
            .value_or(std::nullopt);
    }

    std::vector<AccessibleElementRef> children() override {
        return run<std::vector<AccessibleElementRef>>([self = shared_from_this(), this] {
                   std::vector<AccessibleElementRef> result;
                   ErrorSink sink;
                   const gint count = atspi_accessible_get_child_count(accessible_, &sink.error);
                   for (gint i = 0; i < count && !sink.failed(); ++i) {
                       ErrorSink childSink;
                       if (AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible_, i, &childSink.error)) {
                           result.push_back(std::make_shared<AtspiElement>(worker_, child));
                       }
                   }
                   return result;
               })
            .value_or(std::vector<AccessibleElementRef>{});
    }

    std::optional<std::string> value() override {
        return run<std::optional<std::string>>([self = shared_from_this(), this]() -> std::optional<std::string> {
                   ErrorSink roleSink;
                   if (atspi_accessible_get_role(accessible_, &roleSink.error) == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
                   AtspiText* text = atspi_accessible_get_text_iface(accessible_);
                   if (text == nullptr) return std::nullopt;
                   ErrorSink sink;
                   gchar* content = atspi_text_get_text(text, 0, -1, &sink.error);
                   g_object_unref(text);
                   if (content == nullptr || sink.failed()) {
                       g_free(content);
                       return std::nullopt;
                   }
                   std::string result(content);
                   g_free(content);
                   return result;
               })
            .value_or(std::nullopt);
    }

private:
    template <typename T>
    std::optional<T> run(std::function<T()> job) {
        const auto worker = worker_.lock();
        if (!worker) return std::nullopt;
        return worker->call<T>(std::move(job));
    }

    // The text interface of an editable or selectable text, else null
    // (worker thread only; the caller unrefs).
    AtspiText* textOrNull() {
        if (!hasState(accessible_, ATSPI_STATE_EDITABLE) && !hasState(accessible_, ATSPI_STATE_SELECTABLE_TEXT)) return nullptr;
        return atspi_accessible_get_text_iface(accessible_);
    }

    std::weak_ptr<AtspiWorker> worker_;
    AtspiAccessible* accessible_;
};

// Depth-first search for the focused element below `node` (worker thread).
AtspiAccessible* findFocused(AtspiAccessible* node, int depth, int& budget) {
    if (depth > kSearchDepth || --budget < 0) return nullptr;
    if (depth > 0 && hasState(node, ATSPI_STATE_FOCUSED)) return static_cast<AtspiAccessible*>(g_object_ref(node));
    ErrorSink sink;
    const gint count = atspi_accessible_get_child_count(node, &sink.error);
    for (gint i = 0; i < count && !sink.failed(); ++i) {
        ErrorSink childSink;
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &childSink.error);
        if (child == nullptr) continue;
        // Only showing subtrees can hold the keyboard focus.
        AtspiAccessible* found = hasState(child, ATSPI_STATE_SHOWING) || depth == 0 ? findFocused(child, depth + 1, budget) : nullptr;
        g_object_unref(child);
        if (found != nullptr) return found;
    }
    return nullptr;
}

}  // namespace

AtspiAccessibility::AtspiAccessibility(WindowSystem& windows, std::function<bool()> canSendKeys)
    : windows_(windows), canSendKeys_(std::move(canSendKeys)), worker_(std::make_shared<AtspiWorker>()) {}

AtspiAccessibility::~AtspiAccessibility() = default;

bool AtspiAccessibility::isTrusted() { return canSendKeys_ && canSendKeys_(); }

bool AtspiAccessibility::isTrustedWithPrompt() {
    if (isTrusted()) return true;
    // There is nothing to grant on X11: without XTest no key can be sent.
    log().error("Cannot send keys to other applications: the X display has no XTest extension");
    return false;
}

AccessibleElementRef AtspiAccessibility::focusedElement() {
    const auto pid = windows_.frontmostProcess();
    if (!pid) return nullptr;
    return focusedElement(*pid);
}

AccessibleElementRef AtspiAccessibility::focusedElement(ProcessId pid) {
    std::weak_ptr<AtspiWorker> worker = worker_;
    return worker_
        ->call<AccessibleElementRef>([worker, pid]() -> AccessibleElementRef {
            AtspiAccessible* desktop = atspi_get_desktop(0);
            if (desktop == nullptr) return nullptr;
            AtspiAccessible* focused = nullptr;
            ErrorSink sink;
            const gint count = atspi_accessible_get_child_count(desktop, &sink.error);
            for (gint i = 0; i < count && focused == nullptr && !sink.failed(); ++i) {
                ErrorSink appSink;
                AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, &appSink.error);
                if (application == nullptr) continue;
                ErrorSink pidSink;
                if (static_cast<ProcessId>(atspi_accessible_get_process_id(application, &pidSink.error)) == pid &&
                    !pidSink.failed()) {
                    int budget = kSearchNodes;
                    focused = findFocused(application, 0, budget);
                }
                g_object_unref(application);
            }
            g_object_unref(desktop);
            if (focused == nullptr) return nullptr;
            return std::make_shared<AtspiElement>(worker, focused);
        })
        .value_or(nullptr);
}

}  // namespace platform::desktop
