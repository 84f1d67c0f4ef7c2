#include "platform/batch_scheduling.hpp"

#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string>
#include <thread>

#include "platform/os_error.hpp"

namespace velmor::platform {
namespace {

// On threads of their own: the test leaves the policies it sets behind with them.
TEST(BatchScheduling, SwitchesAThreadOfTheDefaultPolicyForItsScopeAndNoOtherThread) {
  std::thread([] {
    ASSERT_EQ(::sched_getscheduler(0), SCHED_OTHER);
    {
      const BatchScheduling batch;
      EXPECT_EQ(::sched_getscheduler(0), SCHED_BATCH);
    }
    EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);
  }).join();

  std::thread([] {
    const sched_param param{};
    ASSERT_EQ(::sched_setscheduler(0, SCHED_IDLE, &param), 0);
    {
      const BatchScheduling batch;
      EXPECT_EQ(::sched_getscheduler(0), SCHED_IDLE);
    }
    EXPECT_EQ(::sched_getscheduler(0), SCHED_IDLE);
  }).join();
}

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kAuditArch = 0;
#endif

// Has the kernel refuse the calling thread's switches to the default policy with EPERM, as many as
// the test asks, and let the others through: a seccomp filter hands each such call to a thread of the
// gate's own, which answers it. The filter stays with the thread for good, so the gate is built on a
// thread that ends with the test.
class DefaultPolicyGate {
 public:
  DefaultPolicyGate() {
    if (kAuditArch == 0) return;
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sched_setscheduler, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SCHED_OTHER, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return;
    listener_ =
        static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
    if (listener_ < 0) return;
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    answerer_ = std::thread([this] { answer(); });
  }
  ~DefaultPolicyGate() {
    if (answerer_.joinable()) {
      const std::uint64_t one = 1;
      static_cast<void>(::write(stop_, &one, sizeof one));
      answerer_.join();
    }
    if (stop_ >= 0) ::close(stop_);
    if (listener_ >= 0) ::close(listener_);
  }
  DefaultPolicyGate(const DefaultPolicyGate&) = delete;
  DefaultPolicyGate& operator=(const DefaultPolicyGate&) = delete;

  // Whether the system offers the filter; without it the test has nothing to stand on.
  bool works() const { return answerer_.joinable(); }

  std::atomic<int> refusals{0};  // the switches still to refuse
  std::atomic<int> asked{0};     // the switches asked for, refused or not

 private:
  void answer() {
    for (;;) {
      pollfd fds[] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0 || (fds[0].revents & POLLIN) == 0) return;
      seccomp_notif request{};
      if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) continue;
      asked.fetch_add(1);
      seccomp_notif_resp response{};
      response.id = request.id;
      // The test sets the count only while no switch is under way: this thread alone counts it down.
      if (refusals.load() > 0) {
        refusals.fetch_sub(1);
        response.error = -EPERM;
      } else {
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      }
      static_cast<void>(::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &response));
    }
  }

  int listener_ = -1;
  int stop_ = -1;
  std::thread answerer_;
};

// One scope on the calling thread; what it wrote to standard error.
std::string batch_scope() {
  testing::internal::CaptureStderr();
  { const BatchScheduling batch; }
  return testing::internal::GetCapturedStderr();
}

TEST(BatchScheduling, ASwitchBackThatTheSystemRefusesOnceIsAskedForAgain) {
  std::thread([] {
    DefaultPolicyGate gate;
    if (!gate.works()) GTEST_SKIP() << "no seccomp user notification here";
    gate.refusals = 1;
    EXPECT_EQ(batch_scope(), "");
    EXPECT_EQ(gate.asked, 2);
    EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);
  }).join();
}

TEST(BatchScheduling, AThreadLeftAtBatchIsReportedOnceAndSwitchedBackByItsNextScope) {
  std::thread([] {
    DefaultPolicyGate gate;
    if (!gate.works()) GTEST_SKIP() << "no seccomp user notification here";
    const std::string report =
        "velmor-escrow: thread " + std::to_string(::gettid()) +
        " rimasto in scheduling batch, ritorno alla politica normale non riuscito: " + os_error_text(EPERM) + "\n";

    gate.refusals = 2;
    EXPECT_EQ(batch_scope(), report);
    EXPECT_EQ(::sched_getscheduler(0), SCHED_BATCH);

    // The next scope finds the thread at batch, which it would leave alone were it not this module's doing.
    gate.refusals = 2;
    EXPECT_EQ(batch_scope(), "");
    EXPECT_EQ(gate.asked, 4);
    EXPECT_EQ(::sched_getscheduler(0), SCHED_BATCH);

    EXPECT_EQ(batch_scope(), "");
    EXPECT_EQ(gate.asked, 5);
    EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);

    // Back to the plain case: a later refusal is reported again.
    gate.refusals = 2;
    EXPECT_EQ(batch_scope(), report);
    EXPECT_EQ(::sched_getscheduler(0), SCHED_BATCH);
  }).join();
}

}  // namespace
}  // namespace velmor::platform
