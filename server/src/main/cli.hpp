// The main routine: logging set-up, the command line and dispatch to the commands.
#pragma once

#include <string>
#include <string_view>

#include "main/commands.hpp"
#include "support/app_error.hpp"

namespace velmor {

inline constexpr std::string_view kDefaultConfigPath = "velmor-escrow.toml";
inline constexpr std::string_view kUsageLine =
    "Uso: velmor-escrow [--config file] <keygen|token|keygen-sign|sign-config|user-add|user-disable|serve>\n";
inline constexpr std::string_view kConfigNeedsPath = "--config richiede un percorso";
inline constexpr std::string_view kArgumentNotUtf8 = "argomento della riga di comando non valido: non è testo UTF-8";

// Installs logging, collects the arguments (argv without the program path) and runs one command.
// Without a valid command name it writes the usage line and ends the process with status 2.
AppResult<void> cli_main(int argc, char** argv);

// Takes the first "--config" and the argument after it out of args and returns that path; without
// one the path is the default and args stay as they are. "--config" as the last argument fails.
AppResult<std::string> take_config_option(Args& args);

}  // namespace velmor
