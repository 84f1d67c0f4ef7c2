/*
 * Runs the user-add and user-disable commands end to end. The fixture writes a configuration that
 * puts the database in the test's own directory, then runs the binary there. Afterwards it opens
 * the same database through Db to check the stored accounts, their password hashes and the audit
 * rows. Most tests pass the password in VELMOR_ESCROW_PASSWORD. The terminal tests instead answer
 * the program's prompts through run_on_tty, which starts the binary under forkpty with its
 * standard output and error on pipes. run_on_tty types each answer only after the prompt has
 * appeared and echo is off. The checks on audit_rows().front() treat the first row as the newest.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "credentials/password.hpp"
#include "db/db.hpp"
#include "helpers/process.hpp"

// The process environment, copied into the child's environment before execve.
extern char** environ;

namespace velmor::test {
namespace {

// A configuration whose database lies in the test's own directory.
class UserCommands : public ::testing::Test {
 protected:
  // Written in the constructor so that every command run without --config finds this file in its
  // working directory, naming a database inside the test's directory.
  UserCommands() {
    dir_.write("velmor-escrow.toml", "database = \"" + db_path() +
                                         "\"\nprivate_key_file = \"k\"\n"
                                         "enrollment_token_sha256 = []\n");
  }

  std::string db_path() const { return (dir_ / "escrow.db").string(); }

  RunResult run_command(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    return run({.args = std::move(args), .env = std::move(env), .cwd = dir_.path()});
  }

  // Passing the password through the environment means user-add does not prompt for it.
  RunResult add(const std::string& name, const std::string& password, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"user-add", name};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_command(args, {{"VELMOR_ESCROW_PASSWORD", password}});
  }

  // Records a failure and returns null when the database cannot be opened.
  std::unique_ptr<Db> open_db() {
    auto db = Db::open(db_path());
    EXPECT_TRUE(db.ok()) << db.error().report();
    return db.ok() ? std::move(*db) : nullptr;
  }

  // Reads up to 100 audit rows, which covers every test here.
  std::vector<AuditRow> audit_rows() {
    auto rows = open_db()->list_audit(100);
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? *rows : std::vector<AuditRow>{};
  }

  TempDir dir_;
};

// Commands run from the command line are audited with actor "cli" and an empty ip.
void expect_audit(const AuditRow& row, const std::string& action, const std::string& target,
                  const std::string& detail) {
  EXPECT_EQ(row.actor, "cli");
  EXPECT_EQ(row.action, action);
  EXPECT_EQ(row.target, target);
  EXPECT_EQ(row.detail, detail);
  EXPECT_EQ(row.ip, "");
}

TEST_F(UserCommands, UserAddSavesTheAccountWithItsRoleAndAuditsIt) {
  const struct {
    std::vector<std::string> extra;
    std::string password;
    std::string role;
  } steps[] = {
      {{"admin"}, "first password", "admin"},
      {{}, "second password", "helpdesk"},  // overwrites, and enables again after the disable below
      {{"Admin"}, "third password", "helpdesk"},
      {{"root", "more"}, "  fourth pass  ", "helpdesk"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.password);
    RunResult r = add("alice", step.password, step.extra);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Operatore 'alice' (" + step.role + ") salvato.\n");
    auto user = open_db()->find_user("alice");
    ASSERT_TRUE(user.ok() && *user);
    EXPECT_EQ((*user)->role, step.role);
    EXPECT_TRUE(verify_password(step.password, (*user)->pw_hash));
    expect_audit(audit_rows().front(), "user-add", "alice", step.role);
    // Each step disables the account, so the next add must both overwrite it and enable it again.
    ASSERT_EQ(run_command({"user-disable", "alice"}).status, 0);
  }
  // Four adds and four disables, each with its own audit row.
  EXPECT_EQ(audit_rows().size(), 8u);
}

TEST_F(UserCommands, PasswordFromTheEnvironmentFollowsTheLengthRule) {
  // Length is counted in characters, not bytes: eleven "é" are 22 bytes and are still refused,
  // while twelve accented letters (24 bytes) are accepted.
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"12345678901", false},
      {"ééééééééééé", false},  // 11 characters in 22 bytes
      {"àèìòùàèìòùàè", true},  // 12 characters
      {"123456789012", true},
  };
  for (const auto& [password, accepted] : cases) {
    SCOPED_TRACE(password);
    RunResult r = add("bob", password);
    if (accepted) {
      EXPECT_EQ(r.status, 0) << r.err;
      auto user = open_db()->find_user("bob");
      ASSERT_TRUE(user.ok() && *user);
      EXPECT_TRUE(verify_password(password, (*user)->pw_hash));
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: la password deve contenere almeno 12 caratteri\n");
    }
  }
}

// Disabling matches names exactly: "carol" does not reach "Carol". Unknown and empty names still
// succeed and are audited.
TEST_F(UserCommands, UserDisableIsExactAndAlwaysAudited) {
  ASSERT_EQ(add("Carol", "carol password").status, 0);
  for (const char* name : {"carol", "nobody", "nobody", ""}) {
    SCOPED_TRACE(name);
    RunResult r = run_command({"user-disable", name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Operatore '" + std::string(name) + "' disattivato.\n");
    expect_audit(audit_rows().front(), "user-disable", name, "");
  }
  auto carol = open_db()->find_user("Carol");
  ASSERT_TRUE(carol.ok());
  EXPECT_TRUE(*carol);
  // One add and four disables.
  EXPECT_EQ(audit_rows().size(), 5u);
}

TEST_F(UserCommands, FailuresAreReportedWithoutOutput) {
  // A configuration whose database sits in a missing directory, so opening it fails with SQLite
  // error 14.
  dir_.write("nodir.toml", "database = \"" + (dir_ / "missing" / "x.db").string() +
                               "\"\nprivate_key_file = \"k\"\nenrollment_token_sha256 = []\n");
  const std::string cant_open = "Error: unable to open database file: " + (dir_ / "missing" / "x.db").string() +
                                "\n\nCaused by:\n    Error code 14: Unable to open the database file\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"user-add"}, "Error: uso: user-add <utente> [admin]\n"},
      {{"user-disable"}, "Error: uso: user-disable <utente>\n"},
      {{"--config", "nodir.toml", "user-add", "dave"}, cant_open},
      {{"--config", "nodir.toml", "user-disable", "dave"}, cant_open},
  };
  for (const auto& [args, report] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    // A valid password is always set, so each failure comes from the case itself.
    RunResult r = run_command(args, {{"VELMOR_ESCROW_PASSWORD", "long enough password"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, report);
  }
}

TEST_F(UserCommands, AccountStaysSavedWhenItsAuditRowCannotBeWritten) {
  // Opening the database once first makes it exist, with its audit table, before the trigger is
  // created on it.
  open_db().reset();
  // The sqlite3 shell adds a trigger that aborts every insert into audit, so user-add fails
  // exactly at its audit step.
  ASSERT_EQ(run({.args = {db_path(),
                          "CREATE TRIGGER no_audit BEFORE INSERT ON audit "
                          "BEGIN SELECT RAISE(ABORT, 'audit offline'); END;"},
                 .program = "/usr/bin/sqlite3"})
                .status,
            0);
  RunResult r = add("erin", "erin password");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: audit offline\n\nCaused by:\n    Error code 1811: A RAISE function within a trigger fired\n");
  // The account is saved even though the command failed, so the user row is written before the
  // audit row is attempted.
  auto user = open_db()->find_user("erin");
  ASSERT_TRUE(user.ok());
  EXPECT_TRUE(*user);
}

// The binary run with a pseudo-terminal as its controlling terminal, and standard input, output and
// error elsewhere, so that only the prompts can reach the terminal.
struct TtyRun {
  // The exit code, or 128 plus the signal number if the program was killed.
  int status = -1;
  std::string tty;  // everything the program wrote to the terminal
  std::string out;
  std::string err;
};

// Reads the terminal settings through the master side. A prompt is answered only once echo is off,
// so typed keys never appear in the transcript.
bool echo_off(int master) {
  termios t{};
  return tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO) == 0;
}

// Reads what the terminal shows; false once the program has closed it.
bool drain(int master, std::string& into, int timeout_ms) {
  pollfd p{master, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return true;
  char buf[1024];
  const ssize_t n = read(master, buf, sizeof buf);
  if (n <= 0) return false;
  into.append(buf, static_cast<std::size_t>(n));
  return true;
}

// Reads until end of file, which comes only once every write end is closed, then closes fd.
std::string read_all(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return s;
}

// Answers each expected prompt, once it is on the terminal and echo is off, with the keys given.
TtyRun run_on_tty(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& prompts_and_keys,
                  const std::string& password_variable = {}) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> argv_s{VELMOR_BINARY};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s;
  // Every VELMOR_ variable is dropped, so the password comes only from password_variable or from
  // the prompts.
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("VELMOR_")) env_s.emplace_back(*e);
  }
  if (!password_variable.empty()) env_s.push_back("VELMOR_ESCROW_PASSWORD=" + password_variable);
  // The argument and environment arrays are built before the fork and point into argv_s and env_s,
  // which must outlive execve.
  std::vector<char*> argv;
  std::vector<char*> envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  for (auto& e : env_s) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int master = -1;
  // The child gets the pseudo-terminal's slave as its standard descriptors and as its controlling
  // terminal.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) {
    // Descriptor 3 keeps the terminal open, so that the parent does not see it hang up early.
    const int devnull = open("/dev/null", O_RDONLY);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    dup2(0, 3);
    // Standard input becomes /dev/null, so only a program that opens its controlling terminal can
    // read the typed keys.
    dup2(devnull, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Closing everything above 3, the inherited pipe ends included, lets the parent's reads end
    // when the child exits.
    for (int fd = 4; fd < 1024; ++fd) close(fd);
    execve(argv[0], argv.data(), envp.data());
    // 127 marks a failed change of directory or a failed exec.
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);

  TtyRun result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool open = true;
  std::size_t seen = 0;
  // seen moves past each matched prompt, so the same text is not matched twice. If a prompt never
  // appears, the child is killed and the keys are still written, which then fails harmlessly.
  for (const auto& [prompt, keys] : prompts_and_keys) {
    for (;;) {
      const std::size_t at = result.tty.find(prompt, seen);
      if (at != std::string::npos && echo_off(master)) {
        seen = at + prompt.size();
        break;
      }
      if (!open || std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no prompt \"" << prompt << "\" on the terminal; it shows: " << result.tty;
        kill(pid, SIGKILL);
        break;
      }
      open = drain(master, result.tty, 10);
    }
    if (write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) ADD_FAILURE() << "write";
  }
  while (open && std::chrono::steady_clock::now() < deadline) open = drain(master, result.tty, 100);
  int raw = 0;
  // Only a program still holding the terminal is killed; one that closed it is simply reaped.
  if (open) kill(pid, SIGKILL);
  waitpid(pid, &raw, 0);
  close(master);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  result.out = read_all(out_pipe[0]);
  result.err = read_all(err_pipe[0]);
  return result;
}

TEST_F(UserCommands, PasswordPromptsOnTheTerminal) {
  const struct {
    std::string name;
    std::string first;
    std::string second;
    std::string variable;
    std::string err;
  } cases[] = {
      // Backspace (DEL or ^H) removes the last character typed, a multi-byte one included.
      {"backspace",
       "long passworX\x7f"
       "d€\x7f\r",
       "long passworX\bd\n", "", ""},
      {"mismatch", "abc\r", "abd\r", "", "Error: le password non coincidono\n"},
      {"short", "short\r", "short\r", "", "Error: la password deve contenere almeno 12 caratteri\n"},
      {"variable not UTF-8", "valid password\r", "valid password\r", "\xff\xfe invalid 12+", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TtyRun r = run_on_tty(dir_.path(), {"user-add", "frank"},
                          {{"Password per frank: ", c.first}, {"Conferma password: ", c.second}}, c.variable);
    // Only the prompts and their line ends reach the terminal, never the typed keys.
    EXPECT_EQ(r.tty, "Password per frank: \r\nConferma password: \r\n");
    EXPECT_EQ(r.err, c.err);
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "Operatore 'frank' (helpdesk) salvato.\n");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
    }
  }
  auto user = open_db()->find_user("frank");
  ASSERT_TRUE(user.ok() && *user);
  // The last successful case saved "valid password"; the mismatch and too-short cases saved
  // nothing over it.
  EXPECT_TRUE(verify_password("valid password", (*user)->pw_hash));
}

TEST_F(UserCommands, PromptWithoutATerminalFails) {
  // A new session has no controlling terminal; standard input holds a password that must not be read.
  RunResult r = run({.args = {"--wait", VELMOR_BINARY, "user-add", "gina"},
                     .cwd = dir_.path(),
                     .stdin_data = "stdin password\nstdin password\n",
                     .program = "/usr/bin/setsid"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: No such device or address (os error 6)\n");
}

}  // namespace
}  // namespace velmor::test
