// Guarded<T>: a value that is only reached while its lock is held. A lock that an internal fault
// unwound through stays broken: the value may be half-changed, so every later access faults at once
// instead of reading it.
#pragma once

#include <exception>
#include <mutex>

#include "support/fault.hpp"

namespace velmor {

template <class T>
class Guarded {
 public:
  class Access {
   public:
    explicit Access(Guarded& owner) : owner_(owner), lock_(owner.mutex_), exceptions_on_entry_(std::uncaught_exceptions()) {
      if (owner_.broken_) fault("lock broken by an earlier fault");
    }
    ~Access() {
      if (std::uncaught_exceptions() > exceptions_on_entry_) owner_.broken_ = true;
    }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;

    T& operator*() const noexcept { return owner_.value_; }
    T* operator->() const noexcept { return &owner_.value_; }

   private:
    Guarded& owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_on_entry_;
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
    if (!broken_) f(value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool broken_ = false;
};

}  // namespace velmor
