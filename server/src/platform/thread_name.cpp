/*
 * Gives the calling thread a name for OS tools through pthread_setname_np.
 */
#include "platform/thread_name.hpp"

#include <pthread.h>

namespace velmor::platform {

void set_os_thread_name(const std::string& name) noexcept {
  // pthread_setname_np rejects a name longer than 15 bytes, so a long name is cut to fit rather
  // than dropped.
  constexpr std::size_t kMaxLength = 15;
  const std::string cut = name.substr(0, kMaxLength);
  static_cast<void>(::pthread_setname_np(::pthread_self(), cut.c_str()));
}

}  // namespace velmor::platform
