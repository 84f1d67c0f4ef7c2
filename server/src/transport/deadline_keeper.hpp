// The deadlines of the connections of one io_context: one timer for all of them, armed for the
// earliest. A connection whose deadline comes is only told so on its own executor, where it judges
// the deadline it holds by then: a deadline that a later phase has moved or cleared cuts nothing.
#pragma once

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace velmor::transport {

class DeadlineKeeper final : public boost::asio::execution_context::service {
  // A place in a queue's ring; linked while next is set.
  struct Link {
    Link* prev = nullptr;
    Link* next = nullptr;
  };

 public:
  using Clock = std::chrono::steady_clock;

  // What the keeper holds of one deadline of a member, inside the member itself, so that keeping a
  // deadline allocates nothing. A member with several deadlines holds an entry for each.
  class Entry : private Link {
   public:
    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // The deadline last set, or max once cleared; it stays as it was once it has come. Only the member
    // sets and clears it, so it reads it without the keeper's lock.
    Clock::time_point deadline() const noexcept { return at_; }

   protected:
    ~Entry() = default;
    // The member, kept alive while it is told; empty once it is on its way out.
    virtual std::shared_ptr<Entry> claim() = 0;
    // Its deadline has come: it should look at its deadline on its own executor. Called without the
    // keeper's lock, from any thread of the io_context.
    virtual void deadline_due() = 0;

   private:
    friend class DeadlineKeeper;
    Clock::time_point at_ = Clock::time_point::max();
  };

  static inline boost::asio::execution_context::id id;

  explicit DeadlineKeeper(boost::asio::io_context& context);
  ~DeadlineKeeper() override;

  // The keeper of the io_context behind `executor` (a context's own executor, or a strand on it).
  template <class Executor>
  static DeadlineKeeper& of(const Executor& executor) {
    auto& context = boost::asio::query(executor, boost::asio::execution::context);
    return boost::asio::use_service<DeadlineKeeper>(static_cast<boost::asio::io_context&>(context));
  }

  // The entry's deadline becomes now + within, replacing the one it had.
  void set(Entry& entry, Clock::duration within);
  // The entry has no deadline any more. Once no entry has one, the timer is not left waiting: it would
  // keep the io_context from running out of work.
  void clear(Entry& entry) noexcept;

 private:
  // Entries whose deadlines lie the same time ahead of the moment they were set, in the order they
  // were set, which is the order they come due. A connection has few phase lengths, so there are few
  // queues and each is kept sorted for free. The entries form a ring through the queue's own link, so
  // that an entry leaves it without knowing which queue it is in.
  struct Queue {
    explicit Queue(Clock::duration length) : within(length) { ring.prev = ring.next = &ring; }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    Entry* head() noexcept { return ring.next != &ring ? static_cast<Entry*>(ring.next) : nullptr; }

    Clock::duration within;
    Link ring;
  };

  void shutdown() override;
  void unlink(Entry& entry) noexcept;
  void arm(Clock::time_point at);
  void cancel_timer() noexcept;
  void on_timer(const boost::system::error_code& ec);

  std::mutex mutex_;
  std::vector<std::unique_ptr<Queue>> queues_;
  std::size_t waiting_ = 0;  // entries in the queues
  boost::asio::steady_timer timer_;
  Clock::time_point armed_for_ = Clock::time_point::max();
  bool shut_down_ = false;
};

}  // namespace velmor::transport
