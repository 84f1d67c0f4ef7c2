/*
 * Checks read_secret_text_file: it returns every byte of files of many sizes, and a missing path,
 * a directory or content that is not valid UTF-8 each yields an error whose chain is exactly the
 * expected messages.
 */
#include "support/text_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/process.hpp"

namespace velmor::test {
namespace {

TEST(SecretTextFile, ReadsEveryByteWhateverTheSize) {
  // Sizes around the read chunk, where the buffer grows.
  TempDir dir;
  for (const std::size_t size : {0, 1, 4095, 4096, 4097, 8192, 100000}) {
    SCOPED_TRACE(size);
    std::string text(size, '\0');
    // A repeating a-to-z pattern, so bytes dropped or moved at a chunk boundary change the content
    // and not just the length.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    const auto path = dir.write("key", text);
    auto read = read_secret_text_file(path.string());
    ASSERT_TRUE(read.ok()) << read.error().report();
    EXPECT_EQ(read->view(), text);
  }
}

TEST(SecretTextFile, FailuresAreTheSystemErrorOrInvalidUtf8) {
  TempDir dir;
  const struct {
    std::string path;
    std::vector<std::string> chain;
  } cases[] = {
      {(dir / "missing").string(), {"No such file or directory (os error 2)"}},
      {dir.path().string(), {"Is a directory (os error 21)"}},
      {dir.write("latin1", "chiave\xe8").string(), {kInvalidUtf8Stream}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto read = read_secret_text_file(c.path);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().chain(), c.chain);
  }
}

}  // namespace
}  // namespace velmor::test
