// HolletSources: reads one JSON request from standard input, runs one operation on one source
// folder, writes the result to standard output and ends. The exit status is the whole report:
// 0 success (output written in full), 2 unavailable or any other failure, 3 too large, 4 busy.

#include "helperio.h"
#include "jsonwriter.h"
#include "request.h"
#include "sourcedirectory.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace {

enum Status { succeeded = 0, failed = 2, tooLarge = 3, busy = 4 };

// The request, or nothing when standard input holds more than the limit or cannot be read.
// Standard input is still read to its end.
std::optional<std::string> readRequest()
{
    helperio::Input input = helperio::readAll(STDIN_FILENO, Request::maxBytes);
    if (input.failed || input.tooLarge)
        return std::nullopt;
    return std::move(input.bytes);
}

// What an operation writes: text, a read file's staged bytes, or nothing (the lock operations);
// and a report for standard error (the names a listing left out).
struct Output
{
    std::optional<std::string> text;
    std::optional<StagedFile> file;
    std::string report;

    Output() = default;
    Output(std::nullopt_t) {}
    Output(std::string value) : text(std::move(value)) {}
    Output(StagedFile value) : file(std::move(value)) {}

    // The report follows the answer, so that a run that fails writing the answer has reported
    // nothing.
    bool writeTo(int out, int err) const
    {
        if (file ? !file->writeTo(out) : text && !helperio::writeAll(out, *text))
            return false;
        return report.empty() || helperio::writeAll(err, report);
    }
};

// The operation's output. Throws for a failure, including an operation name that is none of the
// six or lacks a field it needs.
Output perform(SourceDirectory &directory, const Request &request)
{
    const std::string &operation = request.operation;
    const bool lockFields = request.pid && request.nonce;
    const bool fileFields = request.relative && request.identity;
    if (operation == "claimLock" && lockFields) {
        directory.claimLock(*request.pid, *request.nonce);
        return std::nullopt;
    }
    if (operation == "releaseLock" && lockFields) {
        directory.releaseLock(*request.pid, *request.nonce);
        return std::nullopt;
    }
    if (operation == "enumerate") {
        const SourceListing listing = directory.entries();
        Output output(encodeEntries(listing.entries));
        if (!listing.unreadable.empty())
            output.report = encodeUnreadable(listing.unreadable);
        return output;
    }
    if (operation == "digest" && fileFields)
        return directory.digest(*request.relative, *request.identity);
    if (operation == "info" && fileFields)
        return encodeFileInfo(directory.info(*request.relative, *request.identity));
    if (operation == "read" && fileFields)
        return directory.stage(*request.relative, *request.identity);
    throw SourceAccessError::unavailable;
}

int run()
{
    const std::optional<std::string> input = readRequest();
    if (!input)
        return failed;
    const std::optional<Request> request = Request::decode(*input);
    if (!request)
        return failed;

    Output output;
    try {
        // The root is opened and verified before the operation name is looked at.
        SourceDirectory directory(request->root, request->rootIdentity);
        output = perform(directory, *request);
    } catch (SourceAccessError error) {
        switch (error) {
        case SourceAccessError::tooLarge:
            return tooLarge;
        case SourceAccessError::busy:
            return busy;
        case SourceAccessError::unavailable:
            return failed;
        }
        return failed;
    }
    // A failed or short write is a failed run: the caller must never take a truncated answer.
    if (!output.writeTo(STDOUT_FILENO, STDERR_FILENO))
        return failed;
    return succeeded;
}

} // namespace

int main()
{
    // A reader that went away must give a failed write, not a signal.
    ::signal(SIGPIPE, SIG_IGN);
    try {
        return run();
    } catch (...) {
        // Allocation failures and anything else unforeseen: a failed run, never an abort.
        return failed;
    }
}
