/*
 * Moves whole byte strings through file descriptors: readAll collects input until end of file, and
 * writeAll repeats write calls until nothing is left. Both retry a call that a signal interrupted.
 */
#include "helperio.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace helperio {

Input readAll(int fd, std::size_t limit)
{
    Input input;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            input.failed = true;
            break;
        }
        // One byte past the limit is kept as proof of excess: with limit 10 and 8 bytes held, a
        // read of 5 appends 3, and 11 > 10 sets tooLarge.
        const std::size_t room = limit + 1 - std::min(input.bytes.size(), limit + 1);
        input.bytes.append(buffer, std::min<std::size_t>(room, std::size_t(n)));
        if (input.bytes.size() > limit)
            input.tooLarge = true;
    }
    return input;
}

bool writeAll(int fd, std::string_view bytes, WriteCall write)
{
    if (!write)
        write = ::write;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

} // namespace helperio
