/*
 * Checks the command line of the built binary. take_config_option is tested directly; everything
 * else runs the binary in an empty temporary directory and compares exit status and exact output.
 * In these tests status 2 goes with the usage line, 1 with an "Error:" report and 101 with a
 * fault. A ServerFixture serves where a running server is needed: thread names are counted and
 * start lines are compared under the logging variables.
 */
#include "main/cli.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "helpers/http_client.hpp"
#include "helpers/process.hpp"
#include "helpers/server_fixture.hpp"

namespace velmor::test {
namespace {

const std::string kUsage(kUsageLine);

// Only the first --config counts, wherever it stands, and it is removed along with its value;
// later ones stay in `rest`. The value is taken as it is, even "--config", and "--config=a" is not
// recognised, so the default path applies.
TEST(TakeConfigOption, TakesTheFirstOptionAndItsValue) {
  const struct {
    Args args;
    std::string path;
    Args rest;
  } cases[] = {
      {{"serve"}, "velmor-escrow.toml", {"serve"}},
      {{"--config", "a.toml", "serve"}, "a.toml", {"serve"}},
      {{"serve", "--config", "a.toml"}, "a.toml", {"serve"}},
      {{"sign-config", "c", "--config", "a.toml", "k"}, "a.toml", {"sign-config", "c", "k"}},
      {{"--config", "a", "--config", "b", "serve"}, "a", {"--config", "b", "serve"}},
      {{"--config", "--config"}, "--config", {}},
      {{"--config=a", "keygen"}, "velmor-escrow.toml", {"--config=a", "keygen"}},
  };
  for (const auto& c : cases) {
    Args args = c.args;
    SCOPED_TRACE(testing::PrintToString(args));
    const auto path = take_config_option(args);
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, c.path);
    EXPECT_EQ(args, c.rest);
  }
}

TEST(TakeConfigOption, OptionWithoutValueFails) {
  Args args{"serve", "--config"};
  const auto path = take_config_option(args);
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().chain(), std::vector<std::string>{"--config richiede un percorso"});
}

