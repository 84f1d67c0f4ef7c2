#include "transport/deadline_keeper.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>

namespace velmor::transport {

DeadlineKeeper::DeadlineKeeper(boost::asio::io_context& context)
    : boost::asio::execution_context::service(context), timer_(context) {}

DeadlineKeeper::~DeadlineKeeper() = default;

void DeadlineKeeper::shutdown() {
  const std::lock_guard lock(mutex_);
  shut_down_ = true;
  cancel_timer();
}

void DeadlineKeeper::cancel_timer() noexcept {
  // Fails only where the system's timer facility does, and a timer left waiting merely wakes once
  // for nothing.
  try {
    timer_.cancel();
  } catch (const boost::system::system_error&) {
  }
}

void DeadlineKeeper::set(Entry& entry, Clock::duration within) {
  const std::lock_guard lock(mutex_);
  unlink(entry);
  entry.at_ = Clock::time_point::max();
  if (shut_down_) return;
  auto found = std::find_if(queues_.begin(), queues_.end(), [&](const auto& q) { return q->within == within; });
  if (found == queues_.end()) found = queues_.insert(queues_.end(), std::make_unique<Queue>(within));
  Link& ring = (*found)->ring;
  // Taken under the lock, so that each queue stays in the order of its deadlines.
  entry.at_ = Clock::now() + within;
  ++waiting_;
  Link& link = entry;
  link.prev = ring.prev;
  link.next = &ring;
  ring.prev->next = &link;
  ring.prev = &link;
  if (entry.at_ < armed_for_) arm(entry.at_);
}

void DeadlineKeeper::clear(Entry& entry) noexcept {
  const std::lock_guard lock(mutex_);
  unlink(entry);
  entry.at_ = Clock::time_point::max();
  if (waiting_ == 0 && armed_for_ != Clock::time_point::max() && !shut_down_) {
    armed_for_ = Clock::time_point::max();
    cancel_timer();
  }
}

void DeadlineKeeper::unlink(Entry& entry) noexcept {
  Link& link = entry;
  if (link.next == nullptr) return;
  link.prev->next = link.next;
  link.next->prev = link.prev;
  link.prev = link.next = nullptr;
  --waiting_;
}

void DeadlineKeeper::arm(Clock::time_point at) {
  armed_for_ = at;
  // Replaces the wait under way, whose handler then sees operation_aborted.
  timer_.expires_at(at);
  timer_.async_wait([this](const boost::system::error_code& ec) { on_timer(ec); });
}

void DeadlineKeeper::on_timer(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::operation_aborted) return;
  std::vector<std::shared_ptr<Entry>> due;
  {
    const std::lock_guard lock(mutex_);
    if (shut_down_) return;
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    for (const auto& queue : queues_) {
      Entry* head = queue->head();
      for (; head != nullptr && head->at_ <= now; head = queue->head()) {
        unlink(*head);
        if (auto member = head->claim()) due.push_back(std::move(member));
      }
      if (head != nullptr) next = std::min(next, head->at_);
    }
    armed_for_ = Clock::time_point::max();
    if (next != Clock::time_point::max()) arm(next);
  }
  // Outside the lock: a member let go here may end, and its end takes the lock.
  for (auto& member : due) member->deadline_due();
}

}  // namespace velmor::transport
