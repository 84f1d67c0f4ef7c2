#include "platform/pages.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <limits>

namespace velmor::platform {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

bool is_huge(std::size_t bytes) { return bytes >= kHugePage; }

std::size_t huge_length(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

// A fresh mapping costs a page fault, and the kernel's zeroing, for every page the buffer touches: on
// 4 KiB pages, password checks on every worker at once fall well behind bare Argon2id whose buffer stays
// in the malloc arena, and huge pages bring them close again (BM_VerifyPasswordEveryWorker against
// BM_BareArgon2idEveryWorker in bench/password_bench). The kernel only backs 2 MiB-aligned stretches
// with huge pages, so the mapping is made one huge page longer and trimmed to an aligned start; the
// length is rounded up so the last stretch qualifies too.
void* map_pages(std::size_t bytes) noexcept {
  constexpr int kProtection = PROT_READ | PROT_WRITE;
  constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (!is_huge(bytes)) {
    void* pages = ::mmap(nullptr, bytes, kProtection, kFlags, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
  }
  if (bytes > std::numeric_limits<std::size_t>::max() - 2 * kHugePage) return nullptr;
  const std::size_t length = huge_length(bytes);
  void* mapped = ::mmap(nullptr, length + kHugePage, kProtection, kFlags, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto base = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t start = (base + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  const std::size_t head = start - base;
  if (head != 0) ::munmap(mapped, head);
  ::munmap(reinterpret_cast<void*>(start + length), kHugePage - head);
  void* pages = reinterpret_cast<void*>(start);
  // Only a hint: without transparent huge pages the buffer stays on small pages.
  static_cast<void>(::madvise(pages, length, MADV_HUGEPAGE));
  return pages;
}

void unmap_pages(void* pages, std::size_t bytes) noexcept {
  if (pages == nullptr) return;
  ::munmap(pages, is_huge(bytes) ? huge_length(bytes) : bytes);
}

}  // namespace velmor::platform
