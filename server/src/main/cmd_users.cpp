// user-add and user-disable: help-desk operator accounts, changed from the console and recorded in
// the audit log with actor "cli".
#include "main/cmd_users.hpp"

#include <cstddef>

#include "credentials/password.hpp"
#include "db/db.hpp"
#include "main/commands.hpp"
#include "platform/environment.hpp"
#include "platform/standard_streams.hpp"
#include "platform/tty.hpp"
#include "support/text.hpp"
#include "support/text_file.hpp"

namespace velmor {
namespace {

// Counted in code points rather than bytes, so accented letters count once each.
constexpr std::size_t kMinPasswordChars = 12;
constexpr std::string_view kAdminRole = "admin";
constexpr std::string_view kHelpdeskRole = "helpdesk";
constexpr std::string_view kCliActor = "cli";

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx); "è" (C3 A8) counts 1. This
// gives a true count only for valid UTF-8, which both password sources check first.
std::size_t code_points(std::string_view utf8) {
  std::size_t count = 0;
  for (char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

AppResult<SecretBuffer> prompt(std::string_view text) {
  auto line = platform::prompt_hidden(text);
  if (!line) return err(AppError::from_chain({std::move(line).error()}));
  // A typed line that is not UTF-8 is refused rather than passed to the hash.
  if (!is_valid_utf8(line->view())) return err(AppError::from_chain({kInvalidUtf8Stream}));
  return std::move(*line);
}

// A saved account whose line cannot be shown must not pass for a success.
AppResult<void> print_line(const std::string& line) {
  if (const int code = platform::write_stdout_piece(line + "\n"); code != 0) {
    return err(AppError::from_os_error(code));
  }
  return {};
}

}  // namespace

AppResult<SecretBuffer> read_new_password(std::string_view username) {
  SecretBuffer password;
  // An unset variable, or one that is not valid UTF-8, falls back to the prompts without any
  // message.
  if (auto from_env = platform::secret_env_var(kPasswordVariable); from_env && is_valid_utf8(from_env->view())) {
    // The variable's value is its own confirmation.
    password = std::move(*from_env);
  } else {
    auto first = prompt("Password per " + std::string(username) + ": ");
    if (!first) return err(std::move(first).error());
    auto second = prompt("Conferma password: ");
    if (!second) return err(std::move(second).error());
    if (first->view() != second->view()) return err(AppError("le password non coincidono"));
    password = std::move(*first);
  }
  // Applies to both sources: "password1234" (12) passes, while an 11-character value is refused
  // even when it came from the environment.
  if (code_points(password.view()) < kMinPasswordChars) {
    return err(AppError("la password deve contenere almeno 12 caratteri"));
  }
  return password;
}

AppResult<void> cmd_user_add(const Config& config, const Args& args) {
  if (args.size() < 2) return err(AppError("uso: user-add <utente> [admin]"));
  const std::string& username = args[1];
  // Only the exact word "admin" grants that role; "Admin" or any other word gives helpdesk.
  const std::string_view role = args.size() > 2 && args[2] == kAdminRole ? kAdminRole : kHelpdeskRole;

  // The password is settled before the database is opened, so a mismatch or a short password
  // changes nothing.
  auto password = read_new_password(username);
  if (!password) return err(std::move(password).error());
  auto db = Db::open(config.database);
  if (!db) return err(std::move(db).error());
  auto hash = hash_password(password->view());
  if (!hash) return err(std::move(hash).error());
  if (auto r = (*db)->upsert_user(username, *hash, role); !r) return r;
  // The account change stands even when its audit row cannot be written; the command still fails.
  if (auto r = (*db)->audit(kCliActor, "user-add", username, role, ""); !r) return r;
  return print_line("Operatore '" + username + "' (" + std::string(role) + ") salvato.");
}

AppResult<void> cmd_user_disable(const Config& config, const Args& args) {
  if (args.size() < 2) return err(AppError("uso: user-disable <utente>"));
  const std::string& username = args[1];

  auto db = Db::open(config.database);
  if (!db) return err(std::move(db).error());
  // The audit row is written only after disable_user succeeds; its role field is left empty.
  if (auto r = (*db)->disable_user(username); !r) return r;
  if (auto r = (*db)->audit(kCliActor, "user-disable", username, "", ""); !r) return r;
  return print_line("Operatore '" + username + "' disattivato.");
}

}  // namespace velmor
