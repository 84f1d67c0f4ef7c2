// scripts/demo end to end: a copy of the script in a temporary tree, so that its demo folder lands there,
// run with the built server and sealer on a free loopback port in a process group of its own, as a
// terminal's foreground job. An operator logs in through the portal API as the browser does, finds the
// sample volume the demo enrolled and has its key shown; the key is checked against the stored sealed
// text opened with libsodium and the demo's private key.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "helpers/http_client.hpp"
#include "helpers/process.hpp"
#include "helpers/store.hpp"

namespace velmor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kOperator[] = "admin";
constexpr char kReason[] = "utente bloccato fuori sede";
constexpr char kTicket[] = "INC0004242";

// The running processes, each with its /proc folder.
std::vector<std::pair<pid_t, fs::path>> processes() {
  std::vector<std::pair<pid_t, fs::path>> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos) out.emplace_back(std::stoi(name), entry.path());
  }
  return out;
}

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& [pid, dir] : processes()) {
    const std::string stat = read_file(dir / "stat");
    // "pid (name) state ppid ...": the name may hold blanks and parentheses, the last ')' ends it.
    const auto close = stat.rfind(')');
    char state = 0;
    int ppid = 0;
    if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
        ppid == parent) {
      out.push_back(pid);
    }
  }
  return out;
}

// The processes that run in `dir`: none may be left in a demo folder once its script has ended.
std::vector<pid_t> processes_in(const fs::path& dir) {
  std::vector<pid_t> out;
  for (const auto& [pid, proc] : processes()) {
    std::error_code ec;
    if (fs::read_symlink(proc / "cwd", ec) == dir && !ec) out.push_back(pid);
  }
  return out;
}

bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// A copy of scripts/demo at <tree>/scripts/demo, whose demo folder is <tree>/demo.
class DemoTree {
 public:
  DemoTree() {
    fs::create_directories(tree_ / "scripts");
    fs::copy_file(VELMOR_DEMO_SCRIPT, script());
  }
  const fs::path& root() const { return tree_.path(); }
  fs::path script() const { return tree_ / "scripts/demo"; }
  fs::path folder() const { return tree_ / "demo"; }
  // A file the test writes beside the copy, outside the demo folder.
  fs::path write_program(const std::string& name, const std::string& text) const {
    const fs::path path = tree_.write(name, text);
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  std::set<std::string> entries(const fs::path& dir) const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename().string());
    return out;
  }

 private:
  TempDir tree_;
};

// One run of the demo. Its server is found as the script's child once the demo is ready; whatever still
// runs at the end, the script or anything in the demo folder, is killed, so that a failing test leaves
// nothing behind.
class DemoRun {
 public:
  DemoRun(const DemoTree& tree, int port, const std::string& seal_tool = VELMOR_SEAL_TOOL)
      : folder_(tree.folder()), port_(port), process_(options(tree, port, seal_tool), logs_.path()) {}
  ~DemoRun() {
    if (process_.running()) kill(-process_.pid(), SIGKILL);
    for (pid_t pid : processes_in(folder_)) kill(pid, SIGKILL);
  }

  // Waits for the printed instructions and for the server among the script's children.
  bool ready() {
    if (!process_.wait_for_output("Press Ctrl-C", 60s)) return false;
    const fs::path binary = fs::canonical(VELMOR_BINARY);
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      for (pid_t child : children_of(process_.pid())) {
        std::error_code ec;
        if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec) == binary && !ec) {
          server_ = child;
          return true;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // The first word after `label` in what the script printed.
  std::string printed(const std::string& label) const {
    std::smatch m;
    const std::string text = out();
    if (!std::regex_search(text, m, std::regex(label + " +(\\S+)"))) return {};
    return m[1];
  }
  // Ctrl-C in the terminal: SIGINT to the whole foreground process group.
  void interrupt() const { kill(-process_.pid(), SIGINT); }
  std::optional<int> wait(std::chrono::milliseconds timeout = 30s) { return process_.wait(timeout); }

  int port() const { return port_; }
  pid_t server() const { return server_; }
  std::string out() const { return process_.out(); }
  std::string err() const { return process_.err(); }

 private:
  static RunOptions options(const DemoTree& tree, int port, const std::string& seal_tool) {
    RunOptions o;
    o.program = tree.script().string();
    o.args = {VELMOR_BINARY, seal_tool};
    o.env["DEMO_LISTEN"] = "127.0.0.1:" + std::to_string(port);
    return o;
  }

  fs::path folder_;
  int port_;
  TempDir logs_;
  ServerProcess process_;
  pid_t server_ = -1;
};

// The portal as the browser's script calls it: JSON, the portal header and the session cookie.
class Operator {
 public:
  Operator(int port, const std::string& password) : port_(port) {
    const HttpResponse res = http_request(
        port_,
        request("POST", "/helpdesk/login", nlohmann::json{{"username", kOperator}, {"password", password}}.dump()));
    EXPECT_EQ(res.status, 200) << res.body;
    std::smatch m;
    const std::string cookie = res.header("Set-Cookie");
    if (std::regex_search(cookie, m, std::regex("^velmor_session=([0-9a-f]{64});"))) session_ = m[1];
  }

