// gtest comes before Xlib, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "platform/desktop/linux/X11Pasteboard.h"
#include "platform/desktop/linux/X11PasteKeys.h"
#include "platform/desktop/linux/X11WindowSystem.h"

#include <atomic>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "ClipboardManagerTestServer.h"
#include "DesktopTestKit.h"

namespace {

using namespace std::chrono_literals;
using platform::desktop::X11Pasteboard;
using velmorand_test::DesktopKitOptions;
using velmorand_test::DesktopTestKit;

const DesktopKitOptions kXOnly{false, false, false, false};

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string representation(const platform::desktop::PasteboardSnapshot& snapshot, const std::string& type) {
    if (snapshot.size() != 1) return "<no single item>";
    for (const auto& [name, bytes] : snapshot.front().representations) {
        if (name == type) return {bytes.begin(), bytes.end()};
    }
    return "<missing " + type + ">";
}

struct ClipboardCase {
    const char* type;
    std::size_t size;  // past a few hundred kilobytes, both sides switch to INCR
};

void PrintTo(const ClipboardCase& c, std::ostream* out) { *out << c.type << " of " << c.size << " bytes"; }

class PasteboardRoundTrip : public ::testing::TestWithParam<ClipboardCase> {};

// Another client owns the clipboard; we snapshot it, put our text on it and
// restore it. The other client then reads back exactly what it had offered,
// served from our own selection owner.
TEST_P(PasteboardRoundTrip, ContentSurvivesSnapshotAndRestoreUnchanged) {
    VELMORAND_NEEDS_DESKTOP_KIT(kXOnly);
    VELMORAND_NEEDS_PROGRAM("xclip", "xclip");
    DesktopTestKit kit(kXOnly);
    const auto [type, size] = GetParam();
    std::string content(size, '\0');
    std::mt19937 random(7);
    for (auto& c : content) c = static_cast<char>(type == std::string("image/png") ? random() : 'a' + random() % 26);
    const auto original = kit.folder() / "original";
    std::ofstream(original, std::ios::binary) << content;
    ASSERT_EQ(kit.run({"xclip", "-selection", "clipboard", "-t", type, "-i", original.string()}), 0);

    X11Pasteboard pasteboard;
    // xclip takes the selection in a child it forks, possibly after the
    // parent has returned: wait until the clipboard has its owner.
    auto snapshot = pasteboard.snapshot();
    for (int tries = 0; snapshot.empty() && tries < 100; ++tries) {
        std::this_thread::sleep_for(50ms);
        snapshot = pasteboard.snapshot();
    }
    const auto before = pasteboard.changeCount();
    ASSERT_EQ(representation(snapshot, type), content);
    for (const auto& [name, bytes] : snapshot.front().representations) EXPECT_NE(name, "TARGETS");

    pasteboard.setString("dictated words");
    EXPECT_GT(pasteboard.changeCount(), before);
    EXPECT_EQ(representation(pasteboard.snapshot(), "UTF8_STRING"), "dictated words");

    pasteboard.restore(snapshot);
    ASSERT_EQ(representation(pasteboard.snapshot(), type), content) << "the restored offer is not ours";
    const auto copy = kit.folder() / "copy";
    ASSERT_EQ(kit.run({"sh", "-c", "xclip -selection clipboard -t '" + std::string(type) + "' -o > " + copy.string()}), 0)
        << "xclip said: " << readFile(kit.folder() / "commands.log");
    EXPECT_TRUE(readFile(copy) == content) << "restored content differs";
}

INSTANTIATE_TEST_SUITE_P(TextAndImage, PasteboardRoundTrip,
                         ::testing::Values(ClipboardCase{"UTF8_STRING", 64}, ClipboardCase{"image/png", 3000},
                                           ClipboardCase{"image/png", 900 * 1024}),
                         [](const auto& info) { return std::to_string(info.index); });

// What another client (a clipboard history) reads of the clipboard: the
// target list, one name a line, and the answer to a request for the hint
// (none when the owner refuses it).
struct SeenByAnotherClient {
    std::string targets;
    std::optional<std::string> hint;
    bool listsHint() const { return targets.find("x-kde-passwordManagerHint\n") != std::string::npos; }
};

SeenByAnotherClient readFromAnotherClient(DesktopTestKit& kit) {
    const auto targets = kit.folder() / "targets";
    const auto hint = kit.folder() / "hint";
    kit.run({"sh", "-c", "xclip -selection clipboard -t TARGETS -o > " + targets.string()});
    const bool offered =
        kit.run({"sh", "-c", "xclip -selection clipboard -t x-kde-passwordManagerHint -o > " + hint.string()}) == 0;
    return {readFile(targets), offered ? std::optional(readFile(hint)) : std::nullopt};
}

// While a paste's text is on the clipboard it carries the target by which
// clipboard histories leave an entry out; the user's content put back, and
// text copied on purpose, do not.
TEST(X11Pasteboard, TransientTextAsksClipboardHistoriesNotToRecordIt) {
    VELMORAND_NEEDS_DESKTOP_KIT(kXOnly);
    VELMORAND_NEEDS_PROGRAM("xclip", "xclip");
    DesktopTestKit kit(kXOnly);
    const auto original = kit.folder() / "original";
    std::ofstream(original) << "the user's words";
    ASSERT_EQ(kit.run({"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-i", original.string()}), 0);
    X11Pasteboard pasteboard;
    auto snapshot = pasteboard.snapshot();
    for (int tries = 0; snapshot.empty() && tries < 100; ++tries) {
        std::this_thread::sleep_for(50ms);
        snapshot = pasteboard.snapshot();
    }
    ASSERT_EQ(representation(snapshot, "UTF8_STRING"), "the user's words");
    EXPECT_FALSE(readFromAnotherClient(kit).listsHint()) << "the user's own content has no hint";

    pasteboard.setTransientString("dictated words ");
    const auto pasting = readFromAnotherClient(kit);
    EXPECT_TRUE(pasting.listsHint()) << pasting.targets;
    EXPECT_NE(pasting.targets.find("UTF8_STRING\n"), std::string::npos) << pasting.targets;
    EXPECT_EQ(pasting.hint, "secret");

    pasteboard.restore(snapshot);
    const auto restored = readFromAnotherClient(kit);
    EXPECT_FALSE(restored.listsHint()) << restored.targets;
    EXPECT_NE(restored.targets.find("UTF8_STRING\n"), std::string::npos) << restored.targets;
    EXPECT_EQ(restored.hint, std::nullopt) << "asked for anyway, it is refused";

    pasteboard.setString("copied on purpose");
    const auto copied = readFromAnotherClient(kit);
    EXPECT_FALSE(copied.listsHint()) << copied.targets;
    EXPECT_EQ(copied.hint, std::nullopt);
}

TEST(X11Pasteboard, AnEmptySnapshotLeavesTheClipboardEmpty) {
    VELMORAND_NEEDS_DESKTOP_KIT(kXOnly);
    DesktopTestKit kit(kXOnly);
    X11Pasteboard pasteboard;
    const auto empty = pasteboard.snapshot();
    EXPECT_TRUE(empty.empty());
    pasteboard.setString("x");
    pasteboard.restore(empty);
    EXPECT_TRUE(pasteboard.snapshot().empty());
}

// A clipboard manager takes the clipboard over after every change, offering
// the same content: that is a change of owner, and the text still reads as
// ours. A client that sets new text changes both.
TEST(X11Pasteboard, PlainTextReadsTheTextWhoeverOffersIt) {
    VELMORAND_NEEDS_DESKTOP_KIT(kXOnly);
    DesktopTestKit kit(kXOnly);
    X11Pasteboard ours;
    X11Pasteboard manager;
    EXPECT_FALSE(ours.plainText().has_value());
    ours.setString("dictated words ");
    EXPECT_EQ(ours.plainText(), "dictated words ");
    const auto before = ours.changeCount();
    const auto copy = manager.snapshot();
    ASSERT_EQ(representation(copy, "UTF8_STRING"), "dictated words ");
    manager.restore(copy);
    EXPECT_TRUE(velmorand_test::waitUntil([&] { return ours.changeCount() > before; }, 10s))
        << "another owner is a change";
    EXPECT_EQ(ours.plainText(), "dictated words ");
    manager.setString("something new");
    EXPECT_EQ(ours.plainText(), "something new");
}

}  // namespace

