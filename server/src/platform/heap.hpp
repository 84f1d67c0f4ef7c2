// The C allocator's hold on memory that the program has freed: which blocks it maps on their own,
// and handing its free memory back to the kernel.
#pragma once

#include <cstddef>

namespace velmor::platform {

// glibc maps a block of 128 KiB or more on its own, until the first such block is freed: it then
// raises that threshold to the block's size (and the arenas' trim threshold to twice that), so that
// later answers of a few MB are carved from the handler threads' arenas and stay there, tens of MiB a
// thread. Measured on a release build with 4 handler threads, RSS 5 s after 24 answers in turn of
// 10 MB (audit view) and 4 MB (search) against RSS just before them: +60 MiB with neither remedy;
// +52 MiB with a trim after each large answer alone, since a trim leaves the top of a thread's arena,
// which the raised threshold keeps, alone; +8.5 MiB with the threshold fixed alone, +14 MiB with 8
// handler threads (blocks of the rows, freed among others, stay in each thread's arena); +2.9 MiB with
// both, +3.6 MiB with 8. So both: serve fixes the threshold at start-up, and a handler that has built
// an answer of kLargeBlock or more trims once its rows are freed. The trim takes about 4 ms (median;
// up to 25 ms on a busy machine) and runs on that handler's thread, never on an I/O thread; unmapping
// a written answer of 10 MB costs its I/O thread about 1 ms, beside the 0.4 ms of wiping it. 1 MiB
// rather than 128 KiB measured the same, and leaves the blocks in between (most answers, request
// bodies) to the arenas' cheaper reuse.
inline constexpr std::size_t kLargeBlock = std::size_t{1} << 20;

// From now on every block of kLargeBlock or more is mapped on its own and unmapped as soon as it is
// freed, whatever sizes were freed before. Called once at start-up, before the work begins.
void map_large_blocks_on_their_own() noexcept;

// Hands the free memory of every arena back to the kernel. It takes each arena's lock in turn, so the
// threads that allocate meanwhile may wait for it: not for an I/O thread.
void release_free_memory() noexcept;

}  // namespace velmor::platform
