#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>
#include <tuple>

#include "ChildProcess.h"
#include "ShellTestApplication.h"
#include "app/ui/UpdaterManager.h"
#include "app/ui/ViewStyle.h"
#include "tests/app/core/TransportFailures.h"

namespace velmorand::ui {
namespace {

namespace fs = std::filesystem;
using testing::spinUntil;

// A release feed on 127.0.0.1.
class Feed {
public:
    // Writes the body to a temp file with a random name, so several feeds can run at once (one
    // test starts three). It then starts feed_server.py on that file and status and takes the port
    // from its first output line, "PORT n".
    explicit Feed(const std::string& body, int status = 200)
        : file_(fs::temp_directory_path() / ("velmorand-feed-" + std::to_string(std::random_device()()) + ".json")) {
        std::ofstream(file_) << body;
        velmorand_test::ChildOptions options;
        options.captureOutput = true;
        server_ = std::make_unique<velmorand_test::ChildProcess>(
            std::vector<std::string>{"python3", std::string(VELMORAND_SOURCE_DIR) + "/tests/app/ui/feed_server.py",
                                     "--body", file_.string(), "--status", std::to_string(status)},
            options);
        const auto line = server_->readLine(std::chrono::seconds(60));  // a loaded machine starts Python slowly
        // If no line comes within the wait, or it does not match "PORT %d", port_ stays 0 and
        // every address built from it points at port 0.
        if (line) std::sscanf(line->c_str(), "PORT %d", &port_);
    }
    // The child process object is destroyed before the body file it was given is removed.
    ~Feed() {
        server_.reset();
        fs::remove(file_);
    }
    // Each call builds a fresh checker for /releases.json on this feed's port, with the checker's
    // default time-out.
    std::shared_ptr<const ReleaseFeedChecker> checker() const {
        return std::make_shared<ReleaseFeedChecker>("http://127.0.0.1:" + std::to_string(port_) + "/releases.json");
    }
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    fs::path file_;
    std::unique_ptr<velmorand_test::ChildProcess> server_;
    int port_ = 0;
};

// The check runs while the test spins the event loop. So the state right after checkForUpdates,
// and after the calls that must be ignored, can be read before any outcome arrives.
TEST(UpdaterManagerTest, ACheckDisablesFurtherChecksUntilItsOutcomeIsPresented) {
    VELMORAND_NEEDS_SHELL_DESKTOP();
    testing::shellApplication();
    Feed feed(R"({"releases": [{"version": "0.3.0", "notes": "Quicker start"}]})");
    UpdaterManager updater(feed.checker(), "0.1.0");
    std::vector<bool> published;
    QObject::connect(&updater, &UpdaterManager::canCheckForUpdatesChanged,
                     [&](bool canCheck) { published.push_back(canCheck); });
    std::vector<UpdateCheckOutcome> shown;
    updater.setPresenter([&](const UpdateCheckOutcome& outcome) { shown.push_back(outcome); });
    std::vector<QString> statuses;
    QObject::connect(&updater, &UpdaterManager::checkStatusChanged,
                     [&] { statuses.push_back(updater.checkStatus().text); });

    EXPECT_TRUE(updater.canCheckForUpdates());
    EXPECT_FALSE(updater.lastUpdateCheckDate());
    EXPECT_TRUE(updater.checkStatus().text.isEmpty());
    // Starting a check turns canCheckForUpdates false at once, before any network reply.
    updater.checkForUpdates();
    EXPECT_FALSE(updater.canCheckForUpdates());
    // Neither this call nor the dismissal adds a signal. The expectations below see exactly one
    // false then one true, and exactly two status texts.
    updater.checkForUpdates();  // ignored while one runs
    updater.dismissCheckStatus();  // so is this: the check still runs
    ASSERT_TRUE(spinUntil([&] { return !shown.empty(); }));
    EXPECT_TRUE(updater.canCheckForUpdates());
    EXPECT_TRUE(updater.lastUpdateCheckDate());
    // false when the check began and true when its outcome was presented; the ignored second call
    // published nothing.
    EXPECT_EQ(published, (std::vector<bool>{false, true}));
    EXPECT_EQ(statuses, (std::vector<QString>{QString::fromUtf8("Checking for updates\u2026"),
                                              QStringLiteral("Velmorand 0.3.0 is available")}));
    // Only after the outcome has been presented does dismissing clear the status text.
    updater.dismissCheckStatus();
    EXPECT_TRUE(updater.checkStatus().text.isEmpty());
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_TRUE(shown[0].result && shown[0].result->newer);
    // describe gives a (title, message) pair; a newer release gets the "new version" title and its
    // notes in the message.
    const auto [title, message] = UpdaterManager::describe(shown[0]);
    EXPECT_EQ(title, "A new version of Velmorand is available!");
    EXPECT_TRUE(message.contains("Velmorand 0.3.0 is available; you have 0.1.0.")) << message.toStdString();
    EXPECT_TRUE(message.contains("Quicker start"));
}

// No presenter is set here, so the outcome reaches a real modal QMessageBox that the test has to
// read and close itself.
TEST(UpdaterManagerTest, TheDialogSaysWhetherTheVersionIsCurrentOrTheCheckFailed) {
    VELMORAND_NEEDS_SHELL_DESKTOP();
    testing::shellApplication();
    Feed feed(R"({"releases": [{"version": "0.1.0"}]})");
    UpdaterManager updater(feed.checker(), "0.1.0");
    QString dialogText;
    // The real dialog: read it and press its button from a timer.
    QTimer timer;
    // Every 50 ms, if a message box is the active modal widget, its text, informative text and
    // title are joined with "|" and its OK button is pressed. Pressing OK ends the modal loop that
    // the check is waiting in.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            dialogText = box->text() + "|" + box->informativeText() + "|" + box->windowTitle();
            testing::saveScreenshot(*box, "update-check-dialog");
            box->button(QMessageBox::Ok)->click();
        }
    });
    timer.start(50);
    updater.checkForUpdates();
    ASSERT_TRUE(spinUntil([&] { return !dialogText.isEmpty(); }, 10000));
    EXPECT_TRUE(dialogText.contains("Velmorand 0.1.0 is currently the newest version available."))
        << dialogText.toStdString();
    // The manager allows a new check again only after the dialog is closed, so this waits for that
    // too.
    EXPECT_TRUE(spinUntil([&] { return updater.canCheckForUpdates(); }));

    // An outcome with no result and error "no route" gets the failure title, and the error text
    // becomes the message word for word.
    const auto [title, message] = UpdaterManager::describe(UpdateCheckOutcome{std::nullopt, "no route", {}});
    EXPECT_EQ(title, "Update Check Failed");
    EXPECT_EQ(message, "no route");
}

