// Memory taken straight from the kernel and given straight back, for large short-lived buffers that
// the C allocator would otherwise keep for the thread once they are freed.
#pragma once

#include <cstddef>

namespace velmor::platform {

// `bytes` of zeroed, private, readable and writable memory, or nullptr when the kernel refuses it. A
// buffer of 2 MiB or more starts on a 2 MiB boundary and asks for transparent huge pages.
void* map_pages(std::size_t bytes) noexcept;

// Gives memory of map_pages back to the kernel; `bytes` as given there. Nothing is wiped here.
void unmap_pages(void* pages, std::size_t bytes) noexcept;

}  // namespace velmor::platform
