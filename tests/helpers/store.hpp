// A second connection to a server's database file, as an operator's sqlite3 shell would open it:
// tests read what the server wrote and change the file under it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct sqlite3;

namespace velmor::test {

using Rows = std::vector<std::vector<std::string>>;

class Store {
 public:
  explicit Store(const std::filesystem::path& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Every row as texts (NULL as ""); throws std::runtime_error with SQLite's message.
  Rows query(const std::string& sql) const;
  std::string scalar(const std::string& sql) const { return query(sql).at(0).at(0); }
  void exec(const std::string& sql) const;

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace velmor::test
