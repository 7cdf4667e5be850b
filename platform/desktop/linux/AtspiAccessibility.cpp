/*
 * Gives access to the focused text element of another application through the AT-SPI accessibility
 * bus, reached over D-Bus. All bus traffic runs on one worker thread (AtspiWorker) that alone owns
 * a private AtspiBus connection; callers on other threads queue a job and wait a bounded time for
 * its answer, getting none on a time-out. focusedElement() finds the accessible application whose
 * bus name belongs to the frontmost process, then searches its tree depth-first for the focused
 * object. The AtspiElement it returns holds only that object's bus name and path and a weak
 * reference to the worker, so each query on it is a fresh job.
 */
#include "platform/desktop/linux/AtspiAccessibility.h"

#include <dbus/dbus.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Logger.h"

namespace platform::desktop {

namespace {

using namespace std::chrono_literals;
// A caller of AtspiWorker::call may wait this long twice, once for the connection and once for its
// job's answer, so up to 4 s on the first call.
constexpr auto kAnswerTimeout = 2s;  // what the caller waits at most for one answer
// A job that makes many calls, such as the focus search, can take far longer than kAnswerTimeout
// in total; its caller then gets nothing while the job still runs to its end on the worker.
constexpr int kCallTimeoutMs = 800;  // what one round trip to another application may take
// Milliseconds allowed for asking the session bus where the accessibility bus is; paid at each
// connect, including reconnects after the bus went away.
constexpr int kAddressTimeoutMs = 5000;
// Levels below the application that findFocused descends at most.
constexpr int kSearchDepth = 40;
// Nodes findFocused may visit per application; one budget is shared by the whole search, not per
// branch.
constexpr int kSearchNodes = 4000;

// The accessibility protocol's names and numbers.
constexpr const char* kAccessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* kTextInterface = "org.a11y.atspi.Text";
constexpr const char* kRegistryName = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
// Bit numbers in the set built by states(); e.g. kStateSelectableText 38 is bit 6 of the reply's
// second 32-bit word.
constexpr unsigned kStateEditable = 7;
constexpr unsigned kStateFocused = 12;
constexpr unsigned kStateShowing = 25;
constexpr unsigned kStateSelectableText = 38;
// value() compares the role with this to withhold a password field's text.
constexpr std::uint32_t kRolePasswordText = 40;
// The coordinate-type argument of the extents calls; the boxes are turned into Rects unchanged.
constexpr std::uint32_t kScreenCoordinates = 0;

// Built on first use and shared by every later call.
const Logger& log() {
    static const Logger logger("com.harmelund.velmorand", "accessibility");
    return logger;
}

// An object in another application's accessibility tree: the bus name of
// its application and its path there.
struct ObjectRef {
    // The application's bus name, used as the destination of every call on the object.
    std::string name;
    std::string path;
};

// A message owned until the end of its scope.
class Message {
public:
    // Takes over the caller's reference; a null message is allowed and stands for a failed call.
    explicit Message(DBusMessage* message = nullptr) : message_(message) {}
    // Moving leaves the source null, so exactly one of the two releases the reference; move
    // assignment is not allowed.
    Message(Message&& other) noexcept : message_(std::exchange(other.message_, nullptr)) {}
    Message& operator=(Message&&) = delete;
    ~Message() {
        if (message_ != nullptr) dbus_message_unref(message_);
    }
    // Lends the pointer; ownership stays here.
    DBusMessage* get() const { return message_; }
    explicit operator bool() const { return message_ != nullptr; }

    // Appends arguments of the basic types: int32, uint32, string.
    template <typename... Args>
    Message& append(Args... args) {
        (appendOne(args), ...);
        return *this;
    }

    // Whether the message's arguments have exactly this signature.
    bool hasSignature(const char* signature) const {
        // A null message has no signature, so every parser treats a failed or timed-out call as an
        // absent answer.
        return message_ != nullptr && dbus_message_has_signature(message_, signature);
    }

private:
    // Overloads pick the D-Bus type from the C++ type: an int32 index is sent as INT32, a uint32
    // such as kScreenCoordinates as UINT32, a const char* as STRING, each appended in argument
    // order.
    void appendOne(std::int32_t value) { dbus_message_append_args(message_, DBUS_TYPE_INT32, &value, DBUS_TYPE_INVALID); }
    void appendOne(std::uint32_t value) { dbus_message_append_args(message_, DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID); }
    void appendOne(const char* value) { dbus_message_append_args(message_, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID); }

