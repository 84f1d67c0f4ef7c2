// A hint to the processor inside a spin-wait loop.
#pragma once

namespace velmor::platform {

// Tells the processor that this thread only waits, which frees its core's resources for others; on a
// processor without such a hint, nothing.
inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace velmor::platform
