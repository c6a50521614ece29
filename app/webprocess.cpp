// HolletWebProcess: starts one of the web engine's helper processes (zygote, renderer, GPU,
// utility) in a process group of its own, then becomes it.
//
// A terminal's Ctrl+C or hangup signals its whole foreground group. Corvel answers it by saving
// and then ending, but helpers left in that group would die at once, and the web engine aborts
// when its zygote dies under it. Plain C++ without Qt: it runs before every helper start.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

int main(int argc, char *argv[])
{
    const char *target = std::getenv("HOLLET_WEBENGINE_PROCESS");
    if (target == nullptr || *target == '\0') {
        std::fprintf(stderr, "HolletWebProcess: HOLLET_WEBENGINE_PROCESS names no program.\n");
        return 127;
    }
    // Fails only for a session leader, which no terminal signals reach anyway.
    ::setpgid(0, 0);
    if (argc > 0)
        argv[0] = const_cast<char *>(target);
    ::execv(target, argv);
    std::fprintf(stderr, "HolletWebProcess: cannot start %s: %s\n", target, std::strerror(errno));
    return 127;
}