    DBusMessage* message_;
};

// Reads `count` int32 values from the start of a reply of that many.
template <std::size_t count>
std::optional<std::array<std::int32_t, count>> int32Values(const Message& reply) {
    // The expected signature is `count` letters 'i', e.g. "iiii" for an extents reply; matching it
    // first guarantees the reads below meet exactly that many int32 values.
    if (!reply.hasSignature(std::string(count, 'i').c_str())) return std::nullopt;
    std::array<std::int32_t, count> values{};
    DBusMessageIter it;
    dbus_message_iter_init(reply.get(), &it);
    for (auto& value : values) {
        dbus_message_iter_get_basic(&it, &value);
        dbus_message_iter_next(&it);
    }
    return values;
}

// Asks the session bus where the accessibility bus is; empty when nowhere.
std::string accessibilityBusAddress() {
    // The environment variable wins; an empty value is ignored.
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) return address;
    DBusError error;
    dbus_error_init(&error);
    // A private connection, so closing it below leaves any shared session connection of the
    // process alone.
    DBusConnection* session = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (session == nullptr) {
        dbus_error_free(&error);
        return {};
    }
    // Otherwise a dropped bus would end the whole process, libdbus's default for bus connections.
    dbus_connection_set_exit_on_disconnect(session, FALSE);
    Message call(dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
    Message reply(dbus_connection_send_with_reply_and_block(session, call.get(), kAddressTimeoutMs, &error));
    std::string address;
    const char* text = nullptr;
    // The reply is null on an error or the time-out, and must carry a string as its first
    // argument.
    if (reply && dbus_message_get_args(reply.get(), &error, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) && text) {
        address = text;
    }
    dbus_error_free(&error);
    // A private connection must be closed before its last reference is dropped.
    dbus_connection_close(session);
    dbus_connection_unref(session);
    return address;
}

}  // namespace

// The connection to the accessibility bus and the calls made over it. It is
// made, used and closed by the worker thread alone, and is watched by no
// main loop: each call waits for its own reply, and whatever else arrives
// (a reply after its time-out) is dropped after the job. Nothing of it is
// shared with the toolkit's event loop or any other thread.
class AtspiBus {
public:
    AtspiBus() = default;
    AtspiBus(const AtspiBus&) = delete;
    AtspiBus& operator=(const AtspiBus&) = delete;
    ~AtspiBus() { disconnect(); }

    bool connect() {
        // Dropping any old connection first lets the worker call this again to reconnect.
        disconnect();
        const std::string address = accessibilityBusAddress();
        if (address.empty()) return false;
        DBusError error;
        dbus_error_init(&error);
        DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
        if (connection == nullptr) {
            dbus_error_free(&error);
            return false;
        }
        dbus_connection_set_exit_on_disconnect(connection, FALSE);
        // Registers with the bus (its Hello), which must happen before any method call on a
        // connection opened this way.
        if (!dbus_bus_register(connection, &error)) {
            dbus_error_free(&error);
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
            return false;
        }
        connection_ = connection;
        return true;
    }
    // A bus that dropped the connection leaves connection_ set but not connected; the worker's
    // loop relies on this to reconnect.
    bool connected() const { return connection_ != nullptr && dbus_connection_get_is_connected(connection_); }

    // Drops what arrived unasked: late replies and bus signals.
    void discardUnasked() {
        if (connection_ == nullptr) return;
        // Reads what is already waiting without blocking (time-out 0); with no handler installed,
        // dispatching each queued message discards it, until none remains.
        dbus_connection_read_write(connection_, 0);
        while (dbus_connection_dispatch(connection_) == DBUS_DISPATCH_DATA_REMAINS) {
        }
    }