  nlohmann::json search(const std::string& text) const {
    const HttpResponse res = http_request(port_, request("GET", "/helpdesk/api/escrows?q=" + text, ""));
    EXPECT_EQ(res.status, 200) << res.body;
    return nlohmann::json::parse(res.body, nullptr, false);
  }
  HttpResponse reveal(std::int64_t id) const {
    return http_request(port_, request("POST", "/helpdesk/api/escrows/" + std::to_string(id) + "/reveal",
                                       nlohmann::json{{"reason", kReason}, {"ticket", kTicket}}.dump()));
  }

 private:
  HttpRequest request(const std::string& method, const std::string& target, const std::string& body) const {
    HttpRequest r{method, target, {{"Content-Type", "application/json"}, {"X-Velmor-Portal", "1"}}, body};
    if (!session_.empty()) r.headers.emplace_back("Cookie", "velmor_session=" + session_);
    return r;
  }

  int port_;
  std::string session_;
};

// The recovery key inside a stored sealed text, opened with libsodium and the demo's private key; empty
// when it does not open.
std::string recovery_key_sealed_in(const std::string& sealed, const fs::path& private_key_file) {
  if (sodium_init() < 0) return {};
  std::string key_text = read_file(private_key_file);
  std::array<std::uint8_t, crypto_box_SECRETKEYBYTES> sk{};
  std::array<std::uint8_t, crypto_box_PUBLICKEYBYTES> pk{};
  std::size_t key_len = 0;
  const bool key_read = sodium_base642bin(sk.data(), sk.size(), key_text.data(), key_text.size(), "\n", &key_len,
                                          nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
                        key_len == sk.size();
  sodium_memzero(key_text.data(), key_text.size());
  crypto_scalarmult_base(pk.data(), sk.data());

  std::vector<std::uint8_t> box(sealed.size());
  std::size_t box_len = 0;
  std::string plaintext;
  if (key_read &&
      sodium_base642bin(box.data(), box.size(), sealed.data(), sealed.size(), nullptr, &box_len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) == 0 &&
      box_len >= crypto_box_SEALBYTES) {
    plaintext.resize(box_len - crypto_box_SEALBYTES);
    if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(plaintext.data()), box.data(), box_len, pk.data(),
                             sk.data()) != 0) {
      plaintext.clear();
    }
  }
  sodium_memzero(sk.data(), sk.size());
  if (plaintext.empty()) return {};
  return nlohmann::json::parse(plaintext).at("recovery_key");
}

