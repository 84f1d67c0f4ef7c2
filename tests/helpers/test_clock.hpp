// The clock that the tests hand to the rules that read the time (sessions, the login limit): set by
// the test, and made to fault as a clock before 1970 does when a test asks for that.
#pragma once

#include <cstdint>

#include "support/fault.hpp"

namespace velmor::test {

inline std::int64_t g_now = 0;
inline bool g_clock_faults = false;

inline std::int64_t test_clock() {
  if (g_clock_faults) fault("the clock stands before 1970");
  return g_now;
}

}  // namespace velmor::test
