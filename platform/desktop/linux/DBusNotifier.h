#pragma once

// Desktop notifications over org.freedesktop.Notifications on the session
// bus. The server's capabilities are asked once: actions are offered only
// when it has them, and the body is escaped when it renders markup. A
// "PASTE_FAILED" notification offers "Copy" (action key "COPY_ACTION"),
// which puts its full text on the pasteboard, and stays until dismissed
// (expire time-out 0, where the server honours it); the default action (a click on
// the notification) calls `onDefaultAction` on the main thread. Action and
// close signals go to every client, so only our own ids count, and a
// notification's text is dropped when the server closes it.
//
// Safe from any thread: requests and signals run on the notifier's own
// thread with its own bus connection, which that thread alone opens, uses
// and closes (no other thread and no main loop ever touches it). The thread
// sleeps until the bus has something for it or a post or the destructor
// wakes it, so a notification goes out at once and the destructor (at quit)
// waits for no poll period. Without a session bus, each post reports the
// error through its callback (on the notifier's thread, as every error
// callback runs) and the start a log line.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/desktop/Notifier.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/linux/MainThreadPost.h"

struct DBusConnection;
struct DBusMessage;
struct DBusWatch;

namespace platform::desktop {

class DBusNotifier final : public Notifier {
public:
    DBusNotifier(Pasteboard& pasteboard, MainThreadPost post, std::function<void()> onDefaultAction);
    ~DBusNotifier() override;

    void post(const Notification& notification, std::function<void(const std::string& error)> onError) override;

    // The text behind each notification still shown (for tests and logs).
    std::size_t openNotificationCount();

private:
    // The notifier's thread: opens the connection, serves, closes it.
    void connect();
    void loop();
    void disconnect();
    void wake();
    static unsigned addWatch(DBusWatch* watch, void* self);
    static void removeWatch(DBusWatch* watch, void* self);
    void deliver(const Notification& notification, const std::function<void(const std::string&)>& onError);
    const std::vector<std::string>& capabilities();
    void handleSignal(DBusMessage* message);
    static unsigned handleMessage(DBusConnection*, DBusMessage* message, void* self);

    Pasteboard& pasteboard_;
    MainThreadPost post_;
    CallbackSlot<> onDefaultAction_;
    DBusConnection* connection_ = nullptr;  // notifier thread only
    std::string connectError_;              // notifier thread only
    std::atomic<bool> stopping_{false};
    int wake_ = -1;                   // eventfd: a post, or the end
    std::vector<DBusWatch*> watches_;  // the connection's descriptors (notifier thread)
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    std::map<std::uint32_t, std::string> texts_;  // by notification id
    std::optional<std::vector<std::string>> capabilities_;
    std::thread thread_;
};

// Escapes text for a markup body: & < > " '.
std::string escapeMarkup(const std::string& text);

}  // namespace platform::desktop
