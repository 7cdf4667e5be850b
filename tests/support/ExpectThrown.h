#pragma once

// expectThrown<Error>(action, check[, note]): the action must throw an Error,
// which `check` then inspects with the usual EXPECT_ macros:
//
//   expectThrown<MLError>([&] { ModelManifest::parse(text, "m.json"); }, [](const MLError& error) {
//       EXPECT_STREQ(error.what(), "m.json: not a JSON object");
//   }, text);
//
// When the action returns normally, a failure is recorded at the caller's
// line with `note` (anything that streams: text, a number, a
// testing::Message). An exception of another type passes through and fails
// the test as any uncaught exception does.

#include <source_location>

#include <gtest/gtest.h>

namespace testsupport {

template <typename Error, typename Action, typename Check, typename Note = const char*>
void expectThrown(Action&& action, Check&& check, const Note& note = "",
                  std::source_location where = std::source_location::current()) {
    try {
        action();
    } catch (const Error& error) {
        check(error);
        return;
    }
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << "nothing was thrown; " << note;
}

}  // namespace testsupport
