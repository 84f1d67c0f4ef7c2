// The help-desk portal API end to end: operators made with the real user-add and user-disable
// commands, records uploaded sealed with libsodium, answers read over HTTP, audit rows read from the
// database file and log lines from standard output.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "helpers/http_client.hpp"
#include "helpers/server_fixture.hpp"
#include "helpers/store.hpp"
#include "upload_body.hpp"

namespace velmor::test {
namespace {

using namespace client;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Given to the server through its environment by portal_options; accounts made by add_operator
// then accept it, which is what session() relies on when it logs in without being told a password.
constexpr char kPassword[] = "cavallo-batteria-graffetta";
// A second volume id, for records that must name a volume other than kVolume or the disclosure
// case's own volume.
constexpr char kOtherVolume[] = "9b2c1d4e-0000-4a5b-8c7d-112233445566";
// The request header that the login and reveal calls require; these tests send it with the value
// "1", and the login cases show that "1 1" or "yes" are refused with 403.
constexpr char kPortal[] = "x-velmor-portal";

// Options for a server of its own: `extra_config` carries configuration lines such as
// "session_minutes = 0", and the password goes into the environment so that user-add can set it
// for each account.
ServerOptions portal_options(std::string extra_config = {}) {
  ServerOptions options;
  options.extra_config = std::move(extra_config);
  options.env["VELMOR_ESCROW_PASSWORD"] = kPassword;
  return options;
}

// Whether `needle` shows up in the server's standard output after its first `from` bytes.
bool output_after(const ServerFixture& server, std::size_t from, const std::string& needle) {
  // The server writes its output while the test runs, so the check polls every 10 ms for up to 10
  // s instead of looking once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Searching from `from` skips what was written before the request under test, such as the same
  // warning left by an earlier case.
  while (server.out().find(needle, from) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// For example, error_body("errore") gives {"error":"errore"}; the message is pasted in unescaped,
// so it must hold no quote or backslash.
std::string error_body(const std::string& message) { return R"({"error":")" + message + "\"}"; }

// The client side of the portal on one server: operators, logins, uploads and the portal calls.
class Portal {
 public:
  // Keeps a reference only: the ServerFixture must outlive the Portal, which is why PortalTest
  // resets portal_ before server_.
  explicit Portal(ServerFixture& server) : server_(server) {}

  // user-add takes an optional "admin" argument and otherwise makes a helpdesk account; any other
  // role is then written straight into the users table, so a test can make accounts the command
  // cannot, such as role "Admin".
  void add_operator(const std::string& name, const std::string& role = "helpdesk") const {
    std::vector<std::string> args{"user-add", name};
    if (role == "admin") args.push_back("admin");
    const RunResult r = server_.run_command(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Runs only for roles other than the two the command knows, and needs the row that the
    // successful user-add above has just made.
    if (role != "admin" && role != "helpdesk")
      store().exec("UPDATE users SET role='" + role + "' WHERE username='" + name + "'");
  }
  // ASSERT_EQ here returns from this helper only; the calling test goes on but is already marked
  // failed.
  void disable_operator(const std::string& name) const {
    const RunResult r = server_.run_command({"user-disable", name});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The headers default to the portal header alone; passing {} sends a login without it.
  // Content-Type is appended after whatever the caller gives.
  HttpResponse login(const std::string& name, const std::string& password, Headers headers = {{kPortal, "1"}}) const {
    HttpRequest request{"POST", "/helpdesk/login", std::move(headers)};
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = nlohmann::json{{"username", name}, {"password", password}}.dump();
    return http_request(server_.port(), request);
  }
  // Logs in and returns the session token.
  std::string session(const std::string& name) const {
    // Works only for accounts made by add_operator, since it always sends kPassword; a refused
    // login fails the test and token_of then yields an empty token.
    const HttpResponse res = login(name, kPassword);
    EXPECT_EQ(res.status, 200) << res.body;
    return token_of(res);
  }
  // Takes the 64 hex digits only when the Set-Cookie value starts with the session cookie; any
  // other answer gives an empty string, which get() and reveal() treat as "send no cookie".
  static std::string token_of(const HttpResponse& res) {
    std::smatch m;
    const std::string cookie = res.header("Set-Cookie");
    if (!std::regex_search(cookie, m, std::regex("^velmor_session=([0-9a-f]{64});"))) return {};
    return m[1];
  }

  // With an empty token no Cookie header is added, so a caller can pass its own cookie lines in
  // `headers`, as the session check cases do.
  HttpResponse get(const std::string& target, const std::string& token, Headers headers = {}) const {
    if (!token.empty()) headers.emplace_back("Cookie", "velmor_session=" + token);
    return http_request(server_.port(), HttpRequest{"GET", target, std::move(headers)});
  }
  // Sends neither the portal header nor a body; the session tests show a logout is answered 200
  // without them.
  HttpResponse logout(Headers headers = {}) const {
    return http_request(server_.port(), HttpRequest{"POST", "/helpdesk/logout", std::move(headers)});
  }
  // `id` goes into the path as given, so cases can send "abc", "-1" or a leading "+";
  // portal_header=false leaves the header out to reach the 403.
  HttpResponse reveal(const std::string& id, const std::string& body, const std::string& token,
                      bool portal_header = true) const {
    HttpRequest request{
        "POST", "/helpdesk/api/escrows/" + id + "/reveal", {{"Content-Type", "application/json"}}, body};
    if (portal_header) request.headers.emplace_back(kPortal, "1");
    if (!token.empty()) request.headers.emplace_back("Cookie", "velmor_session=" + token);
    return http_request(server_.port(), request);
  }

  // Uploads a record of `volume` whose sealed key is `recovery_key`; returns its id.
  std::string upload(const json& meta, const std::string& recovery_key = kRecoveryKey) const {
    // The volume is read from the metadata so that the sealed secret names the same volume as the
    // record; the disclosure cases swap sealed texts to make the two disagree.
    const std::string volume = meta["volume_id"];
    HttpRequest request{"POST",
                        "/api/v1/escrow",
                        {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + server_.token()}},
                        submission(meta, seal_to(server_.public_key(), secret_json(volume, recovery_key)))};
    const HttpResponse res = http_request(server_.port(), request);
    EXPECT_EQ(res.status, 201) << res.body;
    // The receipt is a JSON number; dump() gives its decimal text, which the tests use both in the
    // reveal path and as the escrow row's id in SQL.
    return json::parse(res.body)["receipt"].dump();
  }

  // Opens a fresh Store on the database file at each call; tests read and change the file while
  // the server keeps running.
  Store store() const { return Store(server_.database_path()); }
  // coalesce gives "0" on an empty table, so audit_since(last_audit_id()) works before the first
  // row too.
  std::string last_audit_id() const { return store().scalar("SELECT coalesce(max(id), 0) FROM audit"); }
  // The id is pasted into the SQL unquoted, so it compares as a number; rows come back in
  // insertion order with the five columns the cases compare.
  Rows audit_since(const std::string& id) const {
    return store().query("SELECT actor, action, target, detail, ip FROM audit WHERE id > " + id + " ORDER BY id");
  }

 private:
  // Not owned: the fixture that created the server keeps it alive.
  ServerFixture& server_;
};

// One server for the cases that leave the others' state alone; a case that needs its own
// configuration, clean failure counts or a changed database starts its own.
class PortalTest : public ::testing::Test {
 protected:
  // One server and two accounts, an admin and a helpdesk operator, made once for every PortalTest
  // case; cases that add accounts give them names no other case uses.
  static void SetUpTestSuite() {
    server_ = std::make_unique<ServerFixture>(portal_options());
    portal_ = std::make_unique<Portal>(*server_);
    portal_->add_operator("alice", "admin");
    portal_->add_operator("hugo", "helpdesk");
  }
  // The Portal goes first because it refers into the server.
  static void TearDownTestSuite() {
    portal_.reset();
    server_.reset();
  }
  static ServerFixture& server() { return *server_; }
  static const Portal& portal() { return *portal_; }

 private:
  // static inline lets the suite keep its shared state in the class without a definition outside
  // it.
  static inline std::unique_ptr<ServerFixture> server_;
  static inline std::unique_ptr<Portal> portal_;
};

// --- login and sessions --------------------------------------------------------------------------

TEST_F(PortalTest, LoginAnswersInTheOrderOfItsConditions) {
  // Fresh names on the shared server, so that failure counts and disabled flags left by other
  // cases cannot reach these.
  portal().add_operator("bruno", "helpdesk");
  portal().add_operator("dora", "helpdesk");
  portal().disable_operator("dora");

  // One login attempt and everything it must leave behind: status, body, cookie and audit rows.
  struct Case {
    const char* name;
    std::string user;
    std::string password;
    Headers headers;
    std::string body;  // empty: the login body of user and password
    int status;
    std::string answer;  // the whole body, or empty when it is checked apart
    // True where exactly one login-failed row must follow; refusals before the credential check
    // must write none.
    bool audited_failure;
  };
  // Failure counts live on the shared server: the wrong password, the trailing blank and "BRUNO"
  // (counted under the lower-cased name) make three failures for one name, below the five that
  // lock it, so the last case still logs in.
  const std::vector<Case> cases = {
      {"undecodable body", "bruno", "x", {{kPortal, "1"}}, R"({"username":"bruno"})", 422, "", false},
      {"no portal header", "bruno", kPassword, {}, "", 403, error_body("richiesta non consentita"), false},
      {"portal header 1 1",
       "bruno",
       kPassword,
       {{kPortal, "1 1"}},
       "",
       403,
       error_body("richiesta non consentita"),
       false},
      {"portal header a word",
       "bruno",
       kPassword,
       {{kPortal, "yes"}},
       "",
       403,
       error_body("richiesta non consentita"),
       false},
      {"wrong password", "bruno", "sbagliata", {{kPortal, "1"}}, "", 401, error_body("credenziali non valide"), true},
      {"password with a trailing blank",
       "bruno",
       std::string(kPassword) + " ",
       {{kPortal, "1"}},
       "",
       401,
       error_body("credenziali non valide"),
       true},
      {"no such account", "nessuno", kPassword, {{kPortal, "1"}}, "", 401, error_body("credenziali non valide"), true},
      {"name in another case",
       "BRUNO",
       kPassword,
       {{kPortal, "1"}},
       "",
       401,
       error_body("credenziali non valide"),
       true},
      {"disabled account", "dora", kPassword, {{kPortal, "1"}}, "", 401, error_body("credenziali non valide"), true},
      {"right password", "bruno", kPassword, {{kPortal, "1"}}, "", 200, R"({"role":"helpdesk","user":"bruno"})", false},
  };
  // Each case runs in order on the same server, so the list order is part of what is tested.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before each request so that only this case's audit rows are compared.
    const std::string before = portal().last_audit_id();
    HttpResponse res;
    // An empty body means the normal login body; otherwise the raw body is sent, to reach the
    // decoding refusal with the password left out.
    if (c.body.empty()) {
      res = portal().login(c.user, c.password, c.headers);
    } else {
      HttpRequest request{"POST", "/helpdesk/login", c.headers, c.body};
      request.headers.emplace_back("Content-Type", "application/json");
      res = http_request(server().port(), request);
    }
    EXPECT_EQ(res.status, c.status) << res.body;
    if (!c.answer.empty()) EXPECT_EQ(res.body, c.answer);
    const Rows rows = portal().audit_since(before);
    if (c.audited_failure) {
      // A failure row records the name as typed, with empty target and detail and the loopback
      // address.
      EXPECT_EQ(rows, (Rows{{c.user, "login-failed", "", "", "127.0.0.1"}}));
    } else if (c.status == 200) {
      EXPECT_EQ(rows, (Rows{{c.user, "login", "", "", "127.0.0.1"}}));
      // The whole cookie line must match, attributes in this order, with Secure because the
      // default configuration asks for it.
      EXPECT_TRUE(
          std::regex_match(res.header("Set-Cookie"),
                           std::regex("velmor_session=[0-9a-f]{64}; HttpOnly; SameSite=Strict; Path=/; Secure")))
          << res.header("Set-Cookie");
      EXPECT_EQ(res.header("Content-Type"), "application/json");
    } else {
      // Decoding and portal header refusals come before the credential check: no row and no
      // cookie.
      EXPECT_TRUE(rows.empty());
      EXPECT_FALSE(res.has("Set-Cookie"));
    }
  }
}

// Needs its own server, since failure counts stay in memory until a restart, as the end of this
// test shows.
TEST(PortalLogin, FiveFailuresPerLowerCasedNameLockTheNameOut) {
  ServerFixture server(portal_options());
  const Portal portal(server);
  portal.add_operator("alice");

  // Four failures and a success clear the count: four more failures still leave the door open.
  for (int round = 0; round < 2; ++round) {
    // Four failures and then a success: if the success did not clear the count, the second round
    // would reach eight failures and the last login would be refused.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(portal.login("alice", "sbagliata").status, 401);
    EXPECT_EQ(portal.login("alice", kPassword).status, 200);
  }

  // Failures as "ALICE" count for "alice" too, although no account is called ALICE.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(portal.login("alice", "sbagliata").status, 401);
  // Three failures as "alice" plus two as "ALICE" make five for the lower-cased name, which locks
  // it out.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(portal.login("ALICE", "sbagliata").status, 401);
  const std::string before = portal.last_audit_id();
  // Every spelling maps to the same locked name, so even the right password is answered 429.
  for (const char* name : {"alice", "ALICE", "Alice"}) {
    SCOPED_TRACE(name);
    const HttpResponse res = portal.login(name, kPassword);
    EXPECT_EQ(res.status, 429);
    EXPECT_EQ(res.body, error_body("troppi tentativi: riprovare tra qualche minuto"));
    EXPECT_FALSE(res.has("Set-Cookie"));
  }
  // The portal header is checked before the limit.
  EXPECT_EQ(portal.login("alice", kPassword, {}).status, 403);
  // Neither the 429 answers nor the 403 wrote an audit row.
  EXPECT_TRUE(portal.audit_since(before).empty());

  // A name without an account is limited alike; another name is not.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(portal.login("fantasma", "x").status, 401);
  // The sixth attempt is limited, and being refused before the password check it adds no row, so
  // the count stays at 5.
  EXPECT_EQ(portal.login("fantasma", "x").status, 429);
  EXPECT_EQ(portal.store().scalar("SELECT count(*) FROM audit WHERE actor='fantasma'"), "5");

  // A restart forgets every count.
  ASSERT_EQ(server.stop(), 0);
  server.start();
  EXPECT_EQ(portal.login("alice", kPassword).status, 200);
}

// Sends all guesses at once to show the limit is enforced when requests arrive together, not only
// one after another.
TEST(PortalLogin, ParallelGuessesForOneNameReachThePasswordCheckAtMostFiveTimes) {
  // More handler threads than the limit, so that a check of the limit that let every guess through
  // up to the handlers' number would show.
  ServerOptions options = portal_options();
  // Sixteen handler threads, more than the five allowed failures, so parallel checks could
  // otherwise let more than five through.
  options.env["VELMOR_WORKER_THREADS"] = "16";
  ServerFixture server(options);
  const Portal portal(server);
  portal.add_operator("alice");

  // Every guess is on the wire before the first is answered.
  constexpr int kGuesses = 64;
  std::vector<HttpClient> clients;
  // Every connection is opened before any request is sent, and every request sent before any
  // answer is read.
  for (int i = 0; i < kGuesses; ++i) clients.emplace_back(server.port());
  const std::string body = nlohmann::json{{"username", "alice"}, {"password", "sbagliata"}}.dump();
  for (auto& client : clients) {
    ASSERT_TRUE(client.send({"POST", "/helpdesk/login", {{kPortal, "1"}, {"Content-Type", "application/json"}}, body}));
  }
  std::map<int, int> statuses;
  for (auto& client : clients) {
    // Answers are read in send order; only the count of each status matters.
    const auto res = client.read_response();
    ASSERT_TRUE(res.has_value());
    ++statuses[res->status];
  }
  // Of 64 guesses, exactly 5 reached the password check and were answered 401; the other 59 were
  // refused with 429.
  EXPECT_EQ(statuses, (std::map<int, int>{{401, 5}, {429, kGuesses - 5}}));
  // One row per guess that reached the password check, none for the limited ones.
  EXPECT_EQ(portal.store().scalar("SELECT count(*) FROM audit WHERE action='login-failed'"), "5");
  // Once locked, the right password is refused as well.
  EXPECT_EQ(portal.login("alice", kPassword).status, 429);
}

// Covers cookie parsing, the two kinds of 401, logout and the who-am-I answer on the shared
// server.
TEST_F(PortalTest, SessionChecksLogoutsAndTheWhoAmI) {
  const std::string first = portal().session("hugo");
  const std::string second = portal().session("hugo");
  // Two logins of one account open two independent sessions with different tokens.
  ASSERT_NE(first, second);

  struct Case {
    const char* name;
    Headers headers;
    int status;
    std::string body;
  };
  // A missing cookie is "accesso richiesto", a present but unknown value "sessione scaduta"; the
  // cookie name matches only in lower case, and the first velmor_session wins, so "x" is checked
  // and the live token after it is ignored.
  const std::vector<Case> cases = {
      {"no cookie", {}, 401, error_body("accesso richiesto")},
      {"other cookies only", {{"Cookie", "theme=dark"}}, 401, error_body("accesso richiesto")},
      {"name in capitals", {{"Cookie", "VELMOR_SESSION=" + first}}, 401, error_body("accesso richiesto")},
      {"empty value", {{"Cookie", "velmor_session="}}, 401, error_body("sessione scaduta")},
      {"never issued", {{"Cookie", "velmor_session=" + std::string(64, 'a')}}, 401, error_body("sessione scaduta")},
      {"first matching cookie wins",
       {{"Cookie", "a=b; velmor_session=x; velmor_session=" + first}},
       401,
       error_body("sessione scaduta")},
      {"live session, no portal header needed",
       {{"Cookie", "theme=dark; velmor_session=" + first}},
       200,
       R"({"role":"helpdesk","user":"hugo"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The token argument is empty, so only the case's headers are sent, none of them the portal
    // header.
    const HttpResponse res = portal().get("/helpdesk/api/me", "", c.headers);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
  }

  // Logging out of one session leaves the other live, and records who left.
  const std::string before = portal().last_audit_id();
  // The clearing cookie has Max-Age=0 and, unlike the login cookie, no Secure attribute.
  const std::string clearing = "velmor_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0";
  HttpResponse out = portal().logout({{"Cookie", "velmor_session=" + first}});
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, "{}");
  EXPECT_EQ(out.header("Set-Cookie"), clearing);
  // The logout row names the account but leaves the ip empty, unlike login rows.
  EXPECT_EQ(portal().audit_since(before), (Rows{{"hugo", "logout", "", "", ""}}));
  EXPECT_EQ(portal().get("/helpdesk/api/me", first).status, 401);
  EXPECT_EQ(portal().get("/helpdesk/api/me", second).status, 200);

  // A second logout with the same token, and one without a cookie, clear the cookie and record nothing.
  const std::string after_logout = portal().last_audit_id();
  // A repeated logout of the same token and one with no cookie both still answer 200 with the
  // clearing cookie.
  for (const Headers& headers : {Headers{{"Cookie", "velmor_session=" + first}}, Headers{}}) {
    out = portal().logout(headers);
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.body, "{}");
    EXPECT_EQ(out.header("Set-Cookie"), clearing);
  }
  EXPECT_TRUE(portal().audit_since(after_logout).empty());
}

TEST_F(PortalTest, ASessionEndsWhenItsAccountIsNoLongerTheOneItOpenedFor) {
  // One record to reveal; every case must be refused before the record is read, so no audit row is
  // written.
  const std::string id = portal().upload(metadata("22222222-3333-4444-8555-666666666666"));
  struct Case {
    const char* name;
    std::function<void(const std::string& user)> change;
  };
  // Each case changes the account in one way after its session opened; any such change must end
  // the session.
  const std::vector<Case> cases = {
      {"disabled with user-disable", [](const std::string& user) { portal().disable_operator(user); }},
      // A new hash even for the same password: the salt is new.
      {"password set again with user-add", [](const std::string& user) { portal().add_operator(user); }},
      {"role changed",
       [](const std::string& user) {
         // Changes the database directly while the server runs; user-add cannot set this role on
         // an existing account.
         portal().store().exec("UPDATE users SET role='admin' WHERE username='" + user + "'");
       }},
      {"row removed",
       [](const std::string& user) { portal().store().exec("DELETE FROM users WHERE username='" + user + "'"); }},
  };
  // Gives each case a new account name, since earlier changes leave accounts disabled, re-keyed or
  // removed.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string user = "cambiato-" + std::to_string(n++);
    portal().add_operator(user);
    const std::string token = portal().session(user);
    // A session of an untouched account, which must stay live after the change.
    const std::string kept = portal().session("hugo");
    // The session works before the change, so the 401 below comes from the change.
    ASSERT_EQ(portal().get("/helpdesk/api/me", token).status, 200);

    c.change(user);
    const std::string before = portal().last_audit_id();
    // The reveal is answered like an expired session and leaves no audit row.
    const HttpResponse reveal = portal().reveal(id, R"({"reason":"utente bloccato"})", token);
    EXPECT_EQ(reveal.status, 401);
    EXPECT_EQ(reveal.body, error_body("sessione scaduta"));
    EXPECT_TRUE(portal().audit_since(before).empty());
    for (const char* target : {"/helpdesk/api/me", "/helpdesk/api/escrows", "/helpdesk/api/audit"}) {
      SCOPED_TRACE(target);
      EXPECT_EQ(portal().get(target, token).body, error_body("sessione scaduta"));
    }
    EXPECT_EQ(portal().get("/helpdesk/api/me", kept).status, 200);
  }
}

// A failing account read must not be mistaken for an ended session.
TEST(PortalSessions, AnAccountThatCannotBeReadRefusesTheCallAndKeepsTheSession) {
  ServerFixture server(portal_options());
  const Portal portal(server);
  portal.add_operator("alice", "admin");
  const std::string token = portal.session("alice");

  // The column the account read names is gone.
  portal.store().exec("ALTER TABLE users RENAME COLUMN pw_hash TO parola");
  for (const char* target : {"/helpdesk/api/me", "/helpdesk/api/escrows", "/helpdesk/api/audit"}) {
    SCOPED_TRACE(target);
    const HttpResponse res = portal.get(target, token);
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, error_body("errore"));
  }
  // The id "1" is never reached: the call fails at the account read first.
  const HttpResponse reveal = portal.reveal("1", R"({"reason":"utente bloccato"})", token);
  EXPECT_EQ(reveal.status, 500);
  EXPECT_EQ(reveal.body, error_body("errore"));

