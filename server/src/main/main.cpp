// The process entry: builds the run time, runs cli_main on the main thread, shuts the run time down
// and turns the outcome into the exit status (0, 1 after the error report, 101 after a fault).
#include <sodium.h>

#include <exception>
#include <optional>
#include <source_location>

#include "main/cli.hpp"
#include "platform/core_dumps.hpp"
#include "platform/os_error.hpp"
#include "platform/standard_streams.hpp"
#include "support/fault.hpp"
#include "support/runtime.hpp"

namespace {

constexpr int kFaultStatus = 101;

int finish(int status) {
  velmor::platform::flush_stdout();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmor;
  set_thread_name("main");
  platform::prepare_standard_streams();

  std::optional<ProcessRuntime> rt;
  int status = kFaultStatus;
  const bool completed = run_guarded([&] {
    // Every command may hold a secret in memory (the server's key, a new key pair, a signing key, a
    // typed password), so none may leave a core file behind.
    if (const int code = platform::forbid_core_dumps(); code != 0) {
      fault("core dumps could not be turned off: " + os_error_text(code));
    }
    // Before any other thread starts: libsodium is thread-safe only once this has run.
    if (sodium_init() < 0) fault("libsodium could not be initialised");
    rt.emplace(configured_worker_count());
    AppResult<void> result = cli_main(argc, argv);
    rt->shutdown();
    if (result.ok()) {
      status = 0;
    } else {
      platform::write_stderr("Error: " + result.error().report() + "\n");
      status = 1;
    }
  });
  if (completed) return finish(status);
  if (rt) rt->shutdown();
  return finish(kFaultStatus);
}
