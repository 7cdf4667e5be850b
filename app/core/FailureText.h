#pragma once

// Failures told to a person: one short sentence of what went wrong and what
// to do ("Cannot reach the model hub at 127.0.0.1:44837. Check the network,
// then try again."), for the status line and dialogs, beside the error's
// whole technical text, for the log, a tooltip or a dialog's details.
//
//   const app::FailureText text = app::describeFailure(error, app::FailureSubject::modelHub);
//   setStatus("Error: " + text.sentence, text.technical);
//
// The sentence follows the kind of failure, read from the error's type and
// case and from the error it carries as its cause, however deep: the hub
// client's errors (HubClientError, EnvironmentError), the transport's
// (UrlError, which names the request's address), file-system errors (a full
// disk, a folder that may not be written), a lack of memory, and any error
// nested with std::throw_with_nested. A failure of another kind reads as its
// own description when that is one short line, else as a general sentence.

#include <exception>
#include <string>
#include <string_view>

namespace app {

enum class FailureKind {
    refused,           // nothing answers at the address (connection refused)
    timedOut,          // the server did not answer in time
    nameNotFound,      // the server's name is not known
    offline,           // no network at all
    connectionLost,    // the connection broke off
    secureConnection,  // the secure (TLS) connection could not be made
    httpStatus,        // an answer with an error status
    accessRefused,     // the server wants a sign-in (401, 403)
    notFound,          // the server does not have what was asked for (404)
    badAnswer,         // an answer that cannot be read
    badAddress,        // the address to use is not a valid URL
    diskFull,          // no space left (or the disk quota is used up)
    noPermission,      // a file or folder that may not be written
    damagedDownload,   // a downloaded file whose digest does not match
    outOfMemory,
    cancelled,
    other,
};

// What is known of one failure.
struct Failure {
    FailureKind kind = FailureKind::other;
    std::string server;     // "host" or "host:port" the failure concerns; empty when unknown
    int httpStatus = 0;     // the answer's status, when one came
    std::string technical;  // the error's whole description
};

// What failed: the service the user knows, which names it in the sentence.
enum class FailureSubject {
    modelHub,    // "the model hub", its address in HF_ENDPOINT
    updateFeed,  // "the update server", its address in VELMORAND_UPDATE_FEED
};

struct FailureText {
    std::string sentence;   // short, for a person; ends with a full stop
    std::string technical;  // whole, for the log, a tooltip or details
};

// Reads the kind of failure from the error and the causes it carries.
Failure classifyFailure(const std::exception_ptr& error);
// The sentence for a failure of `subject`.
std::string failureSentence(const Failure& failure, FailureSubject subject);
// Both at once. `address`: the address that was used (a URL), which names
// the server when the error does not.
FailureText describeFailure(const std::exception_ptr& error, FailureSubject subject, std::string_view address = {});
// "host" or "host:port" of a URL; empty when the text is not one.
std::string serverOf(std::string_view url);

}  // namespace app