  // Once the column has its name back the same token works, so the 500s did not end the session.
  portal.store().exec("ALTER TABLE users RENAME COLUMN parola TO pw_hash");
  const HttpResponse me = portal.get("/helpdesk/api/me", token);
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.body, R"({"role":"admin","user":"alice"})");
}

TEST(PortalSessions, ZeroMinutesEndEverySessionAtItsFirstCheckAndCookiesNeedNotBeSecure) {
  // Zero-minute sessions and no Secure attribute, given as configuration lines.
  ServerFixture server(portal_options("session_minutes = 0\nsecure_cookies = false\n"));
  const Portal portal(server);
  portal.add_operator("alice", "admin");

  const HttpResponse res = portal.login("alice", kPassword);
  ASSERT_EQ(res.status, 200);
  // The cookie line ends at Path=/ when secure_cookies is false.
  EXPECT_TRUE(std::regex_match(res.header("Set-Cookie"),
                               std::regex("velmor_session=[0-9a-f]{64}; HttpOnly; SameSite=Strict; Path=/")))
      << res.header("Set-Cookie");
  const std::string token = Portal::token_of(res);
  // With zero minutes a session is already expired at its first check.
  EXPECT_EQ(portal.get("/helpdesk/api/me", token).body, error_body("sessione scaduta"));

  // The purge removed it; a logout of the same token records nothing.
  const std::string before = portal.last_audit_id();
  // The logout still answers 200 for a token that no longer exists.
  EXPECT_EQ(portal.logout({{"Cookie", "velmor_session=" + token}}).status, 200);
  EXPECT_TRUE(portal.audit_since(before).empty());
}

