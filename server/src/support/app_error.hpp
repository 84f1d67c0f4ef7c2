// AppError: the program's one error value outside HTTP answers, a chain of texts outermost first.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace velmor {

class AppError {
 public:
  // From a message of the program's own.
  explicit AppError(std::string message);

  // From a lower error: its own text followed by the texts of its causes.
  static AppError from_chain(std::vector<std::string> chain);

  // From an operating-system error code: "<system text> (os error N)".
  static AppError from_os_error(int code);

  // Adds a context message as the new outermost element; the trace, if any, is kept.
  AppError context(std::string message) &&;

  // Display form: the outermost message only.
  const std::string& message() const noexcept { return chain_.front(); }
  const std::vector<std::string>& chain() const noexcept { return chain_; }
  bool has_backtrace() const noexcept { return frames_ != nullptr; }

  // The report form: message, "Caused by:" with the causes, then the captured frames if any.
  std::string report() const;

 private:
  struct Frames;

  AppError() = default;
  void capture();

  std::vector<std::string> chain_;
  std::shared_ptr<const Frames> frames_;
};

template <class T>
using AppResult = Result<T, AppError>;

// Adds context to a failed result; a successful one passes unchanged.
template <class T>
AppResult<T> with_context(AppResult<T>&& r, std::string message) {
  if (r.ok()) return std::move(r);
  return err(std::move(r).error().context(std::move(message)));
}

// An absent value becomes an AppError holding the message alone.
template <class T>
AppResult<T> with_context(std::optional<T>&& v, std::string message) {
  if (v.has_value()) return std::move(*v);
  return err(AppError(std::move(message)));
}

}  // namespace velmor
