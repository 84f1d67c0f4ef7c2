// The calling thread scheduled as a batch task for a while: a wake-up of the thread then never takes
// the processor from the thread that runs there, it waits for its turn.
#pragma once

namespace velmor::platform {

class BatchScheduling {
 public:
  // Switches the calling thread from the default policy to the batch policy; a thread under any other
  // policy, or one the system refuses to switch, stays as it is. A thread that an earlier scope could
  // not switch back counts as switched by this one.
  BatchScheduling() noexcept;
  // Back to the default policy, asked twice. When the system refuses both, the thread stays a batch
  // task until its next scope switches it back; standard error is told, once until then.
  ~BatchScheduling();
  BatchScheduling(const BatchScheduling&) = delete;
  BatchScheduling& operator=(const BatchScheduling&) = delete;

 private:
  bool switched_ = false;
};

}  // namespace velmor::platform
