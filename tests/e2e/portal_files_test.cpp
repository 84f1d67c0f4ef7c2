// The portal's page, stylesheet, script and emblem as the running server answers them: to anyone,
// with their content types, the bytes compiled into the program and the security headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "helpers/http_client.hpp"
#include "helpers/process.hpp"
#include "helpers/security_headers.hpp"
#include "helpers/server_fixture.hpp"

namespace velmor::test {
namespace {

// The bytes of one portal file as the repository holds them: what the build compiles in.
std::string asset_file(const std::string& name) { return read_file(std::filesystem::path(VELMOR_ASSETS_DIR) / name); }

struct PortalFile {
  const char* path;
  const char* file;
  const char* content_type;
};

constexpr PortalFile kFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/portal.css", "portal.css", "text/css; charset=utf-8"},
    {"/portal.js", "portal.js", "application/javascript; charset=utf-8"},
    {"/emblem.png", "emblem.png", "image/png"},
};

class PortalFilesTest : public SharedServerTest {};

TEST_F(PortalFilesTest, AreServedToAnyoneAsCompiledIn) {
  // No session cookie and no portal header: the files must load before anyone has logged in.
  HttpClient client(port());
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.path);
    const std::string expected = asset_file(f.file);
    ASSERT_FALSE(expected.empty());
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      auto res = client.request({"GET", f.path, {}, {}, true});
      EXPECT_EQ(res.status, 200);
      EXPECT_EQ(res.count("Content-Type"), 1u);
      EXPECT_EQ(res.header("Content-Type"), f.content_type);
      EXPECT_EQ(res.header("Content-Length"), std::to_string(expected.size()));
      EXPECT_TRUE(res.body == expected) << "body of " << res.body.size() << " bytes differs";
      EXPECT_FALSE(res.has("Set-Cookie"));
      expect_security_headers(res);
    }
  }
}

TEST_F(PortalFilesTest, HeadOfTheStylesheetIsGetWithoutBody) {
  HttpClient client(port());
  auto get = client.request({"GET", "/portal.css", {}, {}, true});
  auto head = client.request({"HEAD", "/portal.css", {}, {}, true});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.status, get.status);
  EXPECT_EQ(head.header("Content-Type"), get.header("Content-Type"));
  EXPECT_EQ(head.body, "");
  expect_security_headers(head);
  // Had any body bytes followed the HEAD answer, this would read them as its status line.
  EXPECT_EQ(client.request({"GET", "/portal.css", {}, {}, true}).body, get.body);
}

TEST_F(PortalFilesTest, OtherNamesAndMethodsAreRefused) {
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string allow;
  };
  const std::vector<Case> cases = {
      {"GET", "/index.html", 404, ""},         {"GET", "/portal.css/", 404, ""},      {"GET", "/Portal.css", 404, ""},
      {"GET", "/emblem.png/", 404, ""},        {"GET", "/assets/portal.js", 404, ""}, {"POST", "/", 405, "GET,HEAD"},
      {"PUT", "/emblem.png", 405, "GET,HEAD"},
  };
  HttpClient client(port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto res = client.request({c.method, c.target, {}, {}, true});
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.header("Allow"), c.allow);
    EXPECT_EQ(res.body, "");
    expect_security_headers(res);
  }
}

}  // namespace
}  // namespace velmor::test
