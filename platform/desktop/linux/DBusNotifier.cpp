/*
 * Shows desktop notifications by calling the notification server's Notify method over a private
 * session-bus connection that one background thread opens, serves and closes, and reacts to the
 * server's ActionInvoked and NotificationClosed signals. post() queues a job under the mutex and
 * writes the eventfd. The thread's loop runs the queued jobs, dispatches messages already
 * buffered, then polls the eventfd together with the connection's watched descriptors. Each
 * successful Notify records the returned id with the notification's copy text in texts_; signal
 * handling reads that map to tell our notifications from other clients' and erases an id when it
 * closes.
 */
#include "platform/desktop/linux/DBusNotifier.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/base/Logger.h"

namespace platform::desktop {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// Each blocking call waits at most 5 seconds, and queued posts and incoming signals wait behind it
// on the same thread.
constexpr int kCallTimeoutMs = 5000;

const Logger& log() {
    static const Logger logger("com.harmelund.velmorand", "notifications");
    return logger;
}

// Appends one a{sv} dictionary entry and serves both string and boolean hints; value must point at
// the variable holding the value, which for a string is the address of its char*.
void appendStringVariant(DBusMessageIter* dictionary, const char* key, int type, const void* value) {
    DBusMessageIter entry, variant;
    // The type code followed by a terminator, so DBUS_TYPE_STRING gives the signature "s".
    const char signature[2] = {static_cast<char>(type), 0};
    dbus_message_iter_open_container(dictionary, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    dbus_message_iter_append_basic(&variant, type, value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dictionary, &entry);
}

}  // namespace

// Copies every other byte unchanged, so "a<b & c" becomes "a&lt;b &amp; c"; multibyte UTF-8 passes
// through, since none of its bytes is one of the five characters.
std::string escapeMarkup(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

DBusNotifier::DBusNotifier(Pasteboard& pasteboard, MainThreadPost post, std::function<void()> onDefaultAction)
    : pasteboard_(pasteboard), post_(std::move(post)) {
    // Wrapped so that an empty std::function is simply skipped when the default action fires.
    onDefaultAction_.set([callback = std::move(onDefaultAction)] {
        if (callback) callback();
    });
    // If eventfd fails, wake_ stays negative: wake() then does nothing and the loop polls every 50
    // ms instead. Nonblocking, so the draining read never stalls.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // connect, loop and disconnect all run on this thread, so connection_ and watches_ are only
    // ever touched here; thread_ is the last member, so every other member is initialised before
    // the thread starts.
    thread_ = std::thread([this] {
        connect();
        loop();
        disconnect();
    });
}

DBusNotifier::~DBusNotifier() {
    // The loop checks stopping_ only at the top of each pass, so the eventfd write is what ends a
    // poll that would otherwise wait without limit.
    stopping_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
    // Closed only after the join, so the thread never polls a closed descriptor.
    if (wake_ >= 0) ::close(wake_);
}

void DBusNotifier::connect() {
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (connection_ == nullptr) {
        // Kept so that each later deliver reports the same reason through its callback.
        connectError_ = std::string("No D-Bus session bus: ") + (error.message ? error.message : "unknown error");
        dbus_error_free(&error);
        log().error(connectError_);
        return;
    }
    // With FALSE, the loss of the bus does not exit the process; the loop instead sees the
    // connection as no longer connected.
    dbus_connection_set_exit_on_disconnect(connection_, FALSE);
    // Signals are broadcast, so these rules subscribe to the two members of the interface; the
    // filter added next receives them.
    for (const char* member : {"ActionInvoked", "NotificationClosed"}) {
        const std::string rule = std::string("type='signal',interface='") + kService + "',member='" + member + "'";
        dbus_bus_add_match(connection_, rule.c_str(), nullptr);
    }
    // this travels as the user data, so the static handler can reach the instance.
    dbus_connection_add_filter(connection_, reinterpret_cast<DBusHandleMessageFunction>(&DBusNotifier::handleMessage), this,
                               nullptr);
    // The blocking calls keep their own time-outs, so only the descriptors
    // are watched.
    dbus_connection_set_watch_functions(connection_, &DBusNotifier::addWatch, &DBusNotifier::removeWatch,
                                        [](DBusWatch*, void*) {}, this, nullptr);
}

void DBusNotifier::disconnect() {
    if (connection_ == nullptr) return;
    dbus_connection_set_watch_functions(connection_, nullptr, nullptr, nullptr, nullptr, nullptr);
    // A private connection is closed before its last reference is dropped.
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
    connection_ = nullptr;
}

void DBusNotifier::wake() {
    if (wake_ < 0) return;
    // Adds 1 to the counter and makes the descriptor readable; several wakes before the loop reads
    // collapse into one.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
}

// Called by libdbus from within calls made on the notifier thread, so watches_ takes no lock; TRUE
// accepts the watch.
unsigned DBusNotifier::addWatch(DBusWatch* watch, void* self) {
    static_cast<DBusNotifier*>(self)->watches_.push_back(watch);
    return TRUE;
}

void DBusNotifier::removeWatch(DBusWatch* watch, void* self) {
    auto& watches = static_cast<DBusNotifier*>(self)->watches_;
    watches.erase(std::remove(watches.begin(), watches.end(), watch), watches.end());
}

void DBusNotifier::post(const Notification& notification, std::function<void(const std::string& error)> onError) {
    {
        std::lock_guard lock(mutex_);
        // The job holds its own copy of the notification, so the caller's object may go away at
        // once; onError later runs on the notifier thread.
        jobs_.push_back([this, notification, onError = std::move(onError)] { deliver(notification, onError); });
    }
    wake();
}

std::size_t DBusNotifier::openNotificationCount() {
    std::lock_guard lock(mutex_);
    // Ids whose Notify succeeded and for which no NotificationClosed has arrived yet.
    return texts_.size();
}

void DBusNotifier::loop() {
    while (!stopping_) {
        for (;;) {
            std::function<void()> job;
            {
                // The lock is held only to pop a job, so a job's blocking Notify call does not
                // hold up callers of post().
                std::lock_guard lock(mutex_);
                if (jobs_.empty()) break;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
        // Signals read while a job waited for its reply are already queued:
        // they are handled before the thread sleeps.
        while (connection_ != nullptr && dbus_connection_dispatch(connection_) == DBUS_DISPATCH_DATA_REMAINS) {
        }
        // descriptors[0] is always the eventfd, and descriptors[i + 1] belongs to watched[i]; poll
        // ignores a negative descriptor.
        std::vector<pollfd> descriptors{{wake_, POLLIN, 0}};
        std::vector<DBusWatch*> watched;
        // A bus that is missing or went away leaves only posts (which then
        // fail at once) and the end to wait for.
        const bool connected = connection_ != nullptr && dbus_connection_get_is_connected(connection_);
        for (DBusWatch* watch : watches_) {
            if (!connected || !dbus_watch_get_enabled(watch)) continue;
            const unsigned flags = dbus_watch_get_flags(watch);
            descriptors.push_back({dbus_watch_get_unix_fd(watch),
                                   short(((flags & DBUS_WATCH_READABLE) ? POLLIN : 0) |
                                         ((flags & DBUS_WATCH_WRITABLE) ? POLLOUT : 0)),
                                   0});
            watched.push_back(watch);
        }
        // A wake descriptor that could not be made leaves the thread to look
        // for jobs and the end every 50 ms, as it did before.
        if (::poll(descriptors.data(), descriptors.size(), wake_ >= 0 ? -1 : 50) < 0 && errno != EINTR) break;
        if (descriptors[0].revents & POLLIN) {
            std::uint64_t count = 0;
            // Reading resets the counter to zero, so the next poll blocks again.
            [[maybe_unused]] const auto got = ::read(wake_, &count, sizeof count);
        }
        for (std::size_t i = 0; i < watched.size(); ++i) {
            const short got = descriptors[i + 1].revents;
            if (got == 0) continue;
            // Handling one watch may remove another (a hang-up ends them all).
            if (std::find(watches_.begin(), watches_.end(), watched[i]) == watches_.end()) continue;
            // poll's result bits become libdbus watch flags; dbus_watch_handle reads into the
            // connection's buffer, and those messages are dispatched on the next pass.
            unsigned flags = 0;
            if (got & POLLIN) flags |= DBUS_WATCH_READABLE;
            if (got & POLLOUT) flags |= DBUS_WATCH_WRITABLE;
            if (got & POLLHUP) flags |= DBUS_WATCH_HANGUP;
            if (got & POLLERR) flags |= DBUS_WATCH_ERROR;
            dbus_watch_handle(watched[i], flags);
        }
    }
}

const std::vector<std::string>& DBusNotifier::capabilities() {
    // The cache is filled only from a reply, so after one answer no further GetCapabilities call
    // is made.
    if (capabilities_) return *capabilities_;
    capabilities_.emplace();
    DBusMessage* call = dbus_message_new_method_call(kService, kPath, kService, "GetCapabilities");
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, call, kCallTimeoutMs, &error);
    dbus_message_unref(call);
    if (reply == nullptr) {
        dbus_error_free(&error);
        capabilities_.reset();  // ask again next time: the server may start later
        static const std::vector<std::string> none;
        return none;
    }
    char** items = nullptr;
    int count = 0;
    // A reply that cannot be parsed leaves the cache filled but empty, so actions and markup stay
    // off until the notifier is recreated.
    if (dbus_message_get_args(reply, &error, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &items, &count, DBUS_TYPE_INVALID)) {
        for (int i = 0; i < count; ++i) capabilities_->emplace_back(items[i]);
        dbus_free_string_array(items);
    }
    dbus_error_free(&error);
    dbus_message_unref(reply);
    return *capabilities_;
}

void DBusNotifier::deliver(const Notification& notification, const std::function<void(const std::string&)>& onError) {
    // Without a bus every post fails at once with the reason recorded at start.
    if (connection_ == nullptr) {
        if (onError) onError(connectError_);
        return;
    }
    const auto& caps = capabilities();
    const bool actions = std::find(caps.begin(), caps.end(), "actions") != caps.end();
    const bool markup = std::find(caps.begin(), caps.end(), "body-markup") != caps.end();

    DBusMessage* call = dbus_message_new_method_call(kService, kPath, kService, "Notify");
    DBusMessageIter arguments, list, hints;
    dbus_message_iter_init_append(call, &arguments);
    const char* appName = "Velmorand";
    // Zero asks for a new notification rather than the replacement of an existing one.
    const dbus_uint32_t replaces = 0;
    const char* icon = "";
    // body outlives bodyText, which points into it until the call is sent.
    const std::string body = markup ? escapeMarkup(notification.body) : notification.body;
    const char* summary = notification.title.c_str();
    const char* bodyText = body.c_str();
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &appName);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_UINT32, &replaces);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &icon);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &summary);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &bodyText);
    dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "s", &list);
    if (actions) {
        // The list alternates action key and label; "default" is the key the server reports for a
        // click on the notification.
        std::vector<const char*> pairs{"default", "Open History"};
        if (notification.categoryIdentifier == "PASTE_FAILED") {
            pairs.push_back("COPY_ACTION");
            pairs.push_back("Copy");
        }
        // Iterated by reference because a string is appended through the address of its char*.
        for (const char*& item : pairs) dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &item);
    }
    dbus_message_iter_close_container(&arguments, &list);
    dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &hints);
    const char* entry = "velmorand";
    appendStringVariant(&hints, "desktop-entry", DBUS_TYPE_STRING, &entry);
    if (notification.playDefaultSound) {
        const char* sound = "message-new-instant";
        appendStringVariant(&hints, "sound-name", DBUS_TYPE_STRING, &sound);
    } else {
        const dbus_bool_t suppress = TRUE;
        appendStringVariant(&hints, "suppress-sound", DBUS_TYPE_BOOLEAN, &suppress);
    }
    dbus_message_iter_close_container(&arguments, &hints);
    // A paste failure stays until the user dismisses it: its text and its
    // Copy action would otherwise go with the server's time-out.
    const dbus_int32_t expire = notification.categoryIdentifier == "PASTE_FAILED" ? 0 : -1;
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_INT32, &expire);

    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, call, kCallTimeoutMs, &error);
    dbus_message_unref(call);
    dbus_uint32_t id = 0;
    // The returned id is the one later signals carry, so it is the key for texts_.
    if (reply == nullptr || !dbus_message_get_args(reply, &error, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID)) {
        const std::string message = error.message ? error.message : "no answer from the notification server";
        dbus_error_free(&error);
        if (reply) dbus_message_unref(reply);
        log().error("Cannot show a notification: " + message);
        if (onError) onError(message);
        return;
    }
    dbus_message_unref(reply);
    std::lock_guard lock(mutex_);
    // Under the mutex because openNotificationCount reads the map from other threads; a reused id
    // overwrites the older text.
    texts_[id] = notification.copyText;
}