// A socket listening on a free port of 127.0.0.1; the port stays 0 when
// none could be had.
int listenOnLoopback(int& port) {
    // sin_port is left at zero by the value-initialised address, so bind asks the kernel for any
    // free port, and getsockname reads back which one it gave.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // If socket, bind, listen or getsockname fails, port is not written. Callers test port() != 0
    // rather than the returned descriptor.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 4) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    return fd;
}

// A listening socket that never accepts: the kernel completes the
// connection, takes the request and no answer ever comes.
class SilentServer {
public:
    // Members are initialised in declaration order, so port_ becomes 0 before listenOnLoopback
    // writes the real port into it. If port_ came after fd_, its own initialiser would then reset
    // the port to 0.
    SilentServer() : fd_(listenOnLoopback(port_)) {}
    ~SilentServer() { ::close(fd_); }
    int port() const { return port_; }
    // A checker of a feed here, whose transfer alone would wait ten minutes
    // for the first byte.
    std::shared_ptr<const ReleaseFeedChecker> checker() const {
        // The ten-minute transfer time-out is far beyond any test's wait, so only the
        // UpdaterManager's own bound can end a check against this server.
        return std::make_shared<ReleaseFeedChecker>("http://127.0.0.1:" + std::to_string(port_) + "/releases.json",
                                                    std::chrono::minutes(10));
    }

private:
    int port_ = 0;  // before the socket, which sets it
    int fd_ = -1;
};

