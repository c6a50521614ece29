#pragma once

// The C library allocator's settings for the whole process. apply() is the first thing main()
// does: the allocator reads its settings once, and a thread started before would keep an arena
// made with the old ones.
namespace AllocatorSettings {

// The size from which a block is mapped on its own and returned to the system when freed.
constexpr int mapThreshold = 128 * 1024;

void apply();

// Gives the pages the allocator holds free back to the system, once nothing has asked for it
// again for a while; callable from any thread. Trimming holds each arena's lock for as long as it
// walks that arena, and an allocation on the window's thread would wait for it: after every large
// refresh, that wait came in the middle of the user's next change.
void trimWhenQuiet();

} // namespace AllocatorSettings
