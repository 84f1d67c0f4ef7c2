#include "platform/heap.hpp"

#include <malloc.h>

namespace velmor::platform {

// Either call only lessens what the process keeps: a refusal leaves the allocator as it was.
void map_large_blocks_on_their_own() noexcept {
  static_cast<void>(::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlock)));
}

void release_free_memory() noexcept { static_cast<void>(::malloc_trim(0)); }

}  // namespace velmor::platform
