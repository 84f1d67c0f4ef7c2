// Db::Hold: the connection held by one operation in its turn, and Db::run, which gives an operation its
// turn. A Db that an internal fault unwound through stays broken, and every later operation faults as
// soon as it holds the connection, without touching the database: the fault may have left the
// connection mid-statement.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "db/db.hpp"

namespace velmor {

class Db::Hold {
 public:
  explicit Hold(Db& db);
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  sqlite3* connection() const noexcept { return db_.connection_.get(); }
  // now_unix from the Db's clock.
  std::int64_t now() const { return unix_seconds(db_.clock_()); }

 private:
  Db& db_;
  BreakOnFault::Scope scope_;
};

template <class Op>
auto Db::run(Op&& op) {
  std::optional<std::invoke_result_t<Op&, Hold&>> result;
  auto task = [&] {
    Hold hold(*this);
    result.emplace(op(hold));
  };
  storage_.run(task);
  return std::move(*result);
}

}  // namespace velmor
