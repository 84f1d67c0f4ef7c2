// Storage errors: AppErrors that carry SQLite's own message and, when SQLite reported the failure,
// the extended result code with a fixed description as their cause.
#pragma once

#include <string>
#include <string_view>

#include "support/app_error.hpp"

struct sqlite3;

namespace velmor {

// One short English sentence per primary and extended result code; "Unknown error code" otherwise.
std::string_view describe_result_code(int code) noexcept;

// "Error code N: <description>".
std::string result_code_text(int code);

// SQLite's message for the connection, with the result code as its cause.
AppError storage_error(sqlite3* db, int code);

// A message of its own (an amended SQLite message), with the result code as its cause.
AppError storage_error(std::string message, int code);

// A failed prepare: for a generic error at a known position the message also names the statement
// text and the byte offset of the fault in it.
AppError prepare_error(sqlite3* db, int code, std::string_view sql);

}  // namespace velmor