    std::optional<std::int32_t> childCount(const ObjectRef& object) {
        return int32Property(object, kAccessibleInterface, "ChildCount");
    }
    std::optional<ObjectRef> childAt(const ObjectRef& object, std::int32_t index) {
        // The reply is one struct of bus name and object path.
        Message reply = call(method(object, kAccessibleInterface, "GetChildAtIndex").append(index));
        if (!reply.hasSignature("(so)")) return std::nullopt;
        DBusMessageIter it, reference;
        dbus_message_iter_init(reply.get(), &it);
        dbus_message_iter_recurse(&it, &reference);
        const char* name = nullptr;
        const char* path = nullptr;
        dbus_message_iter_get_basic(&reference, &name);
        dbus_message_iter_next(&reference);
        dbus_message_iter_get_basic(&reference, &path);
        // An application that has no such child answers with a null reference.
        if (name == nullptr || *name == '\0' || path == nullptr || std::string_view(path) == "/org/a11y/atspi/null") {
            return std::nullopt;
        }
        return ObjectRef{name, path};
    }
    // The object's states as a bit set; empty when unknown.
    std::uint64_t states(const ObjectRef& object) {
        Message reply = call(method(object, kAccessibleInterface, "GetState"));
        // An unknown state set is 0, in which hasAny finds no state.
        if (!reply.hasSignature("au")) return 0;
        dbus_uint32_t* words = nullptr;
        int count = 0;
        DBusError error;
        dbus_error_init(&error);
        std::uint64_t bits = 0;
        if (dbus_message_get_args(reply.get(), &error, DBUS_TYPE_ARRAY, DBUS_TYPE_UINT32, &words, &count,
                                  DBUS_TYPE_INVALID)) {
            // Only the first two words are kept, so states numbered 64 or more are never seen.
            if (count > 0) bits |= words[0];
            if (count > 1) bits |= std::uint64_t(words[1]) << 32;
        }
        dbus_error_free(&error);
        return bits;
    }
    std::optional<std::uint32_t> role(const ObjectRef& object) {
        Message reply = call(method(object, kAccessibleInterface, "GetRole"));
        if (!reply.hasSignature("u")) return std::nullopt;
        dbus_uint32_t value = 0;
        DBusMessageIter it;
        dbus_message_iter_init(reply.get(), &it);
        dbus_message_iter_get_basic(&it, &value);
        return value;
    }
    bool implements(const ObjectRef& object, const char* interface) {
        Message reply = call(method(object, kAccessibleInterface, "GetInterfaces"));
        if (!reply.hasSignature("as")) return false;
        char** names = nullptr;
        int count = 0;
        DBusError error;
        dbus_error_init(&error);
        bool found = false;
        if (dbus_message_get_args(reply.get(), &error, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &names, &count,
                                  DBUS_TYPE_INVALID)) {
            // Stops at the first matching interface name.
            for (int i = 0; i < count && !found; ++i) found = std::string_view(names[i]) == interface;
            // The string array is freed only when get_args filled it.
            dbus_free_string_array(names);
        }
        dbus_error_free(&error);
        return found;
    }
    // The process behind an application's bus name, as the bus knows it.
    std::optional<ProcessId> processId(const std::string& name) {
        // Asked of the bus daemon itself, not of the application.
        Message message(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                                      "GetConnectionUnixProcessID"));
        Message reply = call(std::move(message.append(name.c_str())));
        if (!reply.hasSignature("u")) return std::nullopt;
        dbus_uint32_t value = 0;
        DBusMessageIter it;
        dbus_message_iter_init(reply.get(), &it);
        dbus_message_iter_get_basic(&it, &value);
        // The bus answers an unsigned 32-bit id; it is cast to the signed ProcessId.
        return static_cast<ProcessId>(value);
    }

    std::optional<std::int32_t> selectionCount(const ObjectRef& text) {
        const auto values = int32Values<1>(call(method(text, kTextInterface, "GetNSelections")));
        if (!values) return std::nullopt;
        return (*values)[0];
    }
    // The selection's start and end offsets.
    std::optional<std::array<std::int32_t, 2>> selection(const ObjectRef& text, std::int32_t index) {
        // Answers the two offsets in reply order; selectedTextRange turns them into a location and
        // a length.
        return int32Values<2>(call(method(text, kTextInterface, "GetSelection").append(index)));
    }
    std::optional<std::int32_t> caretOffset(const ObjectRef& text) { return int32Property(text, kTextInterface, "CaretOffset"); }
    // x, y, width and height on the screen.
    std::optional<std::array<std::int32_t, 4>> characterExtents(const ObjectRef& text, std::int32_t offset) {
        return int32Values<4>(
            call(method(text, kTextInterface, "GetCharacterExtents").append(offset, kScreenCoordinates)));
    }
    std::optional<std::array<std::int32_t, 4>> rangeExtents(const ObjectRef& text, std::int32_t start, std::int32_t end) {
        return int32Values<4>(
            call(method(text, kTextInterface, "GetRangeExtents").append(start, end, kScreenCoordinates)));
    }
    std::optional<std::string> text(const ObjectRef& text, std::int32_t start, std::int32_t end) {
        Message reply = call(method(text, kTextInterface, "GetText").append(start, end));
        if (!reply.hasSignature("s")) return std::nullopt;
        const char* content = nullptr;
        DBusMessageIter it;
        dbus_message_iter_init(reply.get(), &it);
        dbus_message_iter_get_basic(&it, &content);
        // A null string reads as empty text.
        return std::string(content != nullptr ? content : "");
    }

private:
    void disconnect() {
        if (connection_ == nullptr) return;
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
        connection_ = nullptr;
    }

