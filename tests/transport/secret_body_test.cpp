#include "transport/secret_body.hpp"

#include <boost/asio/buffer.hpp>
#include <gtest/gtest.h>

#include <string>

#include "transport/http.hpp"

namespace velmor::transport {
namespace {

namespace net = boost::asio;

// The body's storage follows what arrives: a declared length reserves nothing, and the content stays
// whole as the storage grows.
TEST(SecretBody, GrowsWithWhatArrivesNotWithTheDeclaredLength) {
  http::request_header<Fields> header;
  SecretBody::value_type body;
  SecretBody::reader reader(header, body);
  boost::beast::error_code ec;
  reader.init(std::uint64_t{1} << 40, ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(body.capacity(), 0u);

  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    const std::string piece(static_cast<std::size_t>(i % 7), static_cast<char>('a' + i % 26));
    EXPECT_EQ(reader.put(net::buffer(piece), ec), piece.size());
    ASSERT_FALSE(ec);
    expected += piece;
  }
  reader.finish(ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(body.view(), expected);
  EXPECT_LE(body.capacity(), 2 * expected.size());

  SecretBody::value_type moved(std::move(body));
  EXPECT_EQ(moved.view(), expected);
  EXPECT_EQ(body.size(), 0u);  // NOLINT(bugprone-use-after-move)
}

// A length that would not fit is refused before anything is copied.
TEST(SecretBody, ALengthPastTheLargestIsRefused) {
  http::request_header<Fields> header;
  SecretBody::value_type body;
  SecretBody::reader reader(header, body);
  boost::beast::error_code ec;
  EXPECT_EQ(reader.put(net::buffer("abc", 3), ec), 3u);
  ASSERT_FALSE(ec);
  // Never read: the length is refused first.
  const char* far = "";
  EXPECT_EQ(reader.put(net::const_buffer(far, SecretBody::value_type::max_size()), ec), 0u);
  EXPECT_EQ(ec, http::error::buffer_overflow);
  EXPECT_EQ(body.view(), "abc");
}

}  // namespace
}  // namespace velmor::transport
