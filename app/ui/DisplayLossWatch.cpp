#include "app/ui/DisplayLossWatch.h"

#include <QGuiApplication>
#include <QString>

#include <glib.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <utility>

#include "platform/desktop/linux/DisplayLoss.h"

namespace velmorand::ui {

namespace {

// The toolkit's warning right before it ends the process over a broken
// connection.
constexpr const char* kToolkitGivesUp = "The X11 connection broke";

std::function<void()>* lastChanceHandler = nullptr;  // main thread
QtMessageHandler previousMessageHandler = nullptr;

void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (lastChanceHandler != nullptr && message.startsWith(QLatin1String(kToolkitGivesUp))) {
        platform::desktop::reportDisplayLost();
        (*lastChanceHandler)();
        return;
    }
    if (previousMessageHandler != nullptr) previousMessageHandler(type, context, message);
}

}  // namespace

struct DisplayLossWatch::Source {
    GSource base;  // first: GLib hands this pointer to the callbacks
    xcb_connection_t* toolkit;
    std::function<void()>* quit;
    bool fired;

    bool lost() const {
        return platform::desktop::displayLost() || (toolkit != nullptr && xcb_connection_has_error(toolkit) != 0);
    }
    static gboolean prepare(GSource* source, gint* timeout) {
        *timeout = -1;
        return reinterpret_cast<Source*>(source)->lost();
    }
    static gboolean check(GSource* source) { return reinterpret_cast<Source*>(source)->lost(); }
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        auto* self = reinterpret_cast<Source*>(source);
        if (!self->fired) {
            self->fired = true;
            platform::desktop::reportDisplayLost();  // the toolkit's connection may have seen it first
            (*self->quit)();
        }
        // Ready for good: the toolkit's source, ranked below, is never
        // dispatched again.
        return G_SOURCE_CONTINUE;
    }
    static void finalize(GSource* source) { delete reinterpret_cast<Source*>(source)->quit; }
};

DisplayLossWatch::DisplayLossWatch(std::function<void()> quit, std::function<void()> lastChance) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // The toolkit's Xlib connection, where it has one, goes on after a loss
    // like ours instead of ending the process from whichever thread saw it.
    if (x11 != nullptr) platform::desktop::guardToolkitDisplay(x11->display());

    static GSourceFuncs functions{Source::prepare, Source::check, Source::dispatch, Source::finalize, nullptr, nullptr};
    GSource* source = g_source_new(&functions, sizeof(Source));
    source_ = reinterpret_cast<Source*>(source);
    source_->toolkit = x11 != nullptr ? x11->connection() : nullptr;
    source_->quit = new std::function<void()>(std::move(quit));
    source_->fired = false;
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_name(source, "X server loss");
    g_source_attach(source, g_main_context_default());

    lastChanceHandler = new std::function<void()>(std::move(lastChance));
    previousMessageHandler = qInstallMessageHandler(watchMessages);
    // A connection of ours that sees the loss wakes the main loop, which
    // then finds the source ready.
    platform::desktop::setDisplayLostHandler([] { g_main_context_wakeup(g_main_context_default()); });
}

DisplayLossWatch::~DisplayLossWatch() {
    platform::desktop::setDisplayLostHandler(nullptr);
    qInstallMessageHandler(previousMessageHandler);
    delete std::exchange(lastChanceHandler, nullptr);
    GSource* source = &source_->base;
    g_source_destroy(source);
    g_source_unref(source);
}

}  // namespace velmorand::ui
