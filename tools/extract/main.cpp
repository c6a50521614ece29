// HolletExtract: one JSON request on standard input, one JSON object on standard output,
// exit status 0 whatever happened.

#include "extractor.h"
#include "helperio.h"

#include <csignal>
#include <unistd.h>

int main()
{
    // A reader that goes away must not turn the exit status into a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // A read error leaves what arrived before it, which then fails as a request.
    const helperio::Input input = helperio::readAll(STDIN_FILENO, extract::maxRequestBytes);
    // The status is 0 whatever happened, so a failed write has no one to tell.
    helperio::writeAll(STDOUT_FILENO, extract::runRequest(input.bytes, input.tooLarge));
    // Nothing is left to flush (the answer went out through write()); leaving without running
    // destructors spares freeing poppler's tables one by one.
    ::_exit(0);
}
