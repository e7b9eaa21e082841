// A thin SQLite layer: one connection, prepared statements with bound parameters, and the schema's migrations.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace mq {

using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

struct Row {
  std::vector<Value> cols;
  bool null(std::size_t i) const { return std::holds_alternative<std::nullptr_t>(cols.at(i)); }
  std::int64_t i64(std::size_t i) const;
  double f64(std::size_t i) const;
  const std::string &str(std::size_t i) const;
  std::optional<std::string> opt_str(std::size_t i) const;
  std::optional<std::int64_t> opt_i64(std::size_t i) const;
};

class Db {
 public:
  explicit Db(const std::string &path);
  ~Db();
  Db(const Db &) = delete;
  Db &operator=(const Db &) = delete;

  // Every statement runs with its parameters bound, never spliced into the SQL text.
  std::vector<Row> query(const std::string &sql, const std::vector<Value> &params = {});
  std::optional<Row> one(const std::string &sql, const std::vector<Value> &params = {});
  // Rows changed by the statement.
  int run(const std::string &sql, const std::vector<Value> &params = {});

  std::mutex &mutex() { return mutex_; }
  void exec(const char *sql);

 private:
  sqlite3_stmt *prepare(const std::string &sql);
  void migrate();

  sqlite3 *db_ = nullptr;
  std::mutex mutex_;
  std::unordered_map<std::string, sqlite3_stmt *> cache_;
};

// Holds the connection's lock and one write transaction; rolls back unless committed.
class Tx {
 public:
  explicit Tx(Db &db);
  ~Tx();
  void commit();
  Db &db() { return db_; }

 private:
  Db &db_;
  std::unique_lock<std::mutex> lock_;
  bool done_ = false;
};

}  // namespace mq