// A feed server that answers at once and then sends its body a byte every
// tenth of a second: the transfer never idles, so only the check's own bound
// can end it. One connection at a time, each until the client leaves.
class TricklingServer {
public:
    // The thread starts in the body, after listen_ and port_ are set, so serve never polls an
    // unset descriptor.
    TricklingServer() : listen_(listenOnLoopback(port_)) {
        thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    // The thread is stopped and joined before the listening socket is closed, so serve never polls
    // a closed descriptor.
    ~TricklingServer() {
        thread_.request_stop();
        thread_.join();
        ::close(listen_);
    }
    int port() const { return port_; }
    std::shared_ptr<const ReleaseFeedChecker> checker() const {
        return std::make_shared<ReleaseFeedChecker>("http://127.0.0.1:" + std::to_string(port_) + "/releases.json");
    }

private:
    void serve(const std::stop_token& stop) {
        // Content-Length 1000000 at one byte per 100 ms would take 100000 s, about 28 hours, so
        // the client never receives a complete body.
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n";
        while (!stop.stop_requested()) {
            pollfd waiting{listen_, POLLIN, 0};
            // The 50 ms poll time-out lets the loop see a stop request at least that often. A
            // blocking accept would keep the destructor's join waiting forever.
            if (::poll(&waiting, 1, 50) <= 0) continue;
            const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // MSG_NOSIGNAL makes a send to a client that has left fail with an error instead of
            // raising SIGPIPE in the test process.
            bool open = ::send(client, head.data(), head.size(), MSG_NOSIGNAL) > 0;
            // Clients are served one after another: the next accept happens only after this one's
            // send fails or a stop is requested.
            while (open && !stop.stop_requested()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the server's pace
                open = ::send(client, " ", 1, MSG_NOSIGNAL) == 1;
            }
            ::close(client);
        }
    }

    int port_ = 0;  // before the socket, which sets it
    int listen_ = -1;
    std::jthread thread_;
};

// Whatever the feed's server does (accept and never answer, or answer a byte
// at a time), the check ends at its bound, says so, and another may start.
TEST(UpdaterManagerTest, ACheckEndsAtItsBoundWhateverTheServerDoes) {
    VELMORAND_NEEDS_SHELL_DESKTOP();
    testing::shellApplication();
    SilentServer silent;
    TricklingServer trickling;
    ASSERT_NE(silent.port(), 0);
    ASSERT_NE(trickling.port(), 0);
    for (const auto& [server, checker, port] :
         {std::tuple{"accepts and never answers", silent.checker(), silent.port()},
          std::tuple{"answers a byte at a time", trickling.checker(), trickling.port()}}) {
        SCOPED_TRACE(server);
        // The fourth argument, 300 ms, is the manager's bound on the whole check, and the failure
        // detail quotes it. Neither server's transfer would end by itself within the 20 s wait.
        UpdaterManager updater(checker, "0.1.0", nullptr, std::chrono::milliseconds(300));
        std::vector<UpdateCheckOutcome> shown;
        updater.setPresenter([&](const UpdateCheckOutcome& outcome) { shown.push_back(outcome); });
        updater.checkForUpdates();
        EXPECT_EQ(updater.checkStatus().text, QString::fromUtf8("Checking for updates\u2026"));
        // A check that ignores its bound would hang on either server, so this fails with "the
        // check has no bound" after 20 s.
        ASSERT_TRUE(spinUntil([&] { return !shown.empty(); }, 20000)) << "the check has no bound";
        ASSERT_EQ(shown.size(), 1u);
        // A check cut off at its bound yields no result; only the error and the detail are set.
        EXPECT_FALSE(shown[0].result);
        const std::string sentence = "The update server at 127.0.0.1:" + std::to_string(port) +
                                     " did not answer in time. Check the network, then try again.";
        EXPECT_EQ(shown[0].error, sentence);
        EXPECT_EQ(shown[0].detail, "The release feed did not answer within 300 ms.");
        EXPECT_EQ(updater.checkStatus().text, QString::fromStdString("Update check failed: " + sentence));
        EXPECT_EQ(updater.checkStatus().detail, "The release feed did not answer within 300 ms.");
        EXPECT_TRUE(updater.checkStatus().failed);
        EXPECT_TRUE(updater.canCheckForUpdates());
        // The cut-off transfer is gone: the next check starts at once and
        // ends at its bound too, once.
        updater.checkForUpdates();
        // The second check starts immediately, without waiting for the first transfer to end.
        EXPECT_FALSE(updater.canCheckForUpdates());
        ASSERT_TRUE(spinUntil([&] { return shown.size() == 2; }, 20000));
        // This spins the event loop for 100 ms with a predicate that is never true. A late outcome
        // from the first, cut-off transfer would then show up as a third entry.
        spinUntil([] { return false; }, 100);
        EXPECT_EQ(shown.size(), 2u);
    }
}

// The SilentServer never answers, so the check is still waiting on its transfer when the manager
// is destroyed.
TEST(UpdaterManagerTest, QuittingDuringACheckCancelsItsTransfer) {
    VELMORAND_NEEDS_SHELL_DESKTOP();
    testing::shellApplication();
    SilentServer server;
    ASSERT_NE(server.port(), 0);
    auto updater = std::make_unique<UpdaterManager>(server.checker(), "0.1.0");
    bool presented = false;
    updater->setPresenter([&](const UpdateCheckOutcome&) { presented = true; });
    updater->checkForUpdates();
    ASSERT_FALSE(updater->canCheckForUpdates());
    // Destroyed off the GUI thread only so the test can wait for it with a
    // bound; before the transfer was cancelled this took the whole time-out.
    auto destroyed = std::async(std::launch::async, [&] { updater.reset(); });
    // Destruction must finish well within 60 s, long before the checker's ten-minute transfer
    // time-out.
    EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    destroyed.wait();
    // This processes any queued events so that a presenter call posted during destruction would be
    // seen.
    spinUntil([] { return false; }, 50);
    EXPECT_FALSE(presented);
}

// Each way the update check fails, told for a person, with the technical
// text beside it: what the status line, its tooltip, the dialog and its
// details show.
TEST(UpdaterManagerTest, AFailedCheckIsToldInShortWithTheTechnicalTextAsDetail) {
    const app::testing::LoopbackPort closed(false);
    const SilentServer silent;
    const Feed missing("{}", 404);
    const Feed failing("{}", 503);
    const Feed broken("<html>");
    ASSERT_NE(closed.port(), 0);
    ASSERT_NE(silent.port(), 0);
    const auto at = [](const std::string& server) { return "http://" + server + "/releases.json"; };
    const std::string silentServer = "127.0.0.1:" + std::to_string(silent.port());
    // detail holds only the start of the technical text, because the rest can vary between runs.
    // The empty prefix in "not a feed" matches any detail.
    struct Case {
        const char* name;
        std::string address;
        std::string sentence;
        std::string detail;  // how the technical text begins
        // The check's time-out: short for the server that never answers,
        // ample for those that do, however loaded the machine.
        std::chrono::milliseconds timeout = std::chrono::seconds(60);
    };
    const Case cases[] = {
        {"refused", at(closed.address()),
         "Cannot reach the update server at " + closed.address() + ". Check the network, then try again.",
         "The release feed could not be read: Could not connect to the server. ("},
        {"timed out", at(silentServer),
         "The update server at " + silentServer + " did not answer in time. Check the network, then try again.",
         "The release feed could not be read: The request timed out.", std::chrono::milliseconds(200)},
        {"not found", at(missing.server()),
         "The update server at " + missing.server() +
             " does not have the list of releases (status 404). Check the feed's address (VELMORAND_UPDATE_FEED).",
         "The release feed answered with status 404"},
        {"server error", at(failing.server()),
         "The update server at " + failing.server() + " has a problem of its own (status 503). Try again later.",
         "The release feed answered with status 503"},
        {"not a feed", at(broken.server()),
         "The update server at " + broken.server() + " sent an answer Velmorand cannot read. Try again later.", ""},
        {"not an address", "not an address",
         "The address of the update server is not valid. Check VELMORAND_UPDATE_FEED.",
         "The release feed address is not valid: not an address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReleaseFeedChecker checker(c.address, c.timeout);
        UpdateCheckOutcome outcome;
        // Each case must throw. The exception is passed as a std::exception_ptr to failed,
        // together with the feed address that the sentence quotes.
        try {
            checker.check("0.1.0");
            // If the check does not throw, outcome stays default-constructed, so the expectations
            // below also fail and show what was left unset.
            ADD_FAILURE() << "the check succeeded";
        } catch (...) {
            outcome = UpdaterManager::failed(std::current_exception(), checker.feedAddress());
        }
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.error, c.sentence);
        EXPECT_TRUE(outcome.detail.starts_with(c.detail)) << outcome.detail;
        // statusOf puts "Update check failed: " before the sentence and passes the technical text
        // through unchanged as the status detail.
        const UpdateCheckStatus status = UpdaterManager::statusOf(outcome);
        EXPECT_EQ(status.text, QString::fromStdString("Update check failed: " + c.sentence));
        EXPECT_EQ(status.detail, QString::fromStdString(outcome.detail));
        EXPECT_EQ(UpdaterManager::describe(outcome).second, QString::fromStdString(c.sentence));
    }
}

// The lines `text` takes when wrapped at `width` in `font`, as a label
// wraps it.
std::vector<QString> wrappedLines(const QString& text, const QFont& font, qreal width) {
    // WordWrap breaks only between words, so a URL can split only where the layout finds a break
    // opportunity, such as after "://".
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    std::vector<QString> lines;
    layout.beginLayout();
    // createLine returns an invalid line once the whole text is placed, which ends the loop. Each
    // line's text is cut from the source by its start and length.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.push_back(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

bool endsAfterAScheme(const QString& line) {
    return QString(line).remove(QChar(0x2060)).trimmed().endsWith(QStringLiteral("://"));
}

// The widths, of those tried, at which a line of `text` ends after "://".
int widthsBreakingAfterTheScheme(const QString& text, const QFont& font) {
    // The loop tries every whole width from 60 to 700 pixels, 641 in all. The result is 0 exactly
    // when no line at any of those widths ends after a scheme.
    int count = 0;
    for (int width = 60; width <= 700; ++width) {
        for (const QString& line : wrappedLines(text, font, width)) count += endsAfterAScheme(line) ? 1 : 0;
    }
    return count;
}

TEST(UpdaterManagerTest, AnAddressInADialogNeverBreaksAfterItsScheme) {
    VELMORAND_NEEDS_SHELL_DESKTOP();
    testing::shellApplication();
    const QString text = QStringLiteral(
        "The release feed could not be read: The request timed out. (no complete answer headers within 15000 ms "
        "from http://127.0.0.1:44837) See https://updates.velmorand.org/releases/0.2.0 for more.");
    const QFont font = QApplication::font();
    // This first shows that the plain text, in this font, does break after a scheme at some width;
    // otherwise the zero expected next would prove nothing.
    EXPECT_GT(widthsBreakingAfterTheScheme(text, font), 0) << "the toolkit breaks there at some widths";
    const QString kept = style::keepUrlsWhole(text);
    EXPECT_EQ(widthsBreakingAfterTheScheme(kept, font), 0);
    // With its joiners removed, the kept text equals the input again, so no visible character was
    // changed.
    EXPECT_EQ(QString(kept).remove(QChar(0x2060)), text) << "only invisible joiners are added";
    // Running keepUrlsWhole on its own output adds nothing, so text that is already protected can
    // safely go through it again.
    EXPECT_EQ(style::keepUrlsWhole(kept), kept);
}

// The real dialog of a check that timed out: the message is the short
// sentence, the technical text is in its details, and no line of either
// ends after "http://".
TEST(UpdaterManagerTest, TheFailureDialogKeepsTheTechnicalTextInItsDetails) {
    VELMORAND_NEEDS_SHELL_DESKTOP();
    testing::shellApplication();
    SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    const std::string server = "127.0.0.1:" + std::to_string(silent.port());
    UpdaterManager updater(std::make_shared<ReleaseFeedChecker>("http://" + server + "/releases.json",
                                                                std::chrono::milliseconds(300)),
                           "0.1.0");
    QString title, text, details;
    std::vector<QString> lines;
    bool expanded = false, done = false;
    QTimer timer;
    // The dialog is examined across several ticks. One tick expands the details, and later ticks
    // return early until the details editor is visible and its first block has laid out at least
    // one line.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || testing::allowedActions(*box).empty()) return;  // not managed yet
        // The ActionRole button is the details toggle. Its layout shows up only on a later tick,
        // so this tick ends right after the click.
        if (!expanded) {  // "Show Details...", then look at the next tick
            for (QAbstractButton* button : box->buttons()) {
                if (box->buttonRole(button) == QMessageBox::ActionRole) button->click();
            }
            expanded = true;
            return;
        }
        // Until the details are shown and laid out.
        auto* edit = box->findChild<QTextEdit*>();
        const QTextLayout* first = edit ? edit->document()->begin().layout() : nullptr;
        if (!edit || !edit->isVisible() || !first || first->lineCount() == 0) return;
        title = box->windowTitle();
        text = box->text();
        details = box->detailedText();
        // Visible labels that do not wrap count as one line. Labels that wrap are re-wrapped at
        // their contents width, the same way wrappedLines does.
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text().isEmpty()) continue;
            if (!label->wordWrap()) lines.push_back(label->text());
            else for (const QString& line : wrappedLines(label->text(), label->font(), label->contentsRect().width()))
                lines.push_back(line);
        }
        // The lines of the details are taken from the editor's real layout, not re-wrapped, so
        // they match what is on screen.
        for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next()) {
            const QTextLayout* layout = block.layout();
            for (int i = 0; layout && i < layout->lineCount(); ++i) {
                lines.push_back(block.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength()));
            }
        }
        testing::saveFramedScreenshot(*box, "update-check-failed-dialog");
        done = true;
        // The timer is stopped before the box is accepted, so no later tick finds the closing
        // dialog and records it again.
        timer.stop();
        box->accept();
    });
    timer.start(50);
    const testing::ModalDialogDeadline giveUp(30000);
    updater.checkForUpdates();
    ASSERT_TRUE(spinUntil([&] { return done; }, 30000));
    EXPECT_EQ(title, "Update Check Failed");
    EXPECT_EQ(text, QString::fromStdString("The update server at " + server +
                                           " did not answer in time. Check the network, then try again."));
    // The details carry the technical text with joiners inside its URL. Once the joiners are
    // removed it quotes the 300 ms bound and the server address exactly.
    EXPECT_EQ(QString(details).remove(QChar(0x2060)),
              QString::fromStdString("The release feed could not be read: The request timed out. (no complete answer "
                                     "headers within 300 ms from http://" + server + ")"));
    // Some line besides a single one must have been collected, so the check below really inspects
    // wrapped output.
    EXPECT_GT(lines.size(), 1u);
    for (const QString& line : lines) EXPECT_FALSE(endsAfterAScheme(line)) << line.toStdString();
}

}  // namespace
}  // namespace velmorand::ui
