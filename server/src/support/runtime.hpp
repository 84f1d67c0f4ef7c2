// The run time: the main thread's io_context (the accept loop and the SIGINT watcher run there, on
// the thread that runs cli_main) and a pool of worker threads running a second io_context, on which
// every connection lives.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstddef>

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

}  // namespace velmor