TEST(PortalSessions, ARestartEndsEverySessionAndAnExpiredOneCanStillLogOut) {
  ServerFixture server(portal_options("session_minutes = 30\n"));
  const Portal portal(server);
  portal.add_operator("alice", "admin");
  const std::string token = portal.session("alice");
  ASSERT_EQ(portal.get("/helpdesk/api/me", token).status, 200);

  // The account and database survive the restart, but the session does not.
  ASSERT_EQ(server.stop(), 0);
  server.start();
  EXPECT_EQ(portal.get("/helpdesk/api/me", token).body, error_body("sessione scaduta"));
}

// --- search --------------------------------------------------------------------------------------

json record_of(const std::string& volume, const std::string& hostname) {
  // The test metadata with only the host name replaced.
  json meta = metadata(volume);
  meta["hostname"] = hostname;
  return meta;
}

// Needs its own server, since it adds many records and compares whole lists.
TEST(PortalSearch, MatchesLiterallyTrimsTheTextAndListsThe200Newest) {
  ServerFixture server(portal_options());
  const Portal portal(server);
  portal.add_operator("hugo");
  const std::string token = portal.session("hugo");

  // Host names with LIKE wildcards and an escape character, each beside a near miss that a pattern
  // match would also find.
  const std::vector<std::string> hosts = {"PC-50%", "PC-500", "A_B", "AXB", "C\\D", "CD", "pc ufficio"};
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    // 36 characters plus the terminating NUL; for i = 3 the last group is 000000000003.
    char volume[37];
    std::snprintf(volume, sizeof volume, "00000000-0000-4000-8000-%012zu", i);
    const std::string id = portal.upload(record_of(volume, hosts[i]));
    // Uploads within one second would tie.
    portal.store().exec("UPDATE escrow SET received_unix=" + std::to_string(1000 + i) + " WHERE id=" + id);
  }
  // Taken after the uploads, to check that searches add no audit row.
  const std::string before = portal.last_audit_id();

  // Returns the host names in the order the server lists them.
  auto hostnames = [&](const std::string& query) {
    const HttpResponse res = portal.get("/helpdesk/api/escrows" + query, token);
    EXPECT_EQ(res.status, 200) << res.body;
    std::vector<std::string> out;
    for (const auto& row : json::parse(res.body)) out.push_back(row["hostname"]);
    return out;
  };
  struct Case {
    const char* name;
    std::string query;
    std::vector<std::string> hosts;  // newest first
  };
  // "50%25" decodes to "50%", matching only PC-50% as a substring, not PC-500; "++A_B+%20" decodes
  // to blanks around A_B and is trimmed; matching ignores letter case; a query of blanks only
  // lists everything, newest first.
  const std::vector<Case> cases = {
      {"percent sign", "?q=50%25", {"PC-50%"}},
      {"underscore", "?q=A_B", {"A_B"}},
      {"backslash", "?q=C%5CD", {"C\\D"}},
      {"blanks around, as plus signs", "?q=++A_B+%20", {"A_B"}},
      {"blank inside", "?q=pc+ufficio", {"pc ufficio"}},
      {"case of letters", "?q=PC+UFFICIO", {"pc ufficio"}},
      {"no match", "?q=nulla", {}},
      {"other keys ignored", "?x=1&q=AXB&y", {"AXB"}},
      {"no query", "", {"pc ufficio", "CD", "C\\D", "AXB", "A_B", "PC-500", "PC-50%"}},
      {"blanks only", "?q=+%09+", {"pc ufficio", "CD", "C\\D", "AXB", "A_B", "PC-500", "PC-50%"}},
  };
  // Received times 1000 to 1006 in upload order, so "newest first" is the hosts list reversed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hostnames(c.query), c.hosts);
  }

  // Thirteen keys in order, numbers as numbers; never the sealed text.
  const json row = json::parse(portal.get("/helpdesk/api/escrows?q=AXB", token).body).at(0);
  std::vector<std::string> keys;
  for (const auto& item : row.items()) keys.push_back(item.key());
  // The exact key order of a listed record; the sealed text is absent.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "volume_id", "created_unix", "received_unix", "hostname", "username",
                                            "os", "device_label", "device_model", "device_serial", "device_size",
                                            "app_version", "client_ip"}));
  for (const char* key : {"id", "created_unix", "received_unix", "device_size"})
    EXPECT_TRUE(row[key].is_number_integer());
  // The device size from the test metadata, compared as a JSON integer.
  EXPECT_EQ(row["device_size"], 500107862016);
  EXPECT_EQ(row["client_ip"], "127.0.0.1");

  // Searching leaves no trace.
  EXPECT_TRUE(portal.audit_since(before).empty());

  // 250 records in all: the 200 newest are listed, newest first.
  portal.store().exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 243) "
      "INSERT INTO escrow (volume_id, created_unix, received_unix, hostname, username, os, device_label, "
      "device_model, device_serial, device_size, app_version, client_ip, sealed) "
      "SELECT volume_id, created_unix, 4000000000 - i, 'BULK-' || i, username, os, device_label, device_model, "
      "device_serial, device_size, app_version, client_ip, sealed FROM escrow, n WHERE escrow.id = 1");
  // The recursive insert copies record 1 243 times with received times 3999999999 down to
  // 4000000000 - 243, all newer than the seven uploads, so 250 records exist and the 200 newest
  // are BULK-1 to BULK-200.
  const json all = json::parse(portal.get("/helpdesk/api/escrows", token).body);
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front()["hostname"], "BULK-1");
  EXPECT_EQ(all.back()["hostname"], "BULK-200");
}

