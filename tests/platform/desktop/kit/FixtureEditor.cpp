// The paste target of the desktop tests: a window with one text field, its
// accessibility bridge forced on. It prints "window <id>" once shown,
// "accessible" once the bridge is active, "text <text>" (backslash and
// newline escaped) whenever the text changes, and "key Return" or
// "key Escape" when those keys reach the field, and "active 1" / "active 0"
// when its window gains or loses the keyboard focus.

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QShortcut>
#include <QTimer>
#include <QWindow>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <string>

namespace {

void printText(const QString& text) {
    std::string escaped;
    for (const char c : text.toStdString()) {
        if (c == '\\') escaped += "\\\\";
        else if (c == '\n') escaped += "\\n";
        else escaped += c;
    }
    std::printf(escaped.empty() ? "text\n" : "text %s\n", escaped.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("editor"));
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    field->setAccessibleName(QStringLiteral("fixture text"));
    layout->addWidget(field);
    window.resize(420, 80);
    QObject::connect(field, &QLineEdit::textChanged, printText);
    QObject::connect(field, &QLineEdit::returnPressed, [] {
        std::printf("key Return\n");
        std::fflush(stdout);
    });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
    QObject::connect(escape, &QShortcut::activated, [] {
        std::printf("key Escape\n");
        std::fflush(stdout);
    });
    QObject::connect(&application, &QGuiApplication::focusWindowChanged, [](QWindow* focused) {
        std::printf("active %d\n", focused != nullptr ? 1 : 0);
        std::fflush(stdout);
    });
    window.show();
    field->setFocus();
    QTimer::singleShot(0, [&window] {
        std::printf("window %llu\n", static_cast<unsigned long long>(window.winId()));
        std::fflush(stdout);
    });
    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, [poll] {
        if (!QAccessible::isActive()) return;
        std::printf("accessible\n");
        std::fflush(stdout);
        poll->stop();
    });
    poll->start(50);
    return application.exec();
}
