/*
 * Lifts the process's soft descriptor limit to its hard limit with getrlimit and setrlimit, and
 * reports the soft limit that results.
 */
#include "platform/open_files.hpp"

#include <sys/resource.h>

namespace velmor::platform {

std::uint64_t raise_open_file_limit() noexcept {
  rlimit limit{};
  // 0 means the limit could not even be read.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlimit raised{limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

}  // namespace velmor::platform
