// The run time: the main thread's io_context (the accept loop and the SIGINT watcher run there, on
// the thread that runs cli_main) and a pool of worker threads running a second io_context, on which
// every connection lives.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace velmor {

class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual boost::asio::io_context& main_context() = 0;
  virtual boost::asio::io_context& worker_context() = 0;
  virtual std::size_t worker_count() const = 0;
};

// The process's run time, built by main before cli_main runs. Faults when there is none.
Runtime& runtime();

// The worker count that VELMOR_WORKER_THREADS gives: decimal digits after at most one "+", from 1 to
// 2^64-1. Nothing when the text breaks that rule.
std::optional<std::uint64_t> parse_worker_count(std::string_view text);

// VELMOR_WORKER_THREADS when set, else the logical processors (at least 1). A bad value is a fault
// that names the variable and the value.
std::size_t configured_worker_count();

// The run time that main builds. While it exists, runtime() returns it.
class ProcessRuntime final : public Runtime {
 public:
  // Starts the worker threads; faults with "Failed building the Runtime: ..." when it cannot.
  explicit ProcessRuntime(std::size_t workers);
  ~ProcessRuntime() override;
  ProcessRuntime(const ProcessRuntime&) = delete;
  ProcessRuntime& operator=(const ProcessRuntime&) = delete;

  boost::asio::io_context& main_context() override;
  boost::asio::io_context& worker_context() override;
  std::size_t worker_count() const override { return worker_count_; }

  // Stops the worker context, waits without limit for every worker to end, then drops the tasks that
  // never ran to completion. Later calls do nothing; the contexts are gone afterwards.
  void shutdown() noexcept;

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  void stop_and_join() noexcept;

  std::unique_ptr<boost::asio::io_context> main_;
  std::unique_ptr<boost::asio::io_context> worker_;
  std::optional<WorkGuard> guard_;
  std::vector<std::thread> threads_;
  std::size_t worker_count_ = 0;
};

}  // namespace velmor
