// The worker that a new connection lives on, as the run time hands it out.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <memory>

namespace velmor {

// Every step posted to `executor` runs on a worker thread, one step at a time. The connection holds
// `seat` for its whole life; releasing it frees its place on the worker.
struct WorkerLease {
  boost::asio::any_io_executor executor;
  std::shared_ptr<void> seat;
};

}  // namespace velmor