TEST(Cli, UsageForAMissingOrUnknownCommand) {
  TempDir dir;
  // Names match exactly: case and a trailing space count, and "--config=x.toml" stays an operand
  // in command position.
  const std::vector<std::string> cases[] = {
      {},
      {"--config", "x.toml"},
      {"--config", "a", "--config", "b", "serve"},
      {"KEYGEN"},
      {"keygen "},
      {"--config=x.toml", "keygen"},
      {"help"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const RunResult r = run({.args = args, .cwd = dir.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
  }
}

TEST(Cli, ConfigOptionWithoutValueIsAnErrorBeforeTheCommand) {
  // "nothing" is no command, yet the status is 1 and not the usage's 2, so the option is read
  // before the command is looked up.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--config"}, {"nothing", "--config"}}) {
    const RunResult r = run({.args = args});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: --config richiede un percorso\n");
  }
}

TEST(Cli, ArgumentsThatAreNotUtf8AreRefused) {
  TempDir dir;
  // A lone 0xE9 byte, 0xFF, and a UTF-8 lead byte 0xC3 with nothing after it are all refused with
  // the same message.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"user-disable", "caf\xe9"}, {"\xff"}, {"--config", "a\xc3", "serve"}}) {
    const RunResult r = run({.args = args, .cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: argomento della riga di comando non valido: non è testo UTF-8\n");
  }
}

TEST(Cli, CommandsThatNeedTheConfigurationLoadItFirst) {
  TempDir dir;
  // The read error carries the path that the command line named, or the default; extra operands to
  // `serve` do not prevent the read.
  const std::string missing = "\nCaused by:\n    No such file or directory (os error 2)\n";
  const struct {
    std::vector<std::string> args;
    std::string path;
  } cases[] = {
      {{"serve"}, "velmor-escrow.toml"},
      {{"serve", "--config", "other.toml"}, "other.toml"},
      {{"--config", "other.toml", "serve"}, "other.toml"},
      {{"serve", "extra", "operands"}, "velmor-escrow.toml"},
      {{"user-add"}, "velmor-escrow.toml"},
      {{"user-disable", "--config", "u.toml"}, "u.toml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const RunResult r = run({.args = c.args, .cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: lettura configurazione " + c.path + "\n" + missing);
  }
}

TEST(Cli, OfflineCommandsIgnoreTheConfigPath) {
  TempDir dir;
  // keygen succeeds with a config file that does not exist, and neither the path nor the usage
  // appears on stderr.
  const RunResult r = run({.args = {"keygen", "--config", "absent.toml"}, .cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(r.out.empty());
  EXPECT_EQ(r.err.find("absent.toml"), std::string::npos);
  EXPECT_EQ(r.err.find("Uso:"), std::string::npos);
}

TEST(Cli, ConfigurationErrorsReachTheReportUnchanged) {
  TempDir dir;
  // A parse error is reported with no "lettura configurazione" context above it, unlike the
  // missing-file case.
  dir.write("velmor-escrow.toml", "database = \"d\"\nprivate_key_file = \"k\"\n");
  const RunResult r = run({.args = {"user-add"}, .cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: missing field `enrollment_token_sha256`\n");
}

TEST(Cli, FailingCommandExitsOneEvenWithStandardErrorClosed) {
  // Failing to write the report does not change the exit status.
  const RunResult r = run({.args = {"--config"}, .close_stderr = true});
  EXPECT_EQ(r.status, 1);
}

TEST(Cli, StackBacktraceOnlyWhenTheVariablesEnableIt) {
  TempDir dir;
  const struct {
    std::map<std::string, std::string> env;
    bool section;
  } cases[] = {
      {{}, false},
      {{{"VELMOR_ERROR_BACKTRACE", "0"}, {"VELMOR_BACKTRACE", "1"}}, false},
      {{{"VELMOR_BACKTRACE", "0"}}, false},
      {{{"VELMOR_BACKTRACE", "1"}}, true},
      {{{"VELMOR_ERROR_BACKTRACE", "1"}, {"VELMOR_BACKTRACE", "0"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env));
    const RunResult r = run({.args = {"serve"}, .env = c.env, .cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: lettura configurazione velmor-escrow.toml\n\nCaused by:\n    "));
    EXPECT_EQ(r.err.find("\n\nStack backtrace:\n") != std::string::npos, c.section);
    // With or without the section, the report ends in exactly one newline.
    EXPECT_TRUE(r.err.ends_with("\n") && !r.err.ends_with("\n\n"));
  }
}

TEST(Cli, BadWorkerCountIsAFaultBeforeAnythingElse) {
  const struct {
    std::string value;
    std::vector<std::string> args;
  } cases[] = {
      {"0", {"keygen"}},  {"-1", {}},  {"1 ", {"keygen"}},           {"a", {}},
      {"", {"--config"}}, {"++4", {}}, {"18446744073709551616", {}}, {"\xff", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const RunResult r = run({.args = c.args, .env = {{"VELMOR_WORKER_THREADS", c.value}}});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("thread 'main' panicked at ")) << r.err;
    EXPECT_NE(r.err.find("VELMOR_WORKER_THREADS"), std::string::npos);
    EXPECT_TRUE(r.err.ends_with("\nnote: run with `VELMOR_BACKTRACE=1` environment variable to display a backtrace\n"));
    // The value appears quoted in the message, except 0xFF, which is not UTF-8 text.
    if (c.value != "\xff") EXPECT_NE(r.err.find("\"" + c.value + "\""), std::string::npos);
  }
}

TEST(Cli, WorkerCountWithPlusSignGivesThatManyWorkersAndHandlers) {
  // The workers exist before cli_main runs and the handler threads before the start line, so they
  // are all there once the start line is out.
  ServerFixture server({.env = {{"VELMOR_WORKER_THREADS", "+4"}}});
  std::map<std::string, int> threads;
  const std::filesystem::path tasks = "/proc/" + std::to_string(server.process().pid()) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) ++threads[read_file(task.path() / "comm")];
  EXPECT_EQ(threads["velmor-worker\n"], 4);
  EXPECT_EQ(threads["velmor-handler\n"], 4);
}

TEST(Cli, FaultShowsFramesWhenTheBacktraceVariableAsksForThem) {
  const RunResult r = run({.env = {{"VELMOR_WORKER_THREADS", "x"}, {"VELMOR_BACKTRACE", "1"}}});
  EXPECT_EQ(r.status, 101);
  // With the variable set, frames are printed and the "run with" hint is left out.
  EXPECT_NE(r.err.find("\nstack backtrace:\n"), std::string::npos);
  EXPECT_EQ(r.err.find("note: run with"), std::string::npos);
}

// The time stamp of a log line replaced by "<time>"; the rest of the text unchanged.
std::string without_time_stamp(const std::string& out) {
  // Matches a UTC time with six fractional digits and a trailing Z.
  static const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");
  return std::regex_replace(out, stamp, "<time>");
}

// The server's start line is the one event every run writes, so it shows the logging set-up at work.
TEST(Cli, LoggingFollowsTheFilterAndColourVariables) {
  const std::string plain = "<time>  INFO velmor_escrow::web: Velmor Escrow in ascolto su 127.0.0.1:";
  const std::string coloured =
      "\x1b[2m<time>\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mvelmor_escrow::web\x1b[0m\x1b[2m:\x1b[0m "
      "Velmor Escrow in ascolto su 127.0.0.1:";
  const struct {
    std::map<std::string, std::string> env;  // the fixture sets NO_COLOR=1 unless given
    std::string line;                        // without the port and the line end
  } cases[] = {
      {{}, plain},
      {{{"NO_COLOR", ""}}, coloured},
      {{{"VELMOR_LOG", ""}}, ""},
      {{{"VELMOR_LOG", ","}}, ""},
      {{{"VELMOR_LOG", "warn"}}, ""},
      {{{"VELMOR_LOG", "info,velmor_escrow=loud"}}, plain},
      {{{"VELMOR_LOG", "error,velmor_escrow::web=info"}}, plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env));
    ServerFixture server({.env = c.env, .start = false});
    server.spawn();
    // An answer means the accept loop runs, and SIGINT is then the graceful shutdown.
    bool answered = false;
    // Connects about every 10 ms for at most 2000 tries, about 20 s, and gives up early if the
    // server has died.
    for (int attempt = 0; attempt < 2000 && !answered && server.running(); ++attempt) {
      if (auto client = HttpClient::try_connect(server.port())) {
        answered = client->request({.target = "/api/v1/health"}).status == 200;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    ASSERT_TRUE(answered) << server.err();
    // The exit status 0 shows the graceful shutdown; what was logged is compared only after that.
    EXPECT_EQ(server.stop(), 0);
    const std::string expected = c.line.empty() ? "" : c.line + std::to_string(server.port()) + "\n";
    EXPECT_EQ(without_time_stamp(server.out()), expected);
  }
}

}  // namespace
}  // namespace velmor::test
