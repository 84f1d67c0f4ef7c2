// Running the built velmor-escrow binary from tests: one-shot commands with captured output, and
// long-running servers whose output goes to files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

// A fresh directory under the system's temporary folder, removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes a file (binary) and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

struct RunOptions {
  std::vector<std::string> args;           // without the program name
  std::map<std::string, std::string> env;  // set on top of the cleaned environment
  std::filesystem::path cwd;               // empty: the test's working directory
  std::optional<std::string> stdin_data;   // nothing: standard input is /dev/null
  std::string program = VELMOR_BINARY;
  bool close_stderr = false;  // run with standard error closed
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// The child's environment is the test's, without VELMOR_* and NO_COLOR, plus options.env.
RunResult run(const RunOptions& options);

// A server started in the background; stdout and stderr go to files in `dir`.
class ServerProcess {
 public:
  ServerProcess(const RunOptions& options, const std::filesystem::path& dir);
  ~ServerProcess();  // SIGKILL if still running
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string out() const;
  std::string err() const;
  void signal(int sig) const;
  // Waits for stdout to contain `needle`; false on time-out or when the process ended first.
  bool wait_for_output(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Waits for the process to end; its status, or nothing on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool running();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

}  // namespace velmor::test
