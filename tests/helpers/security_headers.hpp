// The security headers every answer of the router carries, as tests expect them.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "helpers/http_client.hpp"

namespace velmor::test {

inline constexpr std::pair<const char*, const char*> kSecurityHeaders[] = {
    {"Content-Security-Policy",
     "default-src 'self'; img-src 'self'; style-src 'self'; script-src 'self'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

// Each of them exactly once, with its value.
inline void expect_security_headers(const HttpResponse& res) {
  for (const auto& [name, value] : kSecurityHeaders) {
    SCOPED_TRACE(name);
    EXPECT_EQ(res.count(name), 1u);
    EXPECT_EQ(res.header(name), value);
  }
}

}  // namespace velmor::test
