/*
 * Thin wrappers over POSIX open, read, write and fchmod that retry on EINTR and report failure as
 * an errno value. Both whole-file readers open through the same close-on-exec helper and loop
 * until read returns 0. The secret reader grows a SecretBuffer in place, so the kernel writes
 * straight into it. write_all loops over partial writes, and create_owner_only_file never opens a
 * path that already exists.
 */
#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velmor::platform {
namespace {

constexpr std::size_t kSecretReadChunk = 4096;

// Retries only on EINTR; any other failure leaves errno set for the caller to read immediately
// afterwards.
int open_for_reading(const std::string& path) noexcept {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<std::string, int> read_whole_file(const std::string& path) {
  const int fd = open_for_reading(path);
  if (fd < 0) return err(errno);
  std::string content;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      const int error = errno;
      ::close(fd);
      return err(error);
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

Result<SecretBuffer, int> read_whole_secret_file(const std::string& path) {
  const int fd = open_for_reading(path);
  if (fd < 0) return err(errno);
  // The kernel writes into the buffer's own zeroed tail; growing wipes the allocation it leaves.
  SecretBuffer content(kSecretReadChunk);
  for (;;) {
    const std::size_t used = content.size();
    // When the read has filled every byte the buffer holds, the capacity doubles before the next
    // read, and resize then exposes the new room for read to fill.
    if (used == content.capacity()) content.reserve(2 * used);
    content.resize(content.capacity());
    const ssize_t n = ::read(fd, content.data() + used, content.size() - used);
    // errno is captured before any other call can change it.
    const int error = n < 0 ? errno : 0;
    // Shrinks the size back to the bytes actually read, so the unfilled tail never counts as
    // content; on an error or at end of file it returns to `used`.
    content.truncate(used + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n < 0) {
      if (error == EINTR) continue;
      ::close(fd);
      return err(error);
    }
    if (n == 0) break;
  }
  ::close(fd);
  return content;
}

int write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write drops only the bytes already written, and the loop sends the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int create_owner_only_file(const char* path) noexcept {
  int fd;
  do {
    // With O_CREAT, O_EXCL makes the call fail with EEXIST rather than open whatever already
    // exists at the path, a symlink included.
    fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  // The umask can only take bits away; fchmod makes the mode exactly 0600 under any umask.
  const int code = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 ? 0 : errno;
  ::close(fd);
  return code;
}

}  // namespace velmor::platform