// Refusals of the search call on the shared server.
TEST_F(PortalTest, SearchRefusals) {
  const std::string token = portal().session("hugo");
  // No session is sent, yet the answer is 400: a repeated key fails query decoding before the
  // session check, with a plain-text body.
  HttpResponse res = portal().get("/helpdesk/api/escrows?q=a&q=b", "");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(res.body.starts_with("Failed to deserialize query string: ")) << res.body;
  res = portal().get("/helpdesk/api/escrows", "");
  EXPECT_EQ(res.body, error_body("accesso richiesto"));
  // A token of 64 zeros was never issued, so it reads as an expired session.
  res = portal().get("/helpdesk/api/escrows?q=x", std::string(64, '0'));
  EXPECT_EQ(res.body, error_body("sessione scaduta"));
  // HEAD answers like GET, without the list.
  HttpClient client(server().port());
  // HEAD with a live session answers 200 with the JSON type and no body.
  res = client.request(HttpRequest{"HEAD", "/helpdesk/api/escrows", {{"Cookie", "velmor_session=" + token}}});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.header("Content-Type"), "application/json");
  EXPECT_TRUE(res.body.empty());
}

// --- disclosure ----------------------------------------------------------------------------------

TEST_F(PortalTest, DisclosureAnswersInTheOrderOfItsConditions) {
  // The ordering of the reveal refusals, and what the successes return, audit and log.
  const std::string volume = "11111111-2222-4333-8444-555555555555";
  const std::string id = portal().upload(metadata(volume));
  // A record whose sealed text names another volume.
  const std::string swapped = portal().upload(metadata(kOtherVolume));
  // The swapped record gets the first record's sealed text, which opens but names another volume
  // than the row's.
  portal().store().exec("UPDATE escrow SET sealed=(SELECT sealed FROM escrow WHERE id=" + id + ") WHERE id=" + swapped);
  const std::string garbled = portal().upload(metadata(kOtherVolume));
  // A sealed text that cannot be opened at all.
  portal().store().exec("UPDATE escrow SET sealed='AAAA' WHERE id=" + garbled);
  const std::string token = portal().session("hugo");
  const std::string admin = portal().session("alice");

  const std::string ok = R"({"reason":"utente bloccato","ticket":"INC0012345"})";
  // The success body: the recovery key and the volume it belongs to, in this key order.
  const std::string key_answer =
      R"({"recovery_key":")" + std::string(kRecoveryKey) + R"(","volume_id":")" + volume + "\"}";
  struct Case {
    const char* name;
    std::string id;
    std::string body;
    std::string token;
    bool portal_header;
    int status;
    std::string answer;  // empty: a framework rejection, checked by its status
    // The rows expected after the call; failures before decryption expect none.
    Rows audit;
  };
  // Path and body decoding (400, 422) come before the portal header, the session, the reason
  // check, the lookup and decryption. Reasons are measured in bytes after trimming: four bytes are
  // too few, the six of three accented letters enough. One past the largest signed 64-bit integer
  // is 400.
  const std::vector<Case> cases = {
      {"id not a number, no session", "abc", ok, "", true, 400, "", {}},
      {"id out of range", "9223372036854775808", ok, token, true, 400, "", {}},
      {"null ticket, no session", id, R"({"reason":"utente bloccato","ticket":null})", "", false, 422, "", {}},
      {"no reason", id, R"({"ticket":"x"})", token, true, 422, "", {}},
      {"no portal header", id, ok, token, false, 403, error_body("richiesta non consentita"), {}},
      {"no session cookie", id, ok, "", true, 401, error_body("accesso richiesto"), {}},
      {"unknown session", id, ok, std::string(64, 'f'), true, 401, error_body("sessione scaduta"), {}},
      {"four letters", id, R"({"reason":"abcd"})", token, true, 400, error_body("indicare una motivazione"), {}},
      {"one letter between blanks",
       id,
       R"({"reason":"   a   "})",
       token,
       true,
       400,
       error_body("indicare una motivazione"),
       {}},
      {"two accented letters are four bytes",
       id,
       R"({"reason":"\u00e0\u00e8"})",
       token,
       true,
       400,
       error_body("indicare una motivazione"),
       {}},
      {"no such record", "999999", ok, token, true, 404, error_body("record non trovato"), {}},
      {"negative id", "-1", ok, token, true, 404, error_body("record non trovato"), {}},
      {"sealed text of another volume",
       swapped,
       ok,
       token,
       true,
       500,
       error_body("record non decifrabile"),
       {{"hugo", "reveal-failed", kOtherVolume, "integrità", "127.0.0.1"}}},
      {"sealed text that does not open",
       garbled,
       ok,
       token,
       true,
       500,
       error_body("record non decifrabile"),
       {{"hugo", "reveal-failed", kOtherVolume, "integrità", "127.0.0.1"}}},
      {"success",
       id,
       R"({"reason":"  utente bloccato ","ticket":" INC0012345  "})",
       token,
       true,
       200,
       key_answer,
       {{"hugo", "reveal", volume, "ticket=INC0012345 motivo=utente bloccato", "127.0.0.1"}}},
      {"three accented letters, no ticket, as an array, by an admin",
       "+" + id,
       R"(["\u00e0\u00e8\u00ec"])",
       admin,
       true,
       200,
       key_answer,
       {{"alice", "reveal", volume, "ticket= motivo=\u00e0\u00e8\u00ec", "127.0.0.1"}}},
      {"blank ticket",
       id,
       R"({"reason":"motivo valido","ticket":"   "})",
       token,
       true,
       200,
       key_answer,
       {{"hugo", "reveal", volume, "ticket= motivo=motivo valido", "127.0.0.1"}}},
  };
  // Cases share the server, so each compares only what it left behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = portal().last_audit_id();
    // Only output written after this size belongs to this case.
    const std::size_t out_before = server().out().size();
    const HttpResponse res = portal().reveal(c.id, c.body, c.token, c.portal_header);
    EXPECT_EQ(res.status, c.status) << res.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(res.body, c.answer);
      EXPECT_EQ(res.header("Content-Type"), "application/json");
    }
    // Audit rows keep the trimmed reason and ticket, in the target the row's volume.
    EXPECT_EQ(portal().audit_since(before), c.audit);
    if (c.status == 200) {
      // The warning names the acting user, taken from the expected audit row, and the volume,
      // never the key.
      const std::string line = " WARN velmor_escrow::web: chiave di ripristino visualizzata user=" + c.audit[0][0] +
                               " volume=" + volume + "\n";
      EXPECT_TRUE(output_after(server(), out_before, line)) << server().out();
    } else {
      // Refused reveals write nothing from the web module to standard output.
      const std::string log = server().out().substr(out_before);
      EXPECT_EQ(log.find("velmor_escrow::web"), std::string::npos) << log;
    }
  }
  // The key went back in response bodies, yet never reached either output stream.
  EXPECT_EQ(server().out().find(kRecoveryKey), std::string::npos);
  EXPECT_EQ(server().err().find(kRecoveryKey), std::string::npos);
}

