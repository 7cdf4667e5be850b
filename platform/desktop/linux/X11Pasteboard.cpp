#include "platform/desktop/linux/X11Pasteboard.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cstring>

namespace platform::desktop {

namespace {

using namespace std::chrono_literals;
constexpr auto kStepTimeout = 2s;  // per request and per INCR chunk
// How long a quit waits for a clipboard manager to take the content over.
constexpr auto kHandOverTimeout = 3s;
// Clipboard histories that know this target leave an entry that offers it
// with this value out of their records.
constexpr const char* kDoNotRecordTarget = "x-kde-passwordManagerHint";
constexpr const char* kDoNotRecordValue = "secret";

bool isMetaTarget(const std::string& name) {
    return name == "TARGETS" || name == "TIMESTAMP" || name == "MULTIPLE" || name == "SAVE_TARGETS" || name == "DELETE";
}

}  // namespace

X11Pasteboard::X11Pasteboard() { startThread("clipboard"); }

X11Pasteboard::~X11Pasteboard() { stopThread(); }

void X11Pasteboard::onStart(Display* display) {
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(display, window_, PropertyChangeMask);
    clipboard_ = x11::atom(display, "CLIPBOARD");
    targets_ = x11::atom(display, "TARGETS");
    timestamp_ = x11::atom(display, "TIMESTAMP");
    incr_ = x11::atom(display, "INCR");
    property_ = x11::atom(display, "_VELMORAND_CLIPBOARD");
    utf8_ = x11::atom(display, "UTF8_STRING");
    multiple_ = x11::atom(display, "MULTIPLE");
    const long maxRequest = XExtendedMaxRequestSize(display) > 0 ? XExtendedMaxRequestSize(display) : XMaxRequestSize(display);
    chunk_ = std::min<std::size_t>(256 * 1024, static_cast<std::size_t>(maxRequest) * 4 - 1024);
    int error = 0;
    if (XFixesQueryExtension(display, &fixesEventBase_, &error)) {
        XFixesSelectSelectionInput(display, window_, clipboard_,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
    } else {
        fixesEventBase_ = -1;
    }
}

void X11Pasteboard::onStop(Display* display) {
    handOverToManager(display);
    XDestroyWindow(display, window_);
}

void X11Pasteboard::handOverToManager(Display* display) {
    if (offer_.empty() || XGetSelectionOwner(display, clipboard_) != window_) return;
    const Atom manager = x11::atom(display, "CLIPBOARD_MANAGER");
    if (XGetSelectionOwner(display, manager) == None) return;
    // The targets to keep, named on our window; the manager then asks for
    // them like any requestor (we serve it from the wait below) and answers
    // once it holds them.
    const Atom list = x11::atom(display, "_VELMORAND_SAVE_TARGETS");
    std::vector<unsigned long> targets;
    for (const auto& [type, bytes] : offer_) targets.push_back(type);
    XChangeProperty(display, window_, list, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
    XConvertSelection(display, manager, x11::atom(display, "SAVE_TARGETS"), list, window_, ownedSince_);
    XEvent event;
    waitForEvent(
        display, event,
        [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == window_ && e.xselection.selection == manager;
        },
        kHandOverTimeout);
}

PasteboardSnapshot X11Pasteboard::snapshot() {
    return call<PasteboardSnapshot>([this](Display* display) { return takeSnapshot(display); }, 60s).value_or(PasteboardSnapshot{});
}

std::optional<std::string> X11Pasteboard::plainText() {
    return call<std::optional<std::string>>(
               [this](Display* display) -> std::optional<std::string> {
                   const Window owner = XGetSelectionOwner(display, clipboard_);
                   if (owner == None) return std::nullopt;
                   if (owner == window_) {
                       for (const auto& [type, bytes] : offer_) {
                           if (type == utf8_) return std::string(bytes.begin(), bytes.end());
                       }
                       return std::nullopt;
                   }
                   auto bytes = convert(display, utf8_);
                   if (!bytes) return std::nullopt;
                   return std::string(bytes->begin(), bytes->end());
               },
               10s)
        .value_or(std::nullopt);
}

void X11Pasteboard::restore(const PasteboardSnapshot& snapshot) {
    call<bool>([this, snapshot](Display* display) {
        if (snapshot.empty()) {
            // No owner: nothing to paste, as before.
            XSetSelectionOwner(display, clipboard_, None, x11::serverTime(display, window_));
            dropOffer();
            ++changeCount_;
            return true;
        }
        Offer offer;
        for (const auto& [type, bytes] : snapshot.front().representations) {
            offer.emplace_back(x11::atom(display, type.c_str()), bytes);
        }
        return own(display, std::move(offer));
    });
}

void X11Pasteboard::setString(std::string_view text) { ownText(text, false); }

void X11Pasteboard::setTransientString(std::string_view text) { ownText(text, true); }

void X11Pasteboard::ownText(std::string_view text, bool transient) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    call<bool>([this, bytes, transient](Display* display) {
        Offer offer;
        for (const char* type : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT"}) {
            offer.emplace_back(x11::atom(display, type), bytes);
        }
        if (transient) {
            const std::string_view secret = kDoNotRecordValue;
            offer.emplace_back(x11::atom(display, kDoNotRecordTarget),
                               std::vector<std::uint8_t>(secret.begin(), secret.end()));
        }
        return own(display, std::move(offer));
    });
}

bool X11Pasteboard::own(Display* display, Offer offer) {
    dropOffer();
    offer_ = std::move(offer);
    ownedSince_ = x11::serverTime(display, window_);
    XSetSelectionOwner(display, clipboard_, window_, ownedSince_);
    ++changeCount_;
    return XGetSelectionOwner(display, clipboard_) == window_;
}

void X11Pasteboard::dropOffer() {
    if (!transfers_.empty()) retired_.push_back(std::move(offer_));
    offer_.clear();
}

// --- requesting --------------------------------------------------------------

PasteboardSnapshot X11Pasteboard::takeSnapshot(Display* display) {
    const Window owner = XGetSelectionOwner(display, clipboard_);
    if (owner == None) return {};
    PasteboardItem item;
    if (owner == window_) {
        for (const auto& [type, bytes] : offer_) item.representations.emplace_back(x11::atomName(display, type), bytes);
    } else {
        const auto list = convert(display, targets_);
        if (!list) return {};
        std::vector<std::uint32_t> atoms(list->size() / 4);
        std::memcpy(atoms.data(), list->data(), atoms.size() * 4);
        for (const std::uint32_t target : atoms) {
            const std::string name = x11::atomName(display, target);
            if (name.empty() || isMetaTarget(name)) continue;
            if (auto data = convert(display, target)) item.representations.emplace_back(name, std::move(*data));
        }
    }
    if (item.representations.empty()) return {};
    return {item};
}

std::optional<std::vector<std::uint8_t>> X11Pasteboard::convert(Display* display, Atom target) {
    XDeleteProperty(display, window_, property_);
    XConvertSelection(display, clipboard_, target, property_, window_, CurrentTime);
    XEvent event;
    const bool answered = waitForEvent(
        display, event,
        [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == window_ && e.xselection.selection == clipboard_;
        },
        kStepTimeout);
    if (!answered || event.xselection.property == None) return std::nullopt;
    auto property = readProperty(display, true);
    if (!property) return std::nullopt;
    if (property->type == incr_) return readIncremental(display);
    return std::move(property->bytes);
}

std::optional<X11Pasteboard::Property> X11Pasteboard::readProperty(Display* display, bool remove) {
    Property result;
    long offset = 0;
    for (;;) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        x11::XErrorTrap trap(display);
        if (XGetWindowProperty(display, window_, property_, offset, 1 << 20, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) != Success) {
            return std::nullopt;
        }
        result.type = type;
        if (data != nullptr) {
            if (format == 32) {
                // Xlib hands 32-bit items over as longs; keep the 32 bits.
                const auto* items = reinterpret_cast<const unsigned long*>(data);
                for (unsigned long i = 0; i < count; ++i) {
                    const auto value = static_cast<std::uint32_t>(items[i]);
                    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
                    result.bytes.insert(result.bytes.end(), bytes, bytes + 4);
                }
            } else {
                result.bytes.insert(result.bytes.end(), data, data + count * static_cast<unsigned long>(format / 8));
            }
            XFree(data);
        }
        if (after == 0 || format == 0) break;
        offset += static_cast<long>(count * static_cast<unsigned long>(format / 8) / 4);
    }
    if (remove) XDeleteProperty(display, window_, property_);
    return result;
}

std::optional<std::vector<std::uint8_t>> X11Pasteboard::readIncremental(Display* display) {
    // Deleting the INCR property (done by the read) asks for the first chunk;
    // each chunk is another new value of the property, and an empty one ends.
    std::vector<std::uint8_t> bytes;
    for (;;) {
        XEvent event;
        const bool arrived = waitForEvent(
            display, event,
            [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property_ &&
                       e.xproperty.state == PropertyNewValue;
            },
            kStepTimeout);
        if (!arrived) return std::nullopt;
        auto chunk = readProperty(display, true);
        if (!chunk) return std::nullopt;
        if (chunk->bytes.empty()) return bytes;
        bytes.insert(bytes.end(), chunk->bytes.begin(), chunk->bytes.end());
    }
}

// --- owning --------------------------------------------------------------------

void X11Pasteboard::handleEvent(Display* display, XEvent& event) {
    if (event.type == SelectionRequest) {
        serve(display, event.xselectionrequest);
    } else if (event.type == SelectionClear && event.xselectionclear.selection == clipboard_) {
        dropOffer();
    } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
        continueTransfer(display, event.xproperty);
    } else if (fixesEventBase_ >= 0 && event.type == fixesEventBase_ + XFixesSelectionNotify) {
        const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        if (notify.owner != window_) ++changeCount_;
    }
}