unsigned DBusNotifier::handleMessage(DBusConnection*, DBusMessage* message, void* self) {
    if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL &&
        dbus_message_has_interface(message, kService)) {
        static_cast<DBusNotifier*>(self)->handleSignal(message);
    }
    // Returning NOT_YET_HANDLED lets any other handler on the connection still see the message.
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

void DBusNotifier::handleSignal(DBusMessage* message) {
    DBusError error;
    dbus_error_init(&error);
    dbus_uint32_t id = 0;
    if (dbus_message_has_member(message, "ActionInvoked")) {
        const char* key = nullptr;
        if (!dbus_message_get_args(message, &error, DBUS_TYPE_UINT32, &id, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID)) {
            dbus_error_free(&error);
            return;
        }
        // The text is copied out under the lock so that the pasteboard call runs without holding
        // the mutex.
        std::optional<std::string> text;
        {
            std::lock_guard lock(mutex_);
            if (auto it = texts_.find(id); it != texts_.end()) text = it->second;
        }
        if (!text) return;  // another client's notification
        // The default action is not run here: it is posted to the main thread through post_.
        if (std::string(key) == "COPY_ACTION") pasteboard_.setString(*text);
        else if (std::string(key) == "default") onDefaultAction_.postCall(post_);
    } else if (dbus_message_has_member(message, "NotificationClosed")) {
        dbus_uint32_t reason = 0;
        // Any close reason drops the text, so a Copy action can no longer apply to that id.
        if (dbus_message_get_args(message, &error, DBUS_TYPE_UINT32, &id, DBUS_TYPE_UINT32, &reason, DBUS_TYPE_INVALID)) {
            std::lock_guard lock(mutex_);
            texts_.erase(id);
        }
    }
    dbus_error_free(&error);
}

}  // namespace platform::desktop