TEST(PortalDisclosure, NoKeyLeavesTheServerWhenItsAuditRowCannotBeWritten) {
  ServerFixture server(portal_options());
  const Portal portal(server);
  portal.add_operator("hugo");
  const std::string id = portal.upload(metadata());
  const std::string token = portal.session("hugo");

  // The database refuses every new audit row from now on, as a file turned read-only would.
  portal.store().exec(
      "CREATE TRIGGER audit_refused BEFORE INSERT ON audit BEGIN SELECT RAISE(ABORT, 'sola lettura'); END");
  // The trigger aborts every audit insert, so the reveal must fail with 500 and return no key.
  const HttpResponse res = portal.reveal(id, R"({"reason":"utente bloccato"})", token);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, error_body("impossibile registrare l'audit"));

  // Other audited steps go on without their rows.
  EXPECT_EQ(portal.login("hugo", "sbagliata").status, 401);
  // A login still succeeds although its audit row cannot be written.
  EXPECT_EQ(portal.login("hugo", kPassword).status, 200);

  // After the exit the collected output is complete for the search below.
  ASSERT_EQ(server.stop(), 0);
  // Neither the key nor the disclosure warning appears in either stream or in the refused body.
  for (const std::string& text : {server.out(), server.err(), res.body}) {
    EXPECT_EQ(text.find(kRecoveryKey), std::string::npos) << text;
    EXPECT_EQ(text.find("visualizzata"), std::string::npos) << text;
  }
}

