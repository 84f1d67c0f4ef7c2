/*
 * Reads a password from the controlling terminal with echo and canonical mode off. The prompt goes
 * out through a short-lived write-only descriptor. A separate read-write descriptor is then opened
 * and its termios saved and altered, and a ModeGuard restores the saved settings whenever
 * prompt_hidden returns. Input arrives one byte at a time into a SecretBuffer, and a small local
 * line editor handles Backspace and Enter.
 */
#include "platform/tty.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.hpp"
#include "platform/os_error.hpp"

namespace velmor::platform {
namespace {

constexpr const char* kConsole = "/dev/tty";
constexpr std::string_view kInputEnded = "input della console terminato";

// Owns one descriptor and closes it on destruction; a negative value means there is nothing to
// close, so a failed open can be wrapped too.
class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Puts the terminal back as it was on every way out of the read, an exception included.
class ModeGuard {
 public:
  ModeGuard(int fd, const termios& saved) noexcept : fd_(fd), saved_(saved) {}
  ~ModeGuard() { ::tcsetattr(fd_, TCSANOW, &saved_); }
  ModeGuard(const ModeGuard&) = delete;
  ModeGuard& operator=(const ModeGuard&) = delete;

 private:
  int fd_;
  termios saved_;
};

int open_console(int flags) {
  int fd;
  do {
    // O_NOCTTY keeps the open from giving the process a controlling terminal as a side effect.
    fd = ::open(kConsole, flags | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Drops the last UTF-8 character: its continuation bytes, then its lead byte.
void erase_last_character(SecretBuffer& line) noexcept {
  std::size_t n = line.size();
  while (n != 0 && (line[n - 1] & 0xC0) == 0x80) --n;
  if (n != 0) --n;
  line.truncate(n);
}

}  // namespace

Result<SecretBuffer, std::string> prompt_hidden(std::string_view prompt) {
  {
    Fd out(open_console(O_WRONLY));
    if (out.get() < 0) return err(os_error_text(errno));
    if (const int code = write_all(out.get(), prompt); code != 0) return err(os_error_text(code));
  }

  Fd console(open_console(O_RDWR));
  if (console.get() < 0) return err(os_error_text(errno));
  termios saved{};
  if (::tcgetattr(console.get(), &saved) != 0) return err(os_error_text(errno));
  termios hidden = saved;
  // ISIG stays set, so Ctrl-C still raises SIGINT; with ICANON off the kernel does no line
  // editing, which is why Backspace is handled below.
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON);
  // VMIN 1 and VTIME 0 make each read block until at least one byte arrives, with no timeout.
  hidden.c_cc[VMIN] = 1;
  hidden.c_cc[VTIME] = 0;
  if (::tcsetattr(console.get(), TCSANOW, &hidden) != 0) return err(os_error_text(errno));
  // Declared after console, so it is destroyed first and restores the mode while the descriptor is
  // still open; it is made only once the switch has succeeded.
  ModeGuard restore(console.get(), saved);

  SecretBuffer line;
  for (;;) {
    std::uint8_t c;
    const ssize_t n = ::read(console.get(), &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    // End of input before Enter is reported as an error rather than returned as a partial
    // password.
    if (n == 0) return err(std::string(kInputEnded));
    if (c == '\r' || c == '\n') break;
    if (c == '\b' || c == '\x7f') {
      erase_last_character(line);
      continue;
    }
    line.push_back(c);
  }
  // With echo off, the user's Enter left the cursor on the prompt line; this line end moves it
  // down.
  if (const int code = write_all(console.get(), "\n"); code != 0) return err(os_error_text(code));
  return line;
}

}  // namespace velmor::platform
