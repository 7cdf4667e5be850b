// Velmorand: dictation into any application, with an on-device speech engine.
//
//   velmorand                     starts the application (one per session; a
//                                 second start brings the first one's menu forward)
//   velmorand --print-model-name  prints the model the setup will load and exits
//
// The settings file, the model store and the hub endpoint (HF_ENDPOINT) are
// described in the README.

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "ZazizirOda/core/Constants.h"
#include "app/ui/ShellApplication.h"
#include "app/ui/SingleInstance.h"

int main(int argc, char** argv) {
    using velmorand::ui::ShellApplication;
    using velmorand::ui::SingleInstance;
    try {
        // The hub client's own rule: HF_ENDPOINT replaces the default hub.
        if (const char* endpoint = std::getenv("HF_ENDPOINT"); endpoint && *endpoint) {
            zaziziroda::Constants::setDefaultRemoteEndpoint(endpoint);
        }
        if (argc == 2 && std::strcmp(argv[1], "--print-model-name") == 0) {
            std::printf("%s\n", ShellApplication::chosenModelName().c_str());
            return 0;
        }
        if (argc > 1) {
            std::fprintf(stderr, "usage: velmorand [--print-model-name]\n");
            return 2;
        }
        if (const auto problem = ShellApplication::displayUnavailable()) {
            std::fprintf(stderr, "velmorand: %s; Velmorand needs a running X11 desktop.\n", problem->c_str());
            return 1;
        }
        SingleInstance::Start start = SingleInstance::start(SingleInstance::defaultLockPath());
        if (!start.message.empty()) std::fprintf(stderr, "%s\n", start.message.c_str());
        if (!start.guard) return start.exitStatus;
        SingleInstance& instance = *start.guard;
        // X11 only: the hot keys, paste keys and input shape speak to the X server.
        qputenv("QT_QPA_PLATFORM", "xcb");
        QApplication qt(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Velmorand"));
        QApplication::setApplicationVersion(QString::fromLatin1(ShellApplication::kVersion));
        QApplication::setDesktopFileName(QStringLiteral("velmorand"));
        ShellApplication shell(ShellApplication::linuxDesktop(&instance));
        return shell.run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmorand: %s\n", error.what());
        return 1;
    }
}
