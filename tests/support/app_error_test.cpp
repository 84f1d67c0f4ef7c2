/*
 * Checks how an AppError renders its chain of messages, and how with_context turns a failed result
 * or an empty optional into an error whose first message is the given text.
 */
#include "support/app_error.hpp"

#include <gtest/gtest.h>

namespace velmor {
namespace {

// A single cause is indented four spaces. Several causes are numbered from 0, with each
// continuation line aligned under its text, and the indices right-aligned, so "10:" starts one
// column left of " 9:".
TEST(AppErrorReport, CausesAreIndentedOrNumbered) {
  const struct {
    std::vector<std::string> chain;
    std::string report;
  } cases[] = {
      {{"solo"}, "solo"},
      {{"esterno", "causa"}, "esterno\n\nCaused by:\n    causa"},
      {{"esterno", "riga 1\nriga 2"}, "esterno\n\nCaused by:\n    riga 1\n    riga 2"},
      {{"e", "a", "b\nc", "d"}, "e\n\nCaused by:\n    0: a\n    1: b\n       c\n    2: d"},
      {{"e", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
       "e\n\nCaused by:\n    0: 0\n    1: 1\n    2: 2\n    3: 3\n    4: 4\n    5: 5\n    6: 6\n    7: 7\n    8: 8\n"
       "    9: 9\n   10: 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    EXPECT_EQ(AppError::from_chain(c.chain).report(), c.report);
  }
}

TEST(AppErrorReport, ContextBecomesTheOutermostMessage) {
  AppResult<int> failed = err(AppError::from_os_error(2));
  // The context becomes the message, and the OS error 2 drops to a cause rendered from the system
  // text.
  const AppResult<int> wrapped = with_context(std::move(failed), "lettura chiave privata k");
  ASSERT_FALSE(wrapped.ok());
  EXPECT_EQ(wrapped.error().message(), "lettura chiave privata k");
  EXPECT_EQ(wrapped.error().report(),
            "lettura chiave privata k\n\nCaused by:\n    No such file or directory (os error 2)");

  // An empty optional gives a one-entry chain holding only the context; a full one passes its
  // value through.
  const AppResult<int> absent = with_context(std::optional<int>(), "uso: velmor-escrow user-add <nome>");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().chain(), std::vector<std::string>{"uso: velmor-escrow user-add <nome>"});
  EXPECT_EQ(*with_context(std::optional<int>(7), "x"), 7);
}

}  // namespace
}  // namespace velmor
