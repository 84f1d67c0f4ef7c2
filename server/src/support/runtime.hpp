// The run time: the main thread's io_context (the accept loop and the SIGINT watcher run there, on the
// thread that runs cli_main), a pool of worker threads on which every connection lives, and a pool of
// handler threads for the request handlers that may wait, started when first asked for. Each worker
// context has its own reactor, so that workers do not contend for one queue; a connection is bound to
// one of them for its whole life.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/worker_lease.hpp"

namespace velmor {

class Runtime {
 public:
  virtual ~Runtime() = default;
  virtual boost::asio::io_context& main_context() = 0;
  // Where the next connection lives. Safe from any thread until the run time is shut down; every seat
  // is released before the run time is destroyed (a connection's goes with its worker's context).
  virtual WorkerLease lease_worker() = 0;
  virtual std::size_t worker_count() const = 0;
  // Where the handlers that may wait (storage, password hashing) run, as many at once as there are
  // workers, so that the workers keep answering everything else meanwhile. The first call starts the
  // handler threads: only the server has handlers, and an offline command runs without them. Safe
  // from any thread until the run time is shut down.
  virtual boost::asio::any_io_executor handler_executor() = 0;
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
  // Starts the worker threads; faults with "Failed building the Runtime: ..." when it cannot. There is
  // one worker context per thread up to `max_contexts` (default: the logical processors); beyond that
  // the threads share the contexts in turn, and the connections of a shared context run on strands. The
  // handler threads share one context.
  explicit ProcessRuntime(std::size_t workers, std::size_t max_contexts = 0);
  ~ProcessRuntime() override;
  ProcessRuntime(const ProcessRuntime&) = delete;
  ProcessRuntime& operator=(const ProcessRuntime&) = delete;

  boost::asio::io_context& main_context() override;
  // The worker context with the fewest open connections for each thread that runs it, the first of
  // equals. Connections spread evenly, so that a slow request (a password check, a database commit)
  // holds up as few others as possible.
  WorkerLease lease_worker() override;
  std::size_t worker_count() const override { return worker_count_; }
  // Starts as many handler threads as there are workers on its first call; faults with "Failed
  // starting the handler threads: ..." when it cannot.
  boost::asio::any_io_executor handler_executor() override;

  // Stops the worker and handler contexts, waits without limit for every thread to end, then drops the
  // tasks that never ran to completion. Later calls do nothing; the contexts are gone afterwards.
  void shutdown() noexcept;

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  struct WorkerContext {
    WorkerContext(std::size_t threads, bool shared);
    // Declared first, so that connections dropped with the context still find it.
    std::atomic<std::size_t> open{0};
    std::size_t threads = 0;
    boost::asio::io_context context;
    WorkGuard guard;
    bool shared;  // run by more than one thread
  };

  void stop_and_join() noexcept;
  // Starts `count` threads that run `context`, appended to threads_ (under threads_mutex_); the
  // operating system's text of the failure, or nothing.
  std::string start_threads(boost::asio::io_context& context, std::size_t count, const char* name);

  std::unique_ptr<boost::asio::io_context> main_;
  std::vector<std::unique_ptr<WorkerContext>> workers_;
  std::unique_ptr<boost::asio::io_context> handlers_;
  std::optional<WorkGuard> handlers_guard_;
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
  bool handler_threads_started_ = false;  // under threads_mutex_
  std::mutex lease_mutex_;
  std::size_t worker_count_ = 0;
  // Read by lease_worker on any thread while shutdown may set it on another.
  std::atomic<bool> stopped_ = false;
};

}  // namespace velmor