namespace {

// A pasteboard that goes while it owns the clipboard (the application
// quits) hands the content to the running clipboard manager, which asks for
// it with one MULTIPLE request; one that does not own it hands nothing.
TEST(X11Pasteboard, OneThatGoesWhileOwningTheClipboardHandsItToTheClipboardManager) {
    VELMORAND_NEEDS_DESKTOP_KIT(kXOnly);
    DesktopTestKit kit(kXOnly);
    velmorand_test::ClipboardManagerTestServer manager;
    {
        X11Pasteboard quitting;
        quitting.setString("kept after the quit");
        X11Pasteboard bystander;  // owns nothing: hands nothing over
    }
    ASSERT_TRUE(manager.waitForSaves(1, 10s));
    EXPECT_EQ(manager.savedTexts(), std::vector<std::string>{"kept after the quit"});
    X11Pasteboard reader;
    EXPECT_EQ(reader.plainText(), "kept after the quit");
}

// The X server goes away under every kind of connection the desktop layer
// keeps: event threads (the pasteboard's), and connections used from the
// caller's thread (windows, paste keys). The process goes on: the loss is
// reported once, calls answer empty at once, and everything can be
// destroyed.
TEST(X11Display, ALostServerIsReportedOnceAndEndsNothing) {
    VELMORAND_NEEDS_DESKTOP_KIT(kXOnly);
    DesktopTestKit kit(kXOnly);
    std::atomic<int> reports{0};
    platform::desktop::setDisplayLostHandler([&] { ++reports; });
    auto pasteboard = std::make_unique<X11Pasteboard>();
    auto windows = std::make_unique<platform::desktop::X11WindowSystem>();
    auto keys = std::make_unique<platform::desktop::X11PasteKeys>();
    pasteboard->setString("before");
    ASSERT_EQ(pasteboard->plainText(), "before");
    ASSERT_FALSE(windows->screens().empty());

    kit.stopXServer();
    // The pasteboard's thread sees it on its own; the windows' connection
    // when it is next used.
    ASSERT_TRUE(velmorand_test::waitUntil([&] { return reports.load() == 1; }, 10s));
    EXPECT_TRUE(platform::desktop::displayLost());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(pasteboard->snapshot().empty());
    EXPECT_EQ(pasteboard->plainText(), std::nullopt);
    EXPECT_TRUE(windows->screens().empty());
    EXPECT_EQ(windows->frontmostProcess(), std::nullopt);
    EXPECT_FALSE(keys->postPaste());
    pasteboard.reset();
    windows.reset();
    keys.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "a call waited for a connection that is gone";
    EXPECT_EQ(reports.load(), 1);
    platform::desktop::setDisplayLostHandler(nullptr);
}

}  // namespace