void X11Pasteboard::serve(Display* display, const XSelectionRequestEvent& request) {
    const Atom property = request.property != None ? request.property : request.target;  // obsolete requestors
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = answer(display, request, property) ? property : None;
    x11::XErrorTrap trap(display);  // the requestor may be gone already
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    trap.sync();
}

bool X11Pasteboard::answer(Display* display, const XSelectionRequestEvent& request, Atom property) {
    if (request.selection != clipboard_ || request.owner != window_ || offer_.empty()) return false;
    if (request.target == multiple_) return answerMultiple(display, request.requestor, property);
    return answerTarget(display, request.requestor, request.target, property);
}

bool X11Pasteboard::answerMultiple(Display* display, Window requestor, Atom property) {
    // The property holds (target, property) pairs; a pair we cannot serve
    // gets None for its property, and the list is written back.
    auto pairs = x11::cardinalProperty(display, requestor, property);
    if (pairs.empty() || pairs.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
        if (pairs[i + 1] == None || !answerTarget(display, requestor, pairs[i], pairs[i + 1])) pairs[i + 1] = None;
    }
    x11::XErrorTrap trap(display);
    XChangeProperty(display, requestor, property, x11::atom(display, "ATOM_PAIR"), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    return trap.sync() == 0;
}

bool X11Pasteboard::answerTarget(Display* display, Window requestor, Atom target, Atom property) {
    x11::XErrorTrap trap(display);
    if (target == targets_) {
        std::vector<unsigned long> atoms{targets_, timestamp_, multiple_};
        for (const auto& [type, bytes] : offer_) atoms.push_back(type);
        XChangeProperty(display, requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        return trap.sync() == 0;
    }
    if (target == timestamp_) {
        const unsigned long time = ownedSince_;
        XChangeProperty(display, requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
        return trap.sync() == 0;
    }
    const auto found = std::find_if(offer_.begin(), offer_.end(), [&](const auto& entry) { return entry.first == target; });
    if (found == offer_.end()) return false;
    const auto& bytes = found->second;
    if (bytes.size() > chunk_) {
        const unsigned long size = bytes.size();
        XSelectInput(display, requestor, PropertyChangeMask);
        XChangeProperty(display, requestor, property, incr_, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        if (trap.sync() != 0) return false;
        transfers_[{requestor, property}] = Transfer{found->first, &bytes, 0};
        return true;
    }
    XChangeProperty(display, requestor, property, found->first, 8, PropModeReplace, bytes.data(),
                    static_cast<int>(bytes.size()));
    return trap.sync() == 0;
}

void X11Pasteboard::continueTransfer(Display* display, const XPropertyEvent& event) {
    const auto it = transfers_.find({event.window, event.atom});
    if (it == transfers_.end()) return;
    Transfer& transfer = it->second;
    const std::size_t length = std::min(chunk_, transfer.data->size() - transfer.offset);
    x11::XErrorTrap trap(display);
    XChangeProperty(display, event.window, event.atom, transfer.type, 8, PropModeReplace,
                    transfer.data->data() + transfer.offset, static_cast<int>(length));
    transfer.offset += length;
    if (length == 0 || trap.sync() != 0) {
        transfers_.erase(it);  // the empty chunk was the last one
        if (transfers_.empty()) retired_.clear();
    }
}

}  // namespace platform::desktop