TEST(Demo, EnrolsASampleVolumeThatAnOperatorFindsAndHasDisclosed) {
  const DemoTree tree;
  std::string volume;
  std::string password;
  {
    DemoRun demo(tree, free_port());
    ASSERT_TRUE(demo.ready()) << demo.out() << demo.err();
    password = demo.printed("Password:");
    const std::string search = demo.printed("Search for:");
    volume = demo.printed("Sample volume:");
    ASSERT_FALSE(password.empty());
    ASSERT_FALSE(search.empty());

    const Operator op(demo.port(), password);
    const nlohmann::json found = op.search(search);
    ASSERT_EQ(found.size(), 1u) << found.dump();
    EXPECT_EQ(found[0]["volume_id"], volume);
    EXPECT_EQ(found[0]["hostname"], search);

    const HttpResponse shown = op.reveal(found[0]["id"]);
    ASSERT_EQ(shown.status, 200) << shown.body;
    const nlohmann::json answer = nlohmann::json::parse(shown.body);
    EXPECT_EQ(answer["volume_id"], volume);
    const std::string key = answer["recovery_key"];
    // Shown as the client sealed it: eight groups of six digits, hyphens kept.
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9]{6}(-[0-9]{6}){7}"))) << key;
    // Nothing of the key was shown before its disclosure.
    EXPECT_EQ(demo.out().find(key), std::string::npos);

    const Store store(tree.folder() / "velmor-escrow.db");
    EXPECT_EQ(recovery_key_sealed_in(store.scalar("SELECT sealed FROM escrow"), tree.folder() / "private.key"), key);
    // The whole audit log: the demo's making, the one upload, then the operator's session.
    EXPECT_EQ(store.query("SELECT actor, action, target FROM audit ORDER BY id"),
              (Rows{{"cli", "user-add", kOperator},
                    {"client", "escrow-stored", volume},
                    {kOperator, "login", ""},
                    {kOperator, "reveal", volume}}));
    EXPECT_EQ(store.scalar("SELECT detail FROM audit WHERE action = 'reveal'"),
              std::string("ticket=") + kTicket + " motivo=" + kReason);

    // Ctrl-C: the server drains and ends, and the script with it, leaving no process and no stray file.
    demo.interrupt();
    EXPECT_EQ(demo.wait(), 0) << demo.err();
    EXPECT_TRUE(gone(demo.server()));
    EXPECT_EQ(tree.entries(tree.root()), (std::set<std::string>{"demo", "scripts"}));
  }

  // A later start on another address reuses the folder and uploads nothing more.
  DemoRun again(tree, free_port());
  ASSERT_TRUE(again.ready()) << again.out() << again.err();
  EXPECT_EQ(again.printed("Password:"), password);
  EXPECT_EQ(again.printed("Sample volume:"), volume);
  const nlohmann::json found = Operator(again.port(), password).search(again.printed("Search for:"));
  EXPECT_EQ(found.size(), 1u) << found.dump();
  EXPECT_EQ(Store(tree.folder() / "velmor-escrow.db").scalar("SELECT count(*) FROM escrow"), "1");
  again.interrupt();
  EXPECT_EQ(again.wait(), 0) << again.err();
  EXPECT_TRUE(gone(again.server()));
}

// A socket listening on a loopback port, so that the demo's server finds its address taken.
class TakenPort {
 public:
  TakenPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("no loopback port to hold");
    }
    port_ = ntohs(addr.sin_port);
  }
  ~TakenPort() { close(fd_); }
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST(Demo, AFailedStartStopsItsServerAndTheNextStartEnrolsTheSample) {
  const DemoTree tree;
  const TakenPort taken;
  // A client whose upload the server refuses: a description without its fields.
  const fs::path refused =
      tree.write_program("refused-sealer", "#!/bin/sh\necho '{\"metadata\":{},\"sealed\":\"\"}'\n");
  struct Case {
    const char* name;
    int port;
    std::string seal_tool;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"address taken", taken.port(), VELMOR_SEAL_TOOL, "before answering"},
      {"upload refused", free_port(), refused.string(), "upload was not stored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DemoRun demo(tree, c.port, c.seal_tool);
    const std::optional<int> status = demo.wait(60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1) << demo.out() << demo.err();
    EXPECT_NE(demo.err().find(c.message), std::string::npos) << demo.err();
    EXPECT_TRUE(processes_in(tree.folder()).empty());
    EXPECT_EQ(tree.entries(tree.folder()).count("sample-volume"), 0u);
    EXPECT_EQ(tree.entries(tree.root()), (std::set<std::string>{"demo", "refused-sealer", "scripts"}));
  }

  DemoRun demo(tree, free_port());
  ASSERT_TRUE(demo.ready()) << demo.out() << demo.err();
  demo.interrupt();
  EXPECT_EQ(demo.wait(), 0) << demo.err();
  EXPECT_TRUE(processes_in(tree.folder()).empty());
  EXPECT_EQ(read_file(tree.folder() / "sample-volume"), demo.printed("Sample volume:") + "\n");
  EXPECT_EQ(Store(tree.folder() / "velmor-escrow.db").scalar("SELECT count(*) FROM escrow"), "1");
}

}  // namespace
}  // namespace velmor::test