    // May hold a null message when it cannot be built; call() then sends nothing.
    static Message method(const ObjectRef& object, const char* interface, const char* name) {
        return Message(dbus_message_new_method_call(object.name.c_str(), object.path.c_str(), interface, name));
    }

    // The reply to a call, or nothing on an error, a time-out or a lost bus.
    Message call(Message&& message) {
        // Without a connection or a message, answers a null reply at once.
        if (connection_ == nullptr || !message) return Message();
        DBusError error;
        dbus_error_init(&error);
        // Blocks up to kCallTimeoutMs; the error's details are dropped, a null reply alone tells
        // the caller it failed.
        Message reply(dbus_connection_send_with_reply_and_block(connection_, message.get(), kCallTimeoutMs, &error));
        dbus_error_free(&error);
        return reply;
    }
    // Accepts the lvalue that a chained append() returns on a temporary from method(); the
    // reference only borrows it, and the temporary lives until the end of the full expression,
    // past the blocking send.
    Message call(Message& message) { return call(std::move(message)); }

    std::optional<std::int32_t> int32Property(const ObjectRef& object, const char* interface, const char* property) {
        // Asks the standard properties interface with the interface and property name; the value
        // comes back in a variant.
        Message get(dbus_message_new_method_call(object.name.c_str(), object.path.c_str(), DBUS_INTERFACE_PROPERTIES, "Get"));
        Message reply = call(get.append(interface, property));
        if (!reply.hasSignature("v")) return std::nullopt;
        DBusMessageIter it, variant;
        dbus_message_iter_init(reply.get(), &it);
        dbus_message_iter_recurse(&it, &variant);
        // Only an INT32 inside the variant counts; any other type answers none.
        if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_INT32) return std::nullopt;
        dbus_int32_t value = 0;
        dbus_message_iter_get_basic(&variant, &value);
        return value;
    }

    DBusConnection* connection_ = nullptr;
};

// The thread every accessibility call runs on, with the bus connection it
// alone uses.
class AtspiWorker {
public:
    // Member order matters here: ready_ is taken from readyPromise_ before thread_, declared last,
    // starts loop() on fully built members.
    AtspiWorker() : ready_(readyPromise_.get_future().share()), thread_([this] { loop(); }) {}
    // Sets stopping_ under the lock so the loop cannot miss it between its check and its wait;
    // queued jobs not yet started are not run.
    ~AtspiWorker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Queues `job` for the worker and waits for its result; none when the bus is absent or either
    // wait times out.
    template <typename T>
    std::optional<T> call(std::function<T(AtspiBus&)> job) {
        // Waits for the connection once; a bus that never answers costs
        // the first callers one answer's time-out each, not more.
        if (ready_.wait_for(kAnswerTimeout) != std::future_status::ready || !ready_.get()) return std::nullopt;
        // Shared so the worker still has a live promise to fill after a timed-out caller has
        // returned.
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back([promise, job = std::move(job)](AtspiBus& bus) { promise->set_value(job(bus)); });
        }
        changed_.notify_all();
        // After a time-out the job still runs later on the worker and its answer is dropped there.
        if (future.wait_for(kAnswerTimeout) != std::future_status::ready) return std::nullopt;
        return future.get();
    }

