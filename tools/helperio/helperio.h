#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace helperio {

struct Input
{
    std::string bytes;     // at most limit + 1 bytes of what arrived
    bool tooLarge = false; // more than limit bytes arrived
    bool failed = false;   // reading stopped at an error; bytes holds what came before it
};

// Reads fd to its end. Bytes beyond the limit are only drained, so a huge input costs no memory.
Input readAll(int fd, std::size_t limit);

using WriteCall = ssize_t (*)(int fd, const void *data, std::size_t size);

// Writes every byte, going on after interruptions; false when a write fails or accepts
// nothing, so that the caller never takes a truncated answer for a whole one.
bool writeAll(int fd, std::string_view bytes, WriteCall write = nullptr);

} // namespace helperio
