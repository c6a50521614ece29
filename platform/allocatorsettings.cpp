#include "platform/allocatorsettings.h"

#include <cstdlib> // says whether the C library is glibc

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace AllocatorSettings {

void apply()
{
#ifdef __GLIBC__
    // Left to itself, glibc raises its threshold for mapping a block to the size of each mapped
    // block freed (up to 32 MB), and lets every arena keep twice that free at its top. A large
    // workspace's node list is such a block: once the first was freed, every later list, copy
    // and index stayed in the arena of the pool thread that made it, and each pool thread's arena
    // kept tens of megabytes it had freed. Set, the threshold stays at glibc's own starting
    // value, as in the core.
    ::mallopt(M_MMAP_THRESHOLD, mapThreshold);
#endif
}

} // namespace AllocatorSettings
