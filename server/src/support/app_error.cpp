#include "support/app_error.hpp"

#include <boost/stacktrace.hpp>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

namespace velmor {
namespace {

// "0" disables, anything else enables; VELMOR_ERROR_BACKTRACE decides when set, else VELMOR_BACKTRACE.
bool backtrace_enabled() {
  static const bool enabled = [] {
    for (const char* var : {"VELMOR_ERROR_BACKTRACE", "VELMOR_BACKTRACE"}) {
      const char* v = std::getenv(var);
      if (v != nullptr) return std::strcmp(v, "0") != 0;
    }
    return false;
  }();
  return enabled;
}

std::string trim_right(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') out.append(indent);
  }
}

}  // namespace

AppError::AppError(std::string message) : chain_{std::move(message)} { capture(); }

AppError AppError::from_chain(std::vector<std::string> chain) {
  AppError e;
  e.chain_ = std::move(chain);
  if (e.chain_.empty()) e.chain_.emplace_back();
  e.capture();
  return e;
}

AppError AppError::context(std::string message) && {
  chain_.insert(chain_.begin(), std::move(message));
  return std::move(*this);
}

void AppError::capture() {
  if (!backtrace_enabled()) return;
  std::ostringstream frames;
  frames << boost::stacktrace::stacktrace();
  backtrace_ = std::make_shared<const std::string>(trim_right(frames.str()));
}

std::string AppError::report() const {
  std::string out = chain_.front();
  const std::size_t causes = chain_.size() - 1;
  if (causes > 0) {
    out += "\n\nCaused by:";
    for (std::size_t i = 1; i < chain_.size(); ++i) {
      out += '\n';
      if (causes == 1) {
        out += "    ";
        append_indented(out, chain_[i], "    ");
      } else {
        char number[16];
        std::snprintf(number, sizeof number, "%5zu: ", i - 1);
        out += number;
        append_indented(out, chain_[i], "       ");
      }
    }
  }
  if (backtrace_) {
    out += "\n\nStack backtrace:\n";
    out += *backtrace_;
  }
  return out;
}

}  // namespace velmor
