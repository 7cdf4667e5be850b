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
//
// In a loop over a table, the lambdas name the loop's structured bindings in
// their captures ([&, &text = text]): clang 14, which builds the sanitizer
// tests, does not let a lambda capture a binding implicitly.

#include <gtest/gtest.h>

namespace testsupport {

// The caller's place comes from the compiler built-ins rather than
// std::source_location, which clang 14 (the sanitizer build's compiler) lacks
// with libstdc++ 12.
template <typename Error, typename Action, typename Check, typename Note = const char*>
void expectThrown(Action&& action, Check&& check, const Note& note = "", const char* file = __builtin_FILE(),
                  int line = __builtin_LINE()) {
    try {
        action();
    } catch (const Error& error) {
        check(error);
        return;
    }
    ADD_FAILURE_AT(file, line) << "nothing was thrown; " << note;
}

}  // namespace testsupport
