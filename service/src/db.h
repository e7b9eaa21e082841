// A thin SQLite layer: one writing connection, a few reading ones, prepared statements with bound parameters,
// and the schema's migrations.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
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

// The columns of the current row while a query streams; valid only during the callback.
struct Cols {
  sqlite3_stmt *stmt;
  bool null(std::size_t i) const { return sqlite3_column_type(stmt, static_cast<int>(i)) == SQLITE_NULL; }
  std::string_view str(std::size_t i) const {
    auto p = reinterpret_cast<const char *>(sqlite3_column_text(stmt, static_cast<int>(i)));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, static_cast<int>(i)))) : std::string_view();
  }
  std::int64_t i64(std::size_t i) const { return sqlite3_column_int64(stmt, static_cast<int>(i)); }
  double f64(std::size_t i) const { return sqlite3_column_double(stmt, static_cast<int>(i)); }
};

class Db {
 public:
  enum class Mode { write, read };
  // The writing connection creates and migrates the database; reading ones only open it (read-write: a
  // read-only connection on a WAL database held up other processes' writes).
  explicit Db(const std::string &path, Mode mode = Mode::write);
  ~Db();
  Db(const Db &) = delete;
  Db &operator=(const Db &) = delete;

  // Every statement runs with its parameters bound, never spliced into the SQL text.
  std::vector<Row> query(const std::string &sql, const std::vector<Value> &params = {});
  std::optional<Row> one(const std::string &sql, const std::vector<Value> &params = {});
  // Rows changed by the statement.
  int run(const std::string &sql, const std::vector<Value> &params = {});
  // Rows handed to `f` straight from SQLite, without copies.
  void each(const std::string &sql, const std::vector<Value> &params, const std::function<void(const Cols &)> &f);

  // A query whose rows its user takes one at a time, for an answer written out as it is read. It steps the
  // connection's prepared statement for `sql`: nothing else runs that text on the connection meanwhile.
  class Cursor {
   public:
    Cursor(Db &db, const std::string &sql, const std::vector<Value> &params);
    ~Cursor();
    Cursor(const Cursor &) = delete;
    Cursor &operator=(const Cursor &) = delete;
    // The next row, valid until the next call; null after the last.
    const Cols *next();

   private:
    Db &db_;
    Cols cols_;
    bool done_ = false;
  };

  // Called after a commit with the users whose board lists the transaction changed.
  std::function<void(const std::vector<std::string> &)> on_commit;

  std::mutex &mutex() { return mutex_; }
  void exec(const char *sql);

 private:
  sqlite3_stmt *prepare(const std::string &sql);
  void migrate();

  sqlite3 *db_ = nullptr;
  std::mutex mutex_;
  std::unordered_map<std::string, sqlite3_stmt *> cache_;
};

// Claims a database file for this process before it is opened. Refuses, with the file's name, a database
// file or folder the process cannot write (found at start instead of at the first write), and a database
// another service holds: neither's list cache would see the other's writes.
class DbClaim {
 public:
  explicit DbClaim(const std::string &path);
  ~DbClaim();
  DbClaim(const DbClaim &) = delete;
  DbClaim &operator=(const DbClaim &) = delete;

 private:
  int fd_ = -1;
};

// Holds the connection's lock and one write transaction; rolls back unless committed.
class Tx {
 public:
  explicit Tx(Db &db);
  ~Tx();
  void commit();
  Db &db() { return db_; }
  // The owner and members of the board, as they stand now, will see a changed list. Call it before a
  // change that removes any of them.
  void touch_board(const std::string &board_id);
  void touch_user(const std::string &user_id) { touched_.push_back(user_id); }

 private:
  Db &db_;
  std::unique_lock<std::mutex> lock_;
  bool done_ = false;
  std::vector<std::string> touched_;
};

// Read-only connections for snapshots that don't wait on the writer or on each other (WAL).
class ReadPool {
 public:
  ReadPool(const std::string &path, int size);
  ~ReadPool();

  class Lease {
   public:
    Lease(ReadPool &pool, std::unique_ptr<Db> db) : pool_(pool), db_(std::move(db)) {}
    ~Lease();
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;
    Db &db() { return *db_; }

   private:
    ReadPool &pool_;
    std::unique_ptr<Db> db_;
  };
  Lease acquire();

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Db>> idle_;
};

// One consistent snapshot on a reading connection.
class ReadTx {
 public:
  explicit ReadTx(ReadPool &pool);
  ~ReadTx();
  Db &db() { return lease_.db(); }

 private:
  ReadPool::Lease lease_;
};

}  // namespace mq
