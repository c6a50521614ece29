#pragma once

// The C library allocator's settings for the whole process. apply() is the first thing main()
// does: the allocator reads its settings once, and a thread started before would keep an arena
// made with the old ones.
namespace AllocatorSettings {

// The size from which a block is mapped on its own and returned to the system when freed.
constexpr int mapThreshold = 128 * 1024;

void apply();

} // namespace AllocatorSettings
