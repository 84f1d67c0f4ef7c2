#include "platform/core_dumps.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>

namespace velmor::platform {

// Both, because each covers a case the other does not: a change of credentials sets the dumpable
// flag back to the system's default, and a core handler behind a pipe in the system's core pattern
// ignores the size limit.
int forbid_core_dumps() noexcept {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return errno;
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) return errno;
  return 0;
}

}  // namespace velmor::platform
