/*
 * Builds and prints AppError, a chain of texts with an optional stack trace. The trace is captured
 * when an error is made, and only when the environment enables it. report renders the outermost
 * message, then the numbered or indented causes, then the trace.
 */
#include "support/app_error.hpp"

#include <boost/stacktrace.hpp>

#include <cstdio>
#include <sstream>

#include "platform/environment.hpp"
#include "platform/os_error.hpp"
#include "support/text.hpp"

namespace velmor {

struct AppError::Frames {
  boost::stacktrace::stacktrace trace;
};

namespace {

// VELMOR_ERROR_BACKTRACE decides when it is set to a valid text, else VELMOR_BACKTRACE; "0" disables,
// any other value enables. Read once, at the first error made.
bool capture_enabled() {
  static const bool enabled = [] {
    for (const char* name : {"VELMOR_ERROR_BACKTRACE", "VELMOR_BACKTRACE"}) {
      const auto value = platform::env_var(name);
      // A value that is not valid UTF-8 is skipped in favour of the next name; if neither variable
      // is usable, capture stays off.
      if (value && is_valid_utf8(*value)) return *value != "0";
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
  // An empty chain gets one empty text, so front() in message() and report() always has an
  // element.
  if (e.chain_.empty()) e.chain_.emplace_back();
  e.capture();
  return e;
}

AppError AppError::from_os_error(int code) { return from_chain({os_error_text(code)}); }

AppError AppError::context(std::string message) && {
  // Context goes in front because the chain is stored outermost first.
  chain_.insert(chain_.begin(), std::move(message));
  return std::move(*this);
}

void AppError::capture() {
  if (!capture_enabled()) return;
  // The frames are shared and const, so copies of the error share one trace.
  frames_ = std::make_shared<const Frames>(Frames{boost::stacktrace::stacktrace()});
}

std::string AppError::report() const {
  std::string out = chain_.front();
  const std::size_t causes = chain_.size() - 1;
  if (causes > 0) {
    out += "\n\nCaused by:";
    for (std::size_t i = 1; i < chain_.size(); ++i) {
      out += '\n';
      // With a single cause the text is indented by four spaces, and any continuation lines are
      // indented the same way.
      if (causes == 1) {
        out += "    ";
        append_indented(out, chain_[i], "    ");
      } else {
        char number[32];
        // With several causes, "%5zu: " numbers them from 0, so {"a","b","c"} prints "a", "Caused
        // by:", then "    0: b" and "    1: c". Continuation lines get seven spaces to line up
        // under the text.
        std::snprintf(number, sizeof number, "%5zu: ", i - 1);
        out += number;
        append_indented(out, chain_[i], "       ");
      }
    }
  }
  if (frames_) {
    std::ostringstream printed;
    printed << frames_->trace;
    out += "\n\nStack backtrace:\n";
    // Trailing blanks and newlines of the printed trace are dropped, so the report ends on the
    // last frame.
    out += trim_right(printed.str());
  }
  return out;
}

}  // namespace velmor