private:
    void loop() {
        AtspiBus bus;
        // Connects on the worker thread itself, so the connection is never touched elsewhere.
        const bool available = bus.connect();
        if (!available) log().error("No accessibility bus: caret position and paste checks are unavailable");
        // Set only after the first connect, so every caller's ready_ wait ends here, ready or not.
        readyPromise_.set_value(available);
        bool lost = false;
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Checked before the queue, so jobs still queued at destruction never run.
            if (stopping_) break;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            // Unlocked while the job runs, so other threads can queue meanwhile.
            lock.unlock();
            // A bus that went away (restarted with the session's
            // accessibility service) is looked for again at each job.
            if (available && !bus.connected()) {
                if (!lost) log().error("The accessibility bus went away: connecting again");
                lost = !bus.connect();
            }
            // Runs even after a failed reconnect: connection_ is then null, so each of its calls
            // answers nothing.
            job(bus);
            // Clears late replies after every job, so they cannot pile up on an unwatched
            // connection.
            bus.discardUnasked();
            job = nullptr;  // its answer, if nobody waits for it any more, goes here
            lock.lock();
        }
    }

    std::promise<bool> readyPromise_;
    std::shared_future<bool> ready_;  // whether the accessibility bus is there
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void(AtspiBus&)>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

namespace {

// Each state number must be below 64 to name a bit of the set.
bool hasAny(std::uint64_t states, std::initializer_list<unsigned> wanted) {
    for (const unsigned state : wanted) {
        if (states & (std::uint64_t(1) << state)) return true;
    }
    return false;
}

// Whether the object is a text the user edits or selects in.
bool isText(AtspiBus& bus, const ObjectRef& object) {
    // Both a text state and the Text interface are needed; either missing, or an unanswered call,
    // answers false.
    return hasAny(bus.states(object), {kStateEditable, kStateSelectableText}) && bus.implements(object, kTextInterface);
}

// An accessible object of another application, each query run as one worker job.
class AtspiElement final : public AccessibleElement {
public:
    // Elements hold the worker weakly: an answer that outlives its caller's
    // wait is dropped on the worker thread, which must never be the one to
    // destroy (and join) the worker.
    AtspiElement(std::weak_ptr<AtspiWorker> worker, ObjectRef object)
        : worker_(std::move(worker)), object_(std::move(object)) {}

    // Answers whether the object is text at all, not whether a selection exists; false on a
    // time-out.
    bool hasSelectedTextRange() override {
        return run<bool>([object = object_](AtspiBus& bus) { return isText(bus, object); }).value_or(false);
    }
    bool hasSelectedTextMarkerRange() override { return false; }  // AT-SPI has no marker ranges

    std::optional<TextRange> selectedTextRange() override {
        return run<std::optional<TextRange>>([object = object_](AtspiBus& bus) -> std::optional<TextRange> {
                   if (!isText(bus, object)) return std::nullopt;
                   // Uses only the first selection; with none, the caret is reported as an empty
                   // range.
                   if (const auto count = bus.selectionCount(object); count && *count > 0) {
                       const auto selection = bus.selection(object, 0);
                       if (!selection) return std::nullopt;
                       // E.g. offsets 5 and 12 give location 5, length 7.
                       return TextRange{(*selection)[0], (*selection)[1] - (*selection)[0]};
                   }
                   const auto caret = bus.caretOffset(object);
                   // A negative caret offset means there is no caret.
                   if (!caret || *caret < 0) return std::nullopt;
                   return TextRange{*caret, 0};
               })
            .value_or(std::nullopt);
    }

    std::optional<Rect> boundsForRange(TextRange range) override {
        return run<std::optional<Rect>>([object = object_, range](AtspiBus& bus) -> std::optional<Rect> {
                   if (!isText(bus, object)) return std::nullopt;
                   const auto start = static_cast<std::int32_t>(range.location);
                   // Length 1 asks for one character's box, any other length for the range's; e.g.
                   // {10, 3} asks GetRangeExtents(10, 13), and length 0 an empty range at the
                   // start.
                   const auto box = range.length == 1
                                        ? bus.characterExtents(object, start)
                                        : bus.rangeExtents(object, start, start + static_cast<std::int32_t>(range.length));
                   if (!box) return std::nullopt;
                   return Rect{double((*box)[0]), double((*box)[1]), double((*box)[2]), double((*box)[3])};
               })
            .value_or(std::nullopt);
    }

    std::vector<AccessibleElementRef> children() override {
        // Every child costs a call inside one job, so a long child list can outlast the caller's
        // wait and answer an empty vector; children answered with a null reference are skipped.
        return run<std::vector<AccessibleElementRef>>([object = object_, worker = worker_](AtspiBus& bus) {
                   std::vector<AccessibleElementRef> result;
                   const std::int32_t count = bus.childCount(object).value_or(0);
                   for (std::int32_t i = 0; i < count; ++i) {
                       if (auto child = bus.childAt(object, i)) {
                           result.push_back(std::make_shared<AtspiElement>(worker, std::move(*child)));
                       }
                   }
                   return result;
               })
            .value_or(std::vector<AccessibleElementRef>{});
    }

