/*
 * Sets up the three standard descriptors at start-up and writes log text to them with raw
 * descriptor writes, draining stdio's buffer first so that output keeps its order.
 */
#include "platform/standard_streams.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/file.hpp"

namespace velmor::platform {

void prepare_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    // F_GETFD failing with EBADF is the test for a closed descriptor; open returns the lowest free
    // number, which is this one when the lower ones are open.
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

int write_stdout_piece(std::string_view text) noexcept {
  ::flockfile(stdout);
  // Flushing first sends anything stdio has buffered ahead of this piece, and holding the stdout
  // lock keeps other stdio writers from slipping in between.
  std::fflush(stdout);
  const int error = write_all(STDOUT_FILENO, text);
  ::funlockfile(stdout);
  return error;
}

void write_stderr(std::string_view text) noexcept { static_cast<void>(write_all(STDERR_FILENO, text)); }

void flush_stdout() noexcept { std::fflush(stdout); }

void exit_now(int status) noexcept { ::_exit(status); }

}  // namespace velmor::platform
