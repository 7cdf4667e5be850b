/*
 * Tests userFolders, which builds the home, config, data and state folders and the data search
 * list from an environment lookup and a user-database lookup. The pure cases pass both lookups in;
 * foldersOf adapts a map and an optional for that. The real lookups run inside EXPECT_EXIT child
 * processes, so unsetenv, setenv and setuid never change the test process.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "platform/base/UserFolders.h"

namespace platform {
namespace {

using Environment = std::map<std::string, std::string>;

// The lambdas capture by reference; that is valid because userFolders calls them before foldersOf
// returns.
UserFolders foldersOf(const Environment& environment, std::optional<std::string> databaseHome) {
    return userFolders(
        [&](const char* name) -> std::optional<std::string> {
            const auto it = environment.find(name);
            // An absent variable gives nullopt, which differs from one set to the empty string.
            if (it == environment.end()) return std::nullopt;
            return it->second;
        },
        [&] { return databaseHome; });
}

TEST(UserFolders, FollowTheBaseDirectoryRules) {
    struct Case {
        const char* name;
        Environment environment;
        std::optional<std::string> databaseHome;
        UserFolders expected;
    };
    // The data folders used when XDG_DATA_DIRS yields no absolute entry.
    const std::vector<std::filesystem::path> system = {"/usr/local/share", "/usr/share"};
    // HOME and the XDG variables count only when absolute. XDG_DATA_DIRS keeps only its absolute
    // entries, so "x::/y:z" gives {"/y"}. A relative database home is rejected too, which leaves
    // the home-based folders empty while an absolute variable still applies.
    const Case cases[] = {
        {"HOME alone", {{"HOME", "/home/ana"}}, "/home/db",
         {"/home/ana", "/home/ana/.config", "/home/ana/.local/share", "/home/ana/.local/state", system}},
        {"no HOME: the user database", {}, "/home/db",
         {"/home/db", "/home/db/.config", "/home/db/.local/share", "/home/db/.local/state", system}},
        {"an empty or relative HOME counts as none", {{"HOME", "ana"}}, "/home/db",
         {"/home/db", "/home/db/.config", "/home/db/.local/share", "/home/db/.local/state", system}},
        {"absolute variables win",
         {{"HOME", "/home/ana"},
          {"XDG_CONFIG_HOME", "/c"},
          {"XDG_DATA_HOME", "/d"},
          {"XDG_STATE_HOME", "/s"},
          {"XDG_DATA_DIRS", "/x:/y"}},
         std::nullopt,
         {"/home/ana", "/c", "/d", "/s", {"/x", "/y"}}},
        {"relative and empty ones are ignored",
         {{"HOME", "/home/ana"},
          {"XDG_CONFIG_HOME", "c"},
          {"XDG_DATA_HOME", ""},
          {"XDG_STATE_HOME", "./s"},
          {"XDG_DATA_DIRS", "x::/y:z"}},
         std::nullopt,
         {"/home/ana", "/home/ana/.config", "/home/ana/.local/share", "/home/ana/.local/state", {"/y"}}},
        {"data folders that are all relative: the default", {{"HOME", "/h"}, {"XDG_DATA_DIRS", "a:b"}}, std::nullopt,
         {"/h", "/h/.config", "/h/.local/share", "/h/.local/state", system}},
        {"no home anywhere: no folders", {{"HOME", ""}}, std::nullopt, {"", "", "", "", system}},
        {"no home, but a variable", {{"XDG_CONFIG_HOME", "/c"}}, "relative", {"", "/c", "", "", system}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UserFolders folders = foldersOf(c.environment, c.databaseHome);
        EXPECT_EQ(folders.home, c.expected.home);
        EXPECT_EQ(folders.config, c.expected.config);
        EXPECT_EQ(folders.data, c.expected.data);
        EXPECT_EQ(folders.state, c.expected.state);
        EXPECT_EQ(folders.dataDirs, c.expected.dataDirs);
    }
    // The search path puts the user data folder before dataDirs; with no home, the empty data
    // folder is left out.
    EXPECT_EQ(foldersOf({{"HOME", "/h"}}, std::nullopt).dataSearchPath(),
              (std::vector<std::filesystem::path>{"/h/.local/share", "/usr/local/share", "/usr/share"}));
    EXPECT_EQ(foldersOf({}, std::nullopt).dataSearchPath(), system);
}

// The real lookups: with HOME unset the home folder is the user database's
// (the C library's own answer for this user); for a user the database does
// not know there is none, and "~" stays as it is.
TEST(UserFolders, WithoutHomeTheUserDatabaseAnswers) {
    const passwd* entry = ::getpwuid(::getuid());
    // The expected answer: this user's database home, or empty when the user is unknown.
    const std::string databaseHome = entry && entry->pw_dir ? entry->pw_dir : "";
    // The child's exit code carries the result: 0 means the home came from the database and "~"
    // expanded to it.
    EXPECT_EXIT(
        {
            ::unsetenv("HOME");
            const auto folders = userFolders();
            const bool homeFromDatabase =
                databaseHome.starts_with("/") ? folders.home == databaseHome && expandHome("~/x") == databaseHome + "/x"
                                              : folders.home.empty();
            std::_Exit(homeFromDatabase ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Switching to a uid with no database entry needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "a user the database does not know needs root to become";
    // Counts up from 54321 to the first uid without an entry, then checks that no home, no config
    // folder and no "~" expansion come out of it.
    EXPECT_EXIT(
        {
            ::unsetenv("HOME");
            uid_t unknown = 54321;
            while (::getpwuid(unknown) != nullptr) ++unknown;
            if (::setuid(unknown) != 0) std::_Exit(3);
            const bool none = !passwordDatabaseHome() && userFolders().home.empty() && userFolders().config.empty() &&
                              expandHome("~/x") == "~/x";
            std::_Exit(none ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(UserFolders, ExpandHomeReplacesOnlyALeadingTilde) {
    // Only "~" alone or followed by "/" is expanded; "~ana" and a tilde in the middle stay as they
    // are.
    EXPECT_EXIT(
        {
            ::setenv("HOME", "/home/ana", 1);
            const bool ok = expandHome("~") == "/home/ana" && expandHome("~/a/b") == "/home/ana/a/b" &&
                            expandHome("~ana/b") == "~ana/b" && expandHome("a/~/b") == "a/~/b" && expandHome("") == "";
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform
