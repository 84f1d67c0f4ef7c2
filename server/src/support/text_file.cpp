/*
 * Reads a whole file and accepts it only when it is valid UTF-8, turning operating-system failures
 * into AppError.
 */
#include "support/text_file.hpp"

#include "platform/file.hpp"
#include "support/text.hpp"

namespace velmor {

AppResult<std::string> read_text_file(const std::string& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return err(AppError::from_os_error(bytes.error()));
  // One bad sequence anywhere fails the read; no partial text is returned.
  if (!is_valid_utf8(*bytes)) return err(AppError::from_chain({kInvalidUtf8Stream}));
  return std::move(bytes).value();
}

AppResult<SecretBuffer> read_secret_text_file(const std::string& path) {
  auto bytes = platform::read_whole_secret_file(path);
  if (!bytes) return err(AppError::from_os_error(bytes.error()));
  if (!is_valid_utf8(bytes->view())) return err(AppError::from_chain({kInvalidUtf8Stream}));
  return std::move(bytes).value();
}

}  // namespace velmor
