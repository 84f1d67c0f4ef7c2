/*
 * Owns the process's executors: a main io_context, worker contexts each run by its own threads,
 * and a handler context whose threads start on first request. The constructor spreads the worker
 * threads over the contexts, starts them and publishes the object through g_runtime for runtime().
 * lease_worker hands out the least loaded worker context with a seat, and shutdown stops every
 * context, joins every thread, then destroys the contexts.
 */
#include "support/runtime.hpp"

#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <latch>
#include <limits>
#include <source_location>
#include <system_error>
#include <utility>

#include "platform/environment.hpp"
#include "platform/os_error.hpp"
#include "platform/thread_name.hpp"
#include "support/fault.hpp"
#include "support/text.hpp"

namespace velmor {
namespace {

constexpr const char* kWorkerCountVariable = "VELMOR_WORKER_THREADS";
constexpr const char* kWorkerThreadName = "velmor-worker";
constexpr const char* kHandlerThreadName = "velmor-handler";

// Stored with release only once construction succeeds and read with acquire, so a thread that sees
// the pointer sees the finished object; the destructor clears it only if it still points there.
std::atomic<ProcessRuntime*> g_runtime{nullptr};

// A task that faults ends that task only: its diagnostic is written and the thread goes on. `named`
// is counted down once the thread carries its name.
void run_tasks(boost::asio::io_context& context, const char* name, std::latch* named) {
  // The name is set before the latch is counted down, so start_threads returns only after it. run
  // is entered again each time run_guarded returns false; a true result ends the thread.
  set_thread_name(name);
  platform::set_os_thread_name(name);
  named->count_down();
  while (!run_guarded([&] { context.run(); })) {
  }
}

}  // namespace

Runtime& runtime() {
  ProcessRuntime* rt = g_runtime.load(std::memory_order_acquire);
  if (rt == nullptr) fault("no run time has been built");
  return *rt;
}

// value > (kMax - digit) / 10 is exactly the case where value * 10 + digit would pass kMax:
// "18446744073709551615" is accepted, "18446744073709551616" refused. "007" gives 7; "0", "+" and
// "++1" give nothing.
std::optional<std::uint64_t> parse_worker_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value == 0) return std::nullopt;
  return value;
}

std::size_t configured_worker_count() {
  const auto value = platform::env_var(kWorkerCountVariable);
  if (!value) {
    const unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : processors;
  }
  if (!is_valid_utf8(*value)) fault(std::string(kWorkerCountVariable) + " must be valid unicode");
  const auto count = parse_worker_count(*value);
  if (!count) {
    fault(std::string(kWorkerCountVariable) + " must be a whole number from 1 to " +
          std::to_string(std::numeric_limits<std::uint64_t>::max()) + ", value: " + display_quoted(*value));
  }
  return static_cast<std::size_t>(*count);
}

// A context run by one thread gets concurrency hint 1, telling Asio that one thread runs it; the
// guard keeps run from returning while no work is queued.
ProcessRuntime::WorkerContext::WorkerContext(std::size_t thread_count, bool shared_context)
    : threads(thread_count),
      context(shared_context ? BOOST_ASIO_CONCURRENCY_HINT_DEFAULT : 1),
      guard(context.get_executor()),
      shared(shared_context) {}

// Threads go to contexts in turn, so 10 workers over 4 contexts gives 3, 3, 2, 2 threads, matching
// each threads field. With no workers there are no contexts, and lease_worker faults.
ProcessRuntime::ProcessRuntime(std::size_t workers, std::size_t max_contexts) {
  if (max_contexts == 0) max_contexts = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t contexts = std::min(workers, max_contexts);
  std::string failure;
  try {
    main_ = std::make_unique<boost::asio::io_context>();
    workers_.reserve(contexts);
    for (std::size_t i = 0; i < contexts; ++i) {
      const std::size_t threads = workers / contexts + (i < workers % contexts ? 1 : 0);
      workers_.push_back(std::make_unique<WorkerContext>(threads, workers > contexts));
    }
    handlers_ = std::make_unique<boost::asio::io_context>();
    handlers_guard_.emplace(handlers_->get_executor());
    const std::lock_guard lock(threads_mutex_);
    for (std::size_t i = 0; i < workers && failure.empty(); ++i) {
      failure = start_threads(workers_[i % contexts]->context, 1, kWorkerThreadName);
    }
  } catch (const boost::system::system_error& e) {
    failure = os_error_text(e.code().value());
  } catch (const std::bad_alloc&) {
    failure = "memory allocation failed";
  }
  // Outside the try block, so threads_mutex_ is released before stop_and_join takes it again;
  // threads already running are stopped and joined before the fault.
  if (!failure.empty()) {
    stop_and_join();
    fault("Failed building the Runtime: " + failure);
  }
  worker_count_ = workers;
  g_runtime.store(this, std::memory_order_release);
}

