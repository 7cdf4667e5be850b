#pragma once

// A notification server on the test's session bus: it owns
// org.freedesktop.Notifications, offers actions and body markup, records
// every Notify call and can invoke an action the way a user click would
// (ActionInvoked, then NotificationClosed with reason 2).

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct DBusConnection;
struct DBusMessage;

namespace velmorand_test {

struct ReceivedNotification {
    std::uint32_t id = 0;
    std::string appName, summary, body;
    std::vector<std::string> actions;  // key, label, key, label ...
    std::vector<std::string> hintKeys;
    std::int32_t expireTimeout = -2;  // -1: the server's default, 0: until dismissed
};

class NotificationTestServer {
public:
    NotificationTestServer();  // throws when the bus or the name cannot be had
    ~NotificationTestServer();
    NotificationTestServer(const NotificationTestServer&) = delete;
    NotificationTestServer& operator=(const NotificationTestServer&) = delete;

    std::vector<ReceivedNotification> received();
    void invokeAction(std::uint32_t id, const std::string& key);

private:
    static unsigned handle(DBusConnection*, DBusMessage* message, void* self);
    void reply(DBusMessage* message);
    void emitSignal(const char* member, std::uint32_t id, const std::string* key, std::uint32_t reason);

    DBusConnection* connection_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<ReceivedNotification> received_;
    std::uint32_t nextId_ = 1;
    std::thread thread_;
};

}  // namespace velmorand_test
