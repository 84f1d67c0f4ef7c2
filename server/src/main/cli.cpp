#include "main/cli.hpp"

#include <algorithm>

#include "config/config.hpp"
#include "main/server.hpp"
#include "platform/standard_streams.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace velmor {
namespace {

// The process ends here without unwinding: the run time is left as it is.
[[noreturn]] void usage() {
  platform::write_stderr(kUsageLine);
  platform::flush_stdout();
  platform::exit_now(2);
}

}  // namespace

AppResult<std::string> take_config_option(Args& args) {
  const auto option = std::find(args.begin(), args.end(), "--config");
  if (option == args.end()) return std::string(kDefaultConfigPath);
  if (option + 1 == args.end()) return err(AppError(std::string(kConfigNeedsPath)));
  std::string path = std::move(*(option + 1));
  args.erase(option, option + 2);
  return path;
}

AppResult<void> cmd_serve(Config config) { return run_server(std::move(config)); }

AppResult<void> cli_main(int argc, char** argv) {
  init_logging();
  Args args(argv + std::min(argc, 1), argv + argc);
  // Names and paths go into the database, the audit log and file names as text: bytes that are not
  // UTF-8 would make rows that later readers cannot show.
  for (const std::string& arg : args) {
    if (!is_valid_utf8(arg)) return err(AppError(std::string(kArgumentNotUtf8)));
  }
  auto config_path = take_config_option(args);
  if (!config_path) return err(std::move(config_path).error());
  if (args.empty()) usage();

  const std::string& command = args.front();
  if (command == "keygen") return cmd_keygen();
  if (command == "token") return cmd_token();
  if (command == "keygen-sign") return cmd_keygen_sign();
  if (command == "sign-config") return cmd_sign_config(args);

  const bool loads_config = command == "user-add" || command == "user-disable" || command == "serve";
  if (!loads_config) usage();
  auto config = load_config(*config_path);
  if (!config) return err(std::move(config).error());
  if (command == "user-add") return cmd_user_add(*config, args);
  if (command == "user-disable") return cmd_user_disable(*config, args);
  return cmd_serve(std::move(config).value());
}

}  // namespace velmor