TEST(PortalReads, StorageErrorsOfTheReadsAreAnsweredWithoutDetail) {
  ServerFixture server(portal_options());
  const Portal portal(server);
  portal.add_operator("alice", "admin");
  const std::string id = portal.upload(metadata());
  const std::string token = portal.session("alice");

  // Columns that the server's statements name are gone.
  portal.store().exec("ALTER TABLE escrow RENAME COLUMN hostname TO host");
  // Both renames make the search and audit read statements fail.
  portal.store().exec("ALTER TABLE audit RENAME COLUMN detail TO dettaglio");
  // The search failure has its own message; the audit view answers with the bare one.
  EXPECT_EQ(portal.get("/helpdesk/api/escrows", token).body, error_body("errore di ricerca"));
  EXPECT_EQ(portal.get("/helpdesk/api/audit", token).body, error_body("errore"));
  // With the sealed column gone, the reveal lookup fails and is answered as a missing record.
  portal.store().exec("ALTER TABLE escrow RENAME COLUMN sealed TO sigillato");
  const HttpResponse res = portal.reveal(id, R"({"reason":"utente bloccato"})", token);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, error_body("record non trovato"));
  ASSERT_EQ(server.stop(), 0);
  // Storage failures of these reads leave no line with this prefix in the output.
  EXPECT_EQ(server.out().find("velmor_escrow::web: db"), std::string::npos) << server.out();
}

