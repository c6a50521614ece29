// HolletExtract: one JSON request on standard input, one JSON object on standard output,
// exit status 0 whatever happened.

#include "extractor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <unistd.h>

namespace {

// Keeps at most limit + 1 bytes and reads the rest only to drain it, so a huge input costs no
// memory; tooLarge tells whether more than limit bytes arrived.
std::string readRequest(std::size_t limit, bool &tooLarge)
{
    std::string kept;
    char buffer[65536];
    tooLarge = false;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        const std::size_t room = limit + 1 - std::min(kept.size(), limit + 1);
        kept.append(buffer, std::min<std::size_t>(room, std::size_t(n)));
        if (kept.size() > limit)
            tooLarge = true;
    }
    return kept;
}

void writeAll(const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        done += std::size_t(n);
    }
}

} // namespace

int main()
{
    // A reader that goes away must not turn the exit status into a signal.
    std::signal(SIGPIPE, SIG_IGN);
    bool tooLarge = false;
    const std::string input = readRequest(extract::maxRequestBytes, tooLarge);
    writeAll(extract::runRequest(input, tooLarge));
    // Nothing is left to flush (the answer went out through write()); leaving without running
    // destructors spares freeing poppler's tables one by one.
    ::_exit(0);
}
