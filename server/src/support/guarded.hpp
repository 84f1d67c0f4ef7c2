// Guarded<T>: a value that is only reached while its lock is held. A lock that an internal fault
// unwound through stays broken: the value may be half-changed, so every later access faults at once
// instead of reading it. BreakOnFault is that rule on its own, for a state reached by other means.
#pragma once

#include <exception>
#include <mutex>

#include "support/fault.hpp"

namespace velmor {

// Breaks when a fault unwinds through a Scope: from then on every Scope faults as it opens. It has no
// lock of its own; it is reached only by whoever may change the state it stands for.
class BreakOnFault {
 public:
  class Scope {
   public:
    // Faults with `message` when an earlier scope broke the state.
    Scope(BreakOnFault& owner, const char* message) : owner_(owner), exceptions_on_entry_(std::uncaught_exceptions()) {
      if (owner_.broken_) fault(message);
    }
    // Counted against the exceptions under way at entry, so that a scope opened while an exception
    // unwinds (in a destructor) breaks nothing when it ends normally.
    ~Scope() {
      if (std::uncaught_exceptions() > exceptions_on_entry_) owner_.broken_ = true;
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    BreakOnFault& owner_;
    int exceptions_on_entry_;
  };

  BreakOnFault() = default;
  BreakOnFault(const BreakOnFault&) = delete;
  BreakOnFault& operator=(const BreakOnFault&) = delete;

  bool broken() const noexcept { return broken_; }

 private:
  bool broken_ = false;
};

template <class T>
class Guarded {
 public:
  class Access {
   public:
    explicit Access(Guarded& owner)
        : owner_(owner), lock_(owner.mutex_), scope_(owner.break_on_fault_, "lock broken by an earlier fault") {}
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;

    T& operator*() const noexcept { return owner_.value_; }
    T* operator->() const noexcept { return &owner_.value_; }

   private:
    Guarded& owner_;
    std::unique_lock<std::mutex> lock_;
    BreakOnFault::Scope scope_;  // after the lock: it judges, and breaks, while the lock is held
  };

  Guarded() = default;
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Holds the lock until the Access goes out of scope.
  Access lock() { return Access(*this); }

  // Runs `f` on the value under the lock, or nothing when the lock is broken: for a release that may
  // run while a fault unwinds, where a second fault would end the process. `f` must not throw.
  template <class F>
  void unless_broken(F&& f) noexcept {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (!break_on_fault_.broken()) f(value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
  BreakOnFault break_on_fault_;
};

}  // namespace velmor
