/*
 * Stands in for a desktop notification daemon on the session bus so tests can see what the code
 * under test sends. The constructor opens a private session-bus connection, claims the service
 * name and installs handle as a message filter. A background thread then pumps the connection
 * until the destructor sets stopping_. handle passes each method call on the notifications
 * interface to reply, which answers GetCapabilities, Notify and GetServerInformation and, for
 * Notify, records the decoded call under mutex_. received() copies that record for the test
 * thread, and invokeAction sends signals from the caller's thread over the same connection.
 */
#include "NotificationTestServer.h"

#include <dbus/dbus.h>

#include <stdexcept>

namespace velmorand_test {

namespace {

constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Reads every string in an array argument without moving the outer iterator; the caller must
// advance past the array itself.
std::vector<std::string> readStrings(DBusMessageIter* array) {
    std::vector<std::string> items;
    DBusMessageIter item;
    dbus_message_iter_recurse(array, &item);
    while (dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_STRING) {
        const char* text = nullptr;
        dbus_message_iter_get_basic(&item, &text);
        items.emplace_back(text);
        dbus_message_iter_next(&item);
    }
    return items;
}

// Collects only the key of each dict entry; the variant values of the hints map are never read.
// Like readStrings, it leaves the outer iterator on the array.
std::vector<std::string> readHintKeys(DBusMessageIter* array) {
    std::vector<std::string> keys;
    DBusMessageIter entry;
    dbus_message_iter_recurse(array, &entry);
    while (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter pair;
        dbus_message_iter_recurse(&entry, &pair);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&pair, &key);
        keys.emplace_back(key);
        dbus_message_iter_next(&entry);
    }
    return keys;
}

// Always advances, even when the argument is not a string and "" is returned, so the positional
// reads that follow stay aligned.
std::string nextString(DBusMessageIter* it) {
    const char* text = "";
    if (dbus_message_iter_get_arg_type(it) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(it, &text);
    dbus_message_iter_next(it);
    return text;
}

}  // namespace

NotificationTestServer::NotificationTestServer() {
    // Thread support is enabled before any connection exists, because the connection is used both
    // by the pump thread and by invokeAction on the test's thread.
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    // A private connection is not shared with other session-bus users in this process, which is
    // why the destructor both closes and unrefs it.
    connection_ = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (connection_ == nullptr) {
        dbus_error_free(&error);
        throw std::runtime_error("no session bus for the notification server");
    }
    // Without this, libdbus ends the whole process when the bus connection drops.
    dbus_connection_set_exit_on_disconnect(connection_, FALSE);
    // DO_NOT_QUEUE makes the request fail at once when another process owns the name, instead of
    // waiting in line for it.
    if (dbus_bus_request_name(connection_, kInterface, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        dbus_error_free(&error);
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
        throw std::runtime_error("cannot own the notification service name");
    }
    dbus_connection_add_filter(connection_, reinterpret_cast<DBusHandleMessageFunction>(&NotificationTestServer::handle), this,
                               nullptr);
    // Each pass blocks for at most 50 ms, so the loop sees stopping_ within about that long after
    // the destructor sets it.
    thread_ = std::thread([this] {
        while (!stopping_) dbus_connection_read_write_dispatch(connection_, 50);
    });
}

NotificationTestServer::~NotificationTestServer() {
    stopping_ = true;
    // Joining before closing keeps the pump thread from touching a closed connection.
    thread_.join();
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
}

std::vector<ReceivedNotification> NotificationTestServer::received() {
    std::lock_guard lock(mutex_);
    return received_;
}

unsigned NotificationTestServer::handle(DBusConnection*, DBusMessage* message, void* self) {
    // Signals and calls on other interfaces are left to libdbus's default handling.
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL || !dbus_message_has_interface(message, kInterface)) {
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    static_cast<NotificationTestServer*>(self)->reply(message);
    return DBUS_HANDLER_RESULT_HANDLED;
}

void NotificationTestServer::reply(DBusMessage* message) {
    DBusMessage* answer = dbus_message_new_method_return(message);
    DBusMessageIter out;
    dbus_message_iter_init_append(answer, &out);
    // Method calls other than the three below get an empty method return.
    if (dbus_message_has_member(message, "GetCapabilities")) {
        DBusMessageIter list;
        dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "s", &list);
        for (const char* capability : {"actions", "body", "body-markup"}) {
            dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &capability);
        }
        dbus_message_iter_close_container(&out, &list);
    } else if (dbus_message_has_member(message, "Notify")) {
        ReceivedNotification notification;
        DBusMessageIter in;
        dbus_message_iter_init(message, &in);
        // Arguments are read in Notify's order: app name, replaces id, icon, summary, body,
        // actions, hints, expiration timeout.
        notification.appName = nextString(&in);
        dbus_message_iter_next(&in);  // replaces id
        dbus_message_iter_next(&in);  // icon
        notification.summary = nextString(&in);
        notification.body = nextString(&in);
        notification.actions = readStrings(&in);
        dbus_message_iter_next(&in);
        notification.hintKeys = readHintKeys(&in);
        dbus_message_iter_next(&in);
        // If the last argument is missing or is not an int32, expireTimeout keeps its default of
        // -2.
        if (dbus_message_iter_get_arg_type(&in) == DBUS_TYPE_INT32) dbus_message_iter_get_basic(&in, &notification.expireTimeout);
        {
            std::lock_guard lock(mutex_);
            // Ids count up from 1 and the replaces id is ignored, so every call gets a new id: the
            // first Notify is answered with 1, the next with 2.
            notification.id = nextId_++;
            received_.push_back(notification);
        }
        const dbus_uint32_t id = notification.id;
        dbus_message_iter_append_basic(&out, DBUS_TYPE_UINT32, &id);
    } else if (dbus_message_has_member(message, "GetServerInformation")) {
        // Name, vendor, version and specification version, in that order.
        for (const char* text : {"velmorand-test", "velmorand", "1", "1.2"}) {
            dbus_message_iter_append_basic(&out, DBUS_TYPE_STRING, &text);
        }
    }
    dbus_connection_send(connection_, answer, nullptr);
    dbus_message_unref(answer);
}

// A non-null key selects the (id, key) arguments of ActionInvoked; otherwise the signal carries
// (id, reason), as NotificationClosed needs.
void NotificationTestServer::emitSignal(const char* member, std::uint32_t id, const std::string* key, std::uint32_t reason) {
    DBusMessage* signal = dbus_message_new_signal(kPath, kInterface, member);
    const dbus_uint32_t value = id;
    if (key != nullptr) {
        const char* text = key->c_str();
        dbus_message_append_args(signal, DBUS_TYPE_UINT32, &value, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    } else {
        const dbus_uint32_t why = reason;
        dbus_message_append_args(signal, DBUS_TYPE_UINT32, &value, DBUS_TYPE_UINT32, &why, DBUS_TYPE_INVALID);
    }
    dbus_connection_send(connection_, signal, nullptr);
    // Flushing sends the signal before this returns, instead of leaving it for the pump thread's
    // next pass.
    dbus_connection_flush(connection_);
    dbus_message_unref(signal);
}

void NotificationTestServer::invokeAction(std::uint32_t id, const std::string& key) {
    emitSignal("ActionInvoked", id, &key, 0);
    // Reason 2 is the notification specification's code for dismissed by the user.
    emitSignal("NotificationClosed", id, nullptr, 2);
}

}  // namespace velmorand_test