    std::optional<std::string> value() override {
        return run<std::optional<std::string>>([object = object_](AtspiBus& bus) -> std::optional<std::string> {
                   // An unknown role compares unequal, so such an object still has its text read.
                   if (bus.role(object) == kRolePasswordText) return std::nullopt;
                   if (!bus.implements(object, kTextInterface)) return std::nullopt;
                   // End offset -1 asks for the text up to its end.
                   return bus.text(object, 0, -1);
               })
            .value_or(std::nullopt);
    }

private:
    template <typename T>
    std::optional<T> run(std::function<T(AtspiBus&)> job) {
        // Fails once the AtspiAccessibility that owned the worker is gone; the element then
        // answers nothing.
        const auto worker = worker_.lock();
        if (!worker) return std::nullopt;
        return worker->call<T>(std::move(job));
    }

    std::weak_ptr<AtspiWorker> worker_;
    ObjectRef object_;
};

// Depth-first search for the focused element below `node`, whose states
// are known (worker thread).
std::optional<ObjectRef> findFocused(AtspiBus& bus, const ObjectRef& node, std::uint64_t states, int depth, int& budget) {
    // The budget drops for each visited node, including those of abandoned branches.
    if (depth > kSearchDepth || --budget < 0) return std::nullopt;
    // Depth 0 is the application itself, which never counts as the focus.
    if (depth > 0 && hasAny(states, {kStateFocused})) return node;
    const std::int32_t count = bus.childCount(node).value_or(0);
    for (std::int32_t i = 0; i < count && budget >= 0; ++i) {
        const auto child = bus.childAt(node, i);
        if (!child) continue;
        const std::uint64_t childStates = bus.states(*child);
        // Only showing subtrees can hold the keyboard focus.
        if (depth > 0 && !hasAny(childStates, {kStateShowing})) continue;
        if (auto found = findFocused(bus, *child, childStates, depth + 1, budget)) return found;
    }
    return std::nullopt;
}

}  // namespace

// The worker, and with it the bus connection, starts at construction.
AtspiAccessibility::AtspiAccessibility(WindowSystem& windows, std::function<bool()> canSendKeys)
    : windows_(windows), canSendKeys_(std::move(canSendKeys)), worker_(std::make_shared<AtspiWorker>()) {}

AtspiAccessibility::~AtspiAccessibility() = default;

// Without a callback, sending keys counts as impossible.
bool AtspiAccessibility::isTrusted() { return canSendKeys_ && canSendKeys_(); }

bool AtspiAccessibility::isTrustedWithPrompt() {
    if (isTrusted()) return true;
    // There is nothing to grant on X11: without XTest no key can be sent.
    log().error("Cannot send keys to other applications: the X display has no XTest extension");
    return false;
}

AccessibleElementRef AtspiAccessibility::focusedElement() {
    const auto pid = windows_.frontmostProcess();
    // No frontmost process gives no element.
    if (!pid) return nullptr;
    return focusedElement(*pid);
}

AccessibleElementRef AtspiAccessibility::focusedElement(ProcessId pid) {
    // Elements get only a weak reference, as AtspiElement requires.
    std::weak_ptr<AtspiWorker> worker = worker_;
    return worker_
        ->call<AccessibleElementRef>([worker, pid](AtspiBus& bus) -> AccessibleElementRef {
            // The desktop's children are the applications.
            const ObjectRef desktop{kRegistryName, kRootPath};
            const std::int32_t count = bus.childCount(desktop).value_or(0);
            for (std::int32_t i = 0; i < count; ++i) {
                const auto application = bus.childAt(desktop, i);
                // An application whose process id cannot be read is skipped; each application
                // costs one bus call to check.
                if (!application || bus.processId(application->name) != pid) continue;
                // A fresh node budget for each application of that process.
                int budget = kSearchNodes;
                // States 0 for the application is enough: findFocused does not test the states at
                // depth 0.
                if (auto focused = findFocused(bus, *application, 0, 0, budget)) {
                    return std::make_shared<AtspiElement>(worker, std::move(*focused));
                }
            }
            // Nothing focused found; a job that outlasts the wait also ends as nullptr through
            // value_or.
            return nullptr;
        })
        .value_or(nullptr);
}

}  // namespace platform::desktop
