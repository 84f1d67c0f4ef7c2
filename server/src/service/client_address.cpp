/*
 * Works out the client address text for a request: either the first entry of a trusted
 * x-forwarded-for header, or the peer's IP formatted here. IPv4 is written in dotted decimal.
 * ipv6_text writes IPv4-mapped addresses with a dotted tail; any other address becomes eight
 * lowercase hex groups, with the longest zero run shortened to "::".
 */
#include "service/client_address.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "transport/header_text.hpp"

namespace velmor::service {
namespace {

void append_dotted(std::string& out, const std::uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) {
    if (i != 0) out += '.';
    out += std::to_string(bytes[i]);
  }
}

void append_hex_group(std::string& out, unsigned group) {
  std::array<char, 8> buf{};
  // "%x" of a 16-bit group needs at most four digits plus the terminator, so eight bytes always
  // suffice; leading zeros are dropped.
  const int n = std::snprintf(buf.data(), buf.size(), "%x", group);
  out.append(buf.data(), static_cast<std::size_t>(n));
}

std::string ipv6_text(const boost::asio::ip::address_v6& address) {
  const auto bytes = address.to_bytes();
  std::string out;

  // The mapped form is ten zero bytes, then ff ff, so ::ffff:c000:0201 prints as ::ffff:192.0.2.1.
  bool mapped = bytes[10] == 0xff && bytes[11] == 0xff;
  for (int i = 0; i < 10 && mapped; ++i) mapped = bytes[i] == 0;
  if (mapped) {
    out = "::ffff:";
    append_dotted(out, bytes.data() + 12);
    return out;
  }

  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];

  // The longest run of two or more zero groups becomes "::"; of equally long runs, the first.
  int best_start = -1;
  int best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  // A lone zero group stays as 0: 2001:db8:0:1:1:1:1:1 keeps its 0, while 2001:db8:0:0:1:0:0:1
  // shortens only the first run, to 2001:db8::1:0:0:1.
  if (best_len < 2) best_start = -1;

  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    // A separator goes in only between groups; after "::" the colon already ends the text.
    if (!out.empty() && out.back() != ':') out += ':';
    append_hex_group(out, groups[i]);
  }
  return out;
}

std::string peer_ip_text(const boost::asio::ip::address& address) {
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::string out;
    append_dotted(out, bytes.data());
    return out;
  }
  return ipv6_text(address.to_v6());
}

}  // namespace

std::string request_ip(bool trust_forwarded_for, const Fields& headers, const boost::asio::ip::tcp::endpoint& peer) {
  if (trust_forwarded_for) {
    if (const auto value = transport::first_header_text(headers, "x-forwarded-for")) {
      return std::string(transport::trim_blanks(value->substr(0, value->find(','))));
    }
  }
  return peer_ip_text(peer.address());
}

}  // namespace velmor::service
