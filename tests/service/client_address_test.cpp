/*
 * Checks how request_ip picks the client address text. When forwarding is trusted and the header
 * is visible ASCII, it takes the first X-Forwarded-For element, trimmed of blanks and TABs.
 * Otherwise it writes the peer endpoint's address in compact form, with no port or zone. Each
 * table case builds a Fields set from header pairs and compares the returned text.
 */
#include "service/client_address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velmor::service {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

// Inserts every pair in order, so a repeated name stays as a separate line; the "two lines" case
// relies on this to show that only the first line's value counts.
Fields fields_of(const Headers& headers) {
  Fields fields;
  for (const auto& [name, value] : headers) fields.insert(name, value);
  return fields;
}

// The peer that every forwarding case falls back to; its address is the expected answer wherever
// the header is untrusted, absent, or not visible text.
const tcp::endpoint kPeer(make_address("192.168.1.20"), 51000);

TEST(RequestIp, ForwardedForIsReadOnlyWhenTrustedAndVisible) {
  struct Case {
    const char* name;
    bool trust;
    Headers headers;
    std::string expected;
  };
  // An empty or blank-only first element comes back as empty text rather than the peer, and the
  // value is never checked to be an address. A byte above 127, DEL or a control byte other than
  // TAB sends the answer back to the peer, even when a later line is fine.
  const std::vector<Case> cases = {
      {"not trusted", false, {{"X-Forwarded-For", "203.0.113.7"}}, "192.168.1.20"},
      {"absent", true, {}, "192.168.1.20"},
      {"first element trimmed", true, {{"x-forwarded-for", " 203.0.113.7 , 10.0.0.1"}}, "203.0.113.7"},
      {"TABs trimmed", true, {{"x-forwarded-for", "\t203.0.113.7\t"}}, "203.0.113.7"},
      {"empty value", true, {{"x-forwarded-for", ""}}, ""},
      {"blanks only", true, {{"x-forwarded-for", "   "}}, ""},
      {"leading comma", true, {{"x-forwarded-for", ",10.0.0.1"}}, ""},
      {"not an address", true, {{"x-forwarded-for", "gateway"}}, "gateway"},
      {"byte above 127", true, {{"x-forwarded-for", "caf\xc3\xa9"}}, "192.168.1.20"},
      {"DEL", true, {{"x-forwarded-for", "10.0.0.1\x7f"}}, "192.168.1.20"},
      {"control character", true, {{"x-forwarded-for", "10.0.0.1\x01"}}, "192.168.1.20"},
      {"two lines", true, {{"x-forwarded-for", "10.0.0.1, 10.0.0.2"}, {"X-FORWARDED-FOR", "10.0.0.3"}}, "10.0.0.1"},
      {"first line not visible, second ignored",
       true,
       {{"x-forwarded-for", "\xff"}, {"x-forwarded-for", "10.0.0.3"}},
       "192.168.1.20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(request_ip(c.trust, fields_of(c.headers), kPeer), c.expected);
  }
}

TEST(RequestIp, PeerAddressTextHasNoPortAndFollowsRfc5952) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"192.168.1.20", "192.168.1.20"},
      {"0.0.0.0", "0.0.0.0"},
      {"::1", "::1"},
      {"::", "::"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:DB8:0000:0:0:0:0:0001", "2001:db8::1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
      {"fe80::1:2:3:4", "fe80::1:2:3:4"},
      {"1:2:3:4:5:6:7:0", "1:2:3:4:5:6:7:0"},
      {"0:0:1:2:3:4:5:6", "::1:2:3:4:5:6"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"::ffff:0.0.0.0", "::ffff:0.0.0.0"},
      {"::102:304", "::102:304"},
      {"::ffff:0:102:304", "::ffff:0:102:304"},
      {"64:ff9b::c000:201", "64:ff9b::c000:201"},
  };
  // With trust false the answer comes from the endpoint alone. The cases cover collapsing the
  // longest zero run, the first run winning a tie of equal runs, a lone zero group left as is, and
  // lower-case hex. Only ::ffff: addresses keep the dotted form.
  for (const auto& [address, expected] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(request_ip(false, Fields{}, tcp::endpoint(make_address(address), 51000)), expected);
  }
}

// The zone set by scope_id(3) is dropped, so the text matches that of the unscoped address.
TEST(RequestIp, ScopedPeerIsWrittenWithoutZone) {
  auto v6 = make_address("fe80::1").to_v6();
  v6.scope_id(3);
  EXPECT_EQ(request_ip(false, Fields{}, tcp::endpoint(v6, 1)), "fe80::1");
}

}  // namespace
}  // namespace velmor::service
