/*
 * Checks that result_code_text writes any result code as "Error code N: " and its description,
 * with primary and extended codes alike, and that codes it does not know, negative ones included,
 * read "Unknown error code".
 */
#include "db/sqlite_error.hpp"

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(ResultCodeText, NamesTheExtendedCodeAndItsDescription) {
  const std::pair<int, std::string> cases[] = {
      {5, "Error code 5: The database file is locked"},
      {14, "Error code 14: Unable to open the database file"},
      {1811, "Error code 1811: A RAISE function within a trigger fired"},
      {2067, "Error code 2067: A UNIQUE constraint failed"},
      {12345, "Error code 12345: Unknown error code"},
      {-1, "Error code -1: Unknown error code"},
  };
  for (const auto& [code, text] : cases) {
    // Names the code of a failing case in the report.
    SCOPED_TRACE(code);
    EXPECT_EQ(result_code_text(code), text);
  }
}

}  // namespace
}  // namespace velmor
