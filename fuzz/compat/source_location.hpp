// std::source_location for clang 14 over libstdc++ 12: the library defines it only when the compiler
// offers __builtin_source_location, which clang gained in version 15. Force-included into every file
// of the fuzz build (and nowhere else), it supplies the same interface from the older builtins that
// clang 14 does have. Fault diagnostics are the only users; they need the caller's file and line.
#pragma once

#if defined(__clang__) && !__has_builtin(__builtin_source_location)

// Keeps the library's own <source_location> from being read after this one.
#define _GLIBCXX_SRCLOC 1

namespace std {

struct source_location {
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           const char* function = __builtin_FUNCTION(),
                                           unsigned line = __builtin_LINE(),
                                           unsigned column = __builtin_COLUMN()) noexcept {
    source_location where;
    where.file_ = file;
    where.function_ = function;
    where.line_ = line;
    where.column_ = column;
    return where;
  }

  constexpr source_location() noexcept = default;

  constexpr unsigned line() const noexcept { return line_; }
  constexpr unsigned column() const noexcept { return column_; }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  unsigned line_ = 0;
  unsigned column_ = 0;
};

}  // namespace std

#endif
