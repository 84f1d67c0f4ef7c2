/*
 * Exercises BreakOnFault and Guarded. A Scope on a state marks it broken only when an exception
 * escapes that scope; afterwards, every new Scope or lock throws a Fault carrying the message it
 * was given. The cases cover a scope that ends normally, one that catches its own exception, and
 * one opened and closed while an outer exception unwinds.
 */
#include "support/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace velmor {
namespace {

// Opens a scope while an exception unwinds and lets it end normally.
struct ScopeInDestructor {
  // The state under test; the destructor below runs during stack unwinding.
  BreakOnFault& state;
  // The case using this expects the state to stay unbroken, even though an exception is in flight
  // when this scope ends.
  ~ScopeInDestructor() { const BreakOnFault::Scope scope(state, "broken"); }
};

TEST(BreakOnFault, OnlyAnExceptionThatLeavesAScopeBreaksTheState) {
  struct Case {
    const char* name;
    void (*use)(BreakOnFault&);
    bool breaks;
  };
  const Case cases[] = {
      {"scope ends normally", [](BreakOnFault& s) { const BreakOnFault::Scope scope(s, "broken"); }, false},
      {"exception caught inside the scope",
       [](BreakOnFault& s) {
         const BreakOnFault::Scope scope(s, "broken");
         try {
           throw std::runtime_error("inner");
         } catch (const std::runtime_error&) {
         }
       },
       false},
      {"scope opened and ended while an exception unwinds",
       [](BreakOnFault& s) {
         try {
           const ScopeInDestructor unwinding{s};
           throw std::runtime_error("outer");
         } catch (const std::runtime_error&) {
         }
       },
       false},
      {"fault leaves the scope",
       [](BreakOnFault& s) {
         try {
           const BreakOnFault::Scope scope(s, "broken");
           // fault throws a Fault while the scope is still open, so the exception leaves the
           // scope.
           fault("half-changed");
         } catch (const Fault&) {
         }
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BreakOnFault state;
    c.use(state);
    EXPECT_EQ(state.broken(), c.breaks);
    if (c.breaks) {
      try {
        // On a broken state the constructor throws with the message passed to it here, not with
        // the one of the scope that broke it.
        const BreakOnFault::Scope later(state, "state broken by an earlier fault");
        ADD_FAILURE() << "a scope opened on a broken state";
      } catch (const Fault& f) {
        EXPECT_STREQ(f.what(), "state broken by an earlier fault");
      }
    } else {
      EXPECT_NO_THROW(const BreakOnFault::Scope later(state, "broken"));
    }
  }
}

TEST(Guarded, AFaultUnderTheLockBreaksItForEveryLaterUse) {
  Guarded<int> guarded;
  *guarded.lock() = 1;
  try {
    auto access = guarded.lock();
    *access = 2;
    // The Fault leaves while the access still holds the lock, which breaks the guard.
    fault("half-changed");
  } catch (const Fault&) {
  }
  try {
    (void)guarded.lock();
    ADD_FAILURE() << "a broken lock let an access through";
  } catch (const Fault& f) {
    EXPECT_STREQ(f.what(), "lock broken by an earlier fault");
  }
  // The refused access left the lock free; the release that checks skips the value.
  bool ran = false;
  // The function is not called on a broken guard, so the half-changed value is never exposed.
  guarded.unless_broken([&](int&) { ran = true; });
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace velmor