// --- audit view ----------------------------------------------------------------------------------

TEST(PortalAudit, AdministratorsSeeTheNewest500RowsOthersAreRefused) {
  ServerFixture server(portal_options());
  const Portal portal(server);
  portal.add_operator("alice", "admin");
  portal.add_operator("hugo");
  // Role "Admin" with a capital, written straight into the table; it is refused like helpdesk, so
  // the role must match exactly.
  portal.add_operator("capo", "Admin");
  const std::string admin = portal.session("alice");

  // Before any further row: every key of a row, in order.
  HttpResponse res = portal.get("/helpdesk/api/audit", admin);
  ASSERT_EQ(res.status, 200) << res.body;
  const json newest = json::parse(res.body).at(0);
  std::vector<std::string> keys;
  for (const auto& item : newest.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "ts", "actor", "action", "target", "detail", "ip"}));
  // Before any other row, the newest is the admin's own login just made.
  EXPECT_EQ(newest["action"], "login");

  for (const char* name : {"hugo", "capo"}) {
    SCOPED_TRACE(name);
    res = portal.get("/helpdesk/api/audit", portal.session(name));
    EXPECT_EQ(res.status, 403);
    EXPECT_EQ(res.body, error_body("riservato agli amministratori"));
  }

  // 600 rows and more: the 500 with the highest id, highest first; escapes as JSON wants them.
  portal.store().exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
      "INSERT INTO audit (ts, actor, action, target, detail, ip) SELECT i, 'cli', 'prova', '', 'riga ' || i, '' FROM "
      "n");
  // One more row holding a quote, a newline, an accented letter and control character 1; with the
  // highest id it is listed first.
  portal.store().exec(
      "INSERT INTO audit (ts, actor, action, target, detail, ip) VALUES "
      "(1, 'cli', 'prova', '', 'a\"b' || char(10) || 'è' || char(1), '')");
  res = portal.get("/helpdesk/api/audit", admin);
  ASSERT_EQ(res.status, 200);
  const json rows = json::parse(res.body);
  // At most 500 rows, though more than 600 exist.
  ASSERT_EQ(rows.size(), 500u);
  EXPECT_TRUE(res.body.starts_with(R"([{"id":)")) << res.body.substr(0, 80);
  EXPECT_NE(res.body.find(R"("detail":"a\"b\nè\u0001")"), std::string::npos);
  const std::string max_id = portal.store().scalar("SELECT max(id) FROM audit");
  EXPECT_EQ(rows.front()["id"].dump(), max_id);
  // With highest id M, "riga i" has id M - 601 + i; the last listed id M - 499 is therefore "riga
  // 102".
  EXPECT_EQ(rows.back()["id"].get<long long>(), std::stoll(max_id) - 499);
  EXPECT_EQ(rows.back()["detail"], "riga 102");
  // Reading the log is not itself recorded.
  EXPECT_EQ(portal.store().scalar("SELECT max(id) FROM audit"), max_id);
}

