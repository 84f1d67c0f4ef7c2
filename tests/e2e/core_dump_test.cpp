// A crashing server writes no core file: its memory holds the server's private key.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "helpers/process.hpp"
#include "helpers/server_fixture.hpp"

namespace velmor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Raises this process's soft core-size limit to its hard limit for one scope; the processes it
// starts meanwhile inherit it, as they would from a user who wants core files.
class CoreLimitRaised {
 public:
  CoreLimitRaised() {
    ::getrlimit(RLIMIT_CORE, &saved_);
    rlimit raised = saved_;
    raised.rlim_cur = saved_.rlim_max;
    ::setrlimit(RLIMIT_CORE, &raised);
  }
  ~CoreLimitRaised() { ::setrlimit(RLIMIT_CORE, &saved_); }
  CoreLimitRaised(const CoreLimitRaised&) = delete;
  CoreLimitRaised& operator=(const CoreLimitRaised&) = delete;

 private:
  rlimit saved_{};
};

bool has_core_file(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("core")) return true;
  }
  return false;
}

// The "Max core file size" line of /proc/PID/limits: soft and hard limit.
std::string core_limits_of(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max core file size")) continue;
    std::istringstream fields(line.substr(std::string_view("Max core file size").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return soft + " " + hard;
  }
  return "";
}

TEST(CoreDumps, CrashingServerWritesNoCoreFile) {
  const CoreLimitRaised raised;

  // The control: on this machine, a process killed by SIGABRT in that directory leaves a core file.
  TempDir control_dir;
  {
    ServerProcess sleeper({.args = {"30"}, .cwd = control_dir.path(), .program = "/bin/sleep"}, control_dir.path());
    sleeper.signal(SIGABRT);
    ASSERT_EQ(sleeper.wait(20s), 128 + SIGABRT);
  }
  if (!has_core_file(control_dir.path())) GTEST_SKIP() << "this system writes no core file into the working directory";

  // The address sanitizer lowers the limit itself; it must not stand in for the program.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  std::string sanitizer_options = sanitizer != nullptr ? std::string(sanitizer) + ":" : "";
  ServerFixture server({.env = {{"ASAN_OPTIONS", sanitizer_options + "disable_coredump=0"}}});
  EXPECT_EQ(core_limits_of(server.process().pid()), "0 0");

  server.process().signal(SIGABRT);
  EXPECT_EQ(server.process().wait(20s), 128 + SIGABRT);
  EXPECT_FALSE(has_core_file(server.dir().path()));
}

}  // namespace
}  // namespace velmor::test
