#include <gtest/gtest.h>

#include "support/process.hpp"

namespace velmor::test {

TEST(Cli, NoArgumentsPrintsUsageAndExitsTwo) {
  RunResult r = run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Uso: velmor-escrow [--config file] <keygen|token|keygen-sign|sign-config|user-add|user-disable|serve>\n");
}

}  // namespace velmor::test