// The rows of a query as nlohmann writes them, read from the file: the columns named in `numbers` as
// JSON numbers, the others as texts.
std::string rows_as_json(const Store& store, const std::vector<std::string>& columns,
                         const std::vector<std::string>& numbers, const std::string& rest) {
  // Joins the column names with commas for the SELECT.
  std::string list;
  for (const std::string& column : columns) list += (list.empty() ? "" : ", ") + column;
  json out = json::array();
  // Store returns every value as text; the listed number columns are turned back into integers
  // with stoll.
  for (const auto& row : store.query("SELECT " + list + " " + rest)) {
    json& object = out.emplace_back(json::object());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const bool number = std::find(numbers.begin(), numbers.end(), columns[i]) != numbers.end();
      object[columns[i]] = number ? json(std::stoll(row[i])) : json(row[i]);
    }
  }
  // nlohmann's default dump, which the server's answers must equal byte for byte.
  return out.dump();
}

// Answers larger than 1 MiB must equal the stored rows exactly.
TEST(PortalLists, LargeRowsAreWrittenByteForByteAsStored) {
  ServerFixture server(portal_options());
  const Portal portal(server);
  portal.add_operator("alice", "admin");
  const std::string token = portal.session("alice");

  // Host names made of every kind of byte an answer escapes or passes on as it is, 4 KB as uploaded
  // and 20 KB once lengthened in the file; a device size past the signed range, stored with the same
  // bits.
  std::string awkward;
  // Every control byte from 1 to 31.
  for (int c = 1; c < 0x20; ++c) awkward += static_cast<char>(c);
  // Quote, backslash, slash, DEL and two-, three- and four-byte UTF-8 characters.
  awkward += "\"\\/\x7f è€𝄞 ";
  std::string host;
  while (host.size() < 4000) host += awkward;
  // Two uploads, different in volume and in the leading "0" or "1" of the host name.
  for (int i = 0; i < 2; ++i) {
    json meta = record_of(i == 0 ? kVolume : kOtherVolume, std::to_string(i) + host);
    // 2^64 - 1, past the signed range; stored with the same bits it reads back as -1, as checked
    // below.
    meta["device_size"] = 18446744073709551615u;
    // An empty user name, so the audit detail built below starts with "@".
    meta["username"] = "";
    portal.upload(meta);
  }
  // Repeats each host name five times, about 4 KB to about 20 KB.
  portal.store().exec("UPDATE escrow SET hostname = hostname || hostname || hostname || hostname || hostname");
  // Copies of them, more than 1 MiB of each answer in all.
  portal.store().exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
      "INSERT INTO escrow (volume_id, created_unix, received_unix, hostname, username, os, device_label, "
      "device_model, device_serial, device_size, app_version, client_ip, sealed) "
      "SELECT volume_id, -i, i, i || hostname, username, os, device_label, device_model, "
      "device_serial, device_size, app_version, client_ip, sealed FROM escrow, n");
  // The copies were given equal received times; setting them to the row id removes ties, so the
  // order by received time is fixed.
  portal.store().exec("UPDATE escrow SET received_unix = id");
  // One audit row per record; for a copy created_unix is -i, so ts is i.
  portal.store().exec(
      "INSERT INTO audit (ts, actor, action, target, detail, ip) "
      "SELECT -created_unix, 'client', 'upload', volume_id, username || '@' || hostname, client_ip FROM escrow");

  const std::vector<std::string> audit_columns = {"id", "ts", "actor", "action", "target", "detail", "ip"};
  // The audit view as expected: the 500 highest ids, highest first.
  const std::string audit =
      rows_as_json(portal.store(), audit_columns, {"id", "ts"}, "FROM audit ORDER BY id DESC LIMIT 500");
  const std::vector<std::string> escrow_columns = {
      "id",           "volume_id",    "created_unix",  "received_unix", "hostname",    "username", "os",
      "device_label", "device_model", "device_serial", "device_size",   "app_version", "client_ip"};
  // The search as expected: the 200 newest records; all 122 exist here, well within the limit.
  const std::string escrows =
      rows_as_json(portal.store(), escrow_columns, {"id", "created_unix", "received_unix", "device_size"},
                   "FROM escrow ORDER BY received_unix DESC LIMIT 200");
  // Both answers pass 1 MiB, so a size limit or truncation would show.
  ASSERT_GT(audit.size(), std::size_t{1} << 20);
  ASSERT_GT(escrows.size(), std::size_t{1} << 20);
  // The device size that overflowed the signed range is listed as -1.
  ASSERT_NE(escrows.find(R"("device_size":-1,)"), std::string::npos);

  // Asked in turn, as an administrator reading the log and searching would.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Asked twice in turn, so an answer that changed after the first reading would show in the
    // second.
    HttpResponse res = portal.get("/helpdesk/api/audit", token);
    ASSERT_EQ(res.status, 200);
    // Compared with == so that a mismatch prints sizes rather than megabytes of body.
    EXPECT_TRUE(res.body == audit) << "audit view: " << res.body.size() << " bytes, " << audit.size() << " expected";
    res = portal.get("/helpdesk/api/escrows", token);
    ASSERT_EQ(res.status, 200);
    EXPECT_TRUE(res.body == escrows) << "search: " << res.body.size() << " bytes, " << escrows.size() << " expected";
  }
}

}  // namespace
}  // namespace velmor::test