std::string ProcessRuntime::start_threads(boost::asio::io_context& context, std::size_t count, const char* name) {
  // Returns once every thread started carries its name, so that the threads a caller has asked for
  // show under their names from then on.
  std::latch named(static_cast<std::ptrdiff_t>(count));
  std::string failure;
  std::size_t started = 0;
  try {
    for (; started < count; ++started) threads_.emplace_back(run_tasks, std::ref(context), name, &named);
  } catch (const std::system_error& e) {
    failure = os_error_text(e.code().value());
  } catch (const std::bad_alloc&) {
    failure = "memory allocation failed";
  }
  // Counts down for threads that never started, so wait still returns: asked for 4 with 2 started,
  // 2 come from here and 2 from run_tasks.
  named.count_down(static_cast<std::ptrdiff_t>(count - started));
  named.wait();
  return failure;
}

ProcessRuntime::~ProcessRuntime() {
  shutdown();
  ProcessRuntime* self = this;
  // Leaves g_runtime alone if another run time has been published since.
  g_runtime.compare_exchange_strong(self, nullptr);
}

boost::asio::io_context& ProcessRuntime::main_context() {
  if (!main_) fault("the run time has been shut down");
  return *main_;
}

// Load per thread is compared by cross-multiplying: 5 open on 3 threads against 3 open on 2 is 10
// against 9, so the second wins; strict < keeps the first of equals. Choosing and counting under
// one lock keeps two leases from picking by the same count.
WorkerLease ProcessRuntime::lease_worker() {
  if (stopped_ || workers_.empty()) fault("the run time has been shut down");
  WorkerContext* chosen = nullptr;
  {
    const std::lock_guard lock(lease_mutex_);
    for (const auto& worker : workers_) {
      const std::size_t open = worker->open.load(std::memory_order_relaxed);
      if (chosen == nullptr ||
          open * chosen->threads < chosen->open.load(std::memory_order_relaxed) * worker->threads) {
        chosen = worker.get();
      }
    }
    chosen->open.fetch_add(1, std::memory_order_relaxed);
  }
  // The seat owns nothing: its deleter only takes one off the count, an atomic member of the
  // WorkerContext.
  std::shared_ptr<void> seat(&chosen->open,
                             [](std::atomic<std::size_t>* open) { open->fetch_sub(1, std::memory_order_relaxed); });
  if (chosen->shared) return {boost::asio::make_strand(chosen->context), std::move(seat)};
  return {chosen->context.get_executor(), std::move(seat)};
}

boost::asio::any_io_executor ProcessRuntime::handler_executor() {
  if (stopped_ || !handlers_) fault("the run time has been shut down");
  std::string failure;
  {
    const std::lock_guard lock(threads_mutex_);
    // exchange marks the threads started before trying, so a later call never retries a failed
    // start.
    if (!std::exchange(handler_threads_started_, true)) {
      failure = start_threads(*handlers_, worker_count_, kHandlerThreadName);
    }
  }
  // The threads that did start run the handlers; the fault ends the caller's start-up.
  if (!failure.empty()) fault("Failed starting the handler threads: " + failure);
  return handlers_->get_executor();
}

// Dropping the guards lets run return once the contexts stop; the joins wait for every task in
// progress to finish.
void ProcessRuntime::stop_and_join() noexcept {
  stopped_ = true;
  for (auto& worker : workers_) {
    worker->guard.reset();
    worker->context.stop();
  }
  handlers_guard_.reset();
  if (handlers_) handlers_->stop();
  // Taken so that no handler thread starts while the others are joined; the threads themselves never
  // take it.
  const std::lock_guard lock(threads_mutex_);
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void ProcessRuntime::shutdown() noexcept {
  stop_and_join();
  // Pending work of the main and handler contexts may own objects of the worker contexts (an accept
  // in flight holds its socket, a handler task its connection), so those contexts go first.
  main_.reset();
  handlers_.reset();
  workers_.clear();
}

}  // namespace velmor
