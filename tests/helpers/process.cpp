/*
 * Starts and supervises child processes for tests, and provides a temporary directory that removes
 * itself and a free-port finder. run captures a short-lived program's output through pipes;
 * ServerProcess keeps a long-running server whose output goes to files. Both go through spawn,
 * which builds argv and a filtered environment before forking, so the child only rearranges
 * descriptors and execs. run reads both pipes to end of file before reaping the child.
 * ServerProcess can reread its output files at any time, and running() caches the exit status once
 * the child is reaped.
 */
#include "helpers/process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velmor::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string templ = (fs::temp_directory_path() / "velmor-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why the path is kept in a mutable string.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // The error code swallows removal failures, so the destructor never throws.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Creates or overwrites the file inside the directory and returns its full path.
fs::path TempDir::write(const std::string& name, const std::string& content) const {
  fs::path p = path_ / name;
  std::ofstream f(p, std::ios::binary);
  f << content;
  return p;
}

// An unreadable or missing file gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

namespace {

// Inherited VELMOR_ and NO_COLOR variables are dropped, as is any variable the options override.
// The overrides are then appended, so each name appears at most once.
std::vector<std::string> child_environment(const RunOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    if (kv.starts_with("VELMOR_") || kv.starts_with("NO_COLOR=")) continue;
    auto eq = kv.find('=');
    if (eq != std::string_view::npos && options.env.count(std::string(kv.substr(0, eq))) != 0) continue;
    env.emplace_back(kv);
  }
  for (const auto& [k, v] : options.env) env.push_back(k + "=" + v);
  return env;
}

// Forks and execs; in the child, fds 0, 1 and 2 come from the given descriptors (-1: closed).
pid_t spawn(const RunOptions& options, int in_fd, int out_fd, int err_fd) {
  std::vector<std::string> argv_s{options.program};
  argv_s.insert(argv_s.end(), options.args.begin(), options.args.end());
  // argv and envp point into strings built before fork. The child's copy of memory keeps those
  // pointers valid, and it need not allocate after forking.
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = child_environment(options);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Recorded before fork, so the child can tell whether its parent died before the death signal
  // was set.
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A process group of its own, so signals aimed at the test runner's group do not reach the
    // child.
    setpgid(0, 0);
    // As a terminal starts a program, whatever the test runner ignores: a shell script cannot trap a
    // signal that it was started ignoring.
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    // A test program that crashes must not leave its servers running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent exited before prctl ran, the child has already been re-parented and would
    // never get SIGKILL, so it exits instead.
    if (getppid() != parent) _exit(127);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    // -1 closes the target descriptor; a descriptor already in place is left alone.
    auto place = [](int fd, int target) {
      if (fd < 0) {
        close(target);
      } else if (fd != target) {
        dup2(fd, target);
      }
    };
    place(in_fd, 0);
    place(out_fd, 1);
    place(err_fd, 2);
    // Leaves the child only descriptors 0, 1 and 2, for descriptors below 1024.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    // execve does no PATH search, so options.program must be a path.
    execve(argv[0], argv.data(), envp.data());
    // A failed exec exits with 127, which callers see as the status.
    _exit(127);
  }
  return pid;
}

int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  // Like a shell, a death by signal is 128 plus the signal number; SIGKILL (9) gives 137.
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

RunResult run(const RunOptions& options) {
  int in_pipe[2] = {-1, -1};
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  int in_fd;
  if (options.stdin_data) {
    if (pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
    in_fd = in_pipe[0];
  } else {
    in_fd = open("/dev/null", O_RDONLY);
  }
  // With close_stderr the child has no descriptor 2. The parent still reads the error pipe, which
  // reaches end of file once its write end is closed.
  pid_t pid = spawn(options, in_fd, out_pipe[1], options.close_stderr ? -1 : err_pipe[1]);
  // The parent's copies of the child's ends must be closed, or the pipes would never report end of
  // file.
  close(in_fd);
  close(out_pipe[1]);
  close(err_pipe[1]);

  if (options.stdin_data) {
    // SIGPIPE stays ignored for the rest of the test process, so writing to a child that stopped
    // reading returns an error instead of killing it.
    signal(SIGPIPE, SIG_IGN);
    const std::string& data = *options.stdin_data;
    std::size_t off = 0;
    while (off < data.size()) {
      ssize_t n = write(in_pipe[1], data.data() + off, data.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    // Closing the write end gives the child end of file on its input.
    close(in_pipe[1]);
  }

  RunResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Descriptors set to -1 after end of file are skipped; poll also ignores them.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int raw = 0;
  // Reaped only after both pipes are closed, so all output is captured first.
  waitpid(pid, &raw, 0);
  result.status = decode_status(raw);
  return result;
}

ServerProcess::ServerProcess(const RunOptions& options, const fs::path& dir)
    : out_path_(dir / "server.out"), err_path_(dir / "server.err") {
  int in_fd = open("/dev/null", O_RDONLY);
  // Both output files are created fresh, owner-only, and truncated on each start.
  int out_fd = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err_fd = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_ = spawn(options, in_fd, out_fd, err_fd);
  close(in_fd);
  close(out_fd);
  close(err_fd);
}

ServerProcess::~ServerProcess() {
  if (running()) {
    // Kills the child and reaps it, waiting up to ten seconds.
    kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
}

std::string ServerProcess::out() const { return read_file(out_path_); }
std::string ServerProcess::err() const { return read_file(err_path_); }
void ServerProcess::signal(int sig) const { kill(pid_, sig); }

bool ServerProcess::running() {
  // Once the status is cached the child is never waited on again.
  if (status_) return false;
  int raw = 0;
  // WNOHANG checks without blocking; a return of pid_ means the child has exited and is now
  // reaped.
  pid_t r = waitpid(pid_, &raw, WNOHANG);
  if (r == pid_) {
    status_ = decode_status(raw);
    return false;
  }
  return true;
}

bool ServerProcess::wait_for_output(const std::string& needle, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (out().find(needle) != std::string::npos) return true;
    // After the process exits the file is checked once more, since the line may have been written
    // just before exit.
    if (const_cast<ServerProcess*>(this)->running() == false) return out().find(needle) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::optional<int> ServerProcess::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    // No value on time-out; otherwise the cached exit status.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reports. The socket is closed
  // before returning, so the caller binds that port itself.
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

}  // namespace velmor::test
