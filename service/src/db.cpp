/*
 * Opens and migrates the SQLite database, then serves queries on it. DbClaim checks that the file
 * and its folder are writable and takes an exclusive lock file. The writing Db then applies
 * kMigrations in order. Each Db caches one prepared statement per distinct SQL text and reuses it
 * on every call with that text. Rows come back either as copies (Row, through query and one) or
 * straight from the statement (Cols, through each or a Cursor). Tx holds the writer's mutex for
 * one immediate transaction and reports touched users to on_commit after a commit. ReadPool lends
 * out reading connections, and ReadTx keeps one snapshot on a leased connection.
 */
#include "db.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace mq {

namespace {

// Applied in order; the database's user_version counts how many have run.
const char *const kMigrations[] = {
    R"sql(
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT,
  marketing_emails_enabled INTEGER NOT NULL DEFAULT 1,
  archive_done_after_days INTEGER,
  created_at INTEGER NOT NULL
);
CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE INDEX sessions_user ON sessions(user_id);
CREATE TABLE sign_in_codes (
  email TEXT PRIMARY KEY,
  salt TEXT NOT NULL,
  code_hash TEXT NOT NULL,
  tries_left INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE code_requests (
  email TEXT NOT NULL,
  requested_at INTEGER NOT NULL
);
CREATE INDEX code_requests_email ON code_requests(email, requested_at);
CREATE TABLE boards (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  color TEXT,
  background_color TEXT,
  position REAL NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX boards_owner ON boards(user_id);
CREATE TABLE board_members (
  board_id TEXT NOT NULL REFERENCES boards(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  position REAL NOT NULL,
  joined_at INTEGER NOT NULL,
  PRIMARY KEY (board_id, user_id)
);
CREATE INDEX board_members_user ON board_members(user_id);
CREATE TABLE tickets (
  id TEXT PRIMARY KEY,
  board_id TEXT NOT NULL REFERENCES boards(id) ON DELETE CASCADE,
  status TEXT NOT NULL,
  name TEXT NOT NULL,
  description TEXT,
  assignee TEXT,
  color TEXT,
  drawing TEXT,
  checklist TEXT,
  focus_count INTEGER NOT NULL DEFAULT 0,
  position REAL NOT NULL,
  rotation REAL NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  done_at INTEGER
);
CREATE INDEX tickets_board ON tickets(board_id, position);
CREATE INDEX tickets_done ON tickets(board_id, status, done_at);
CREATE TABLE notebook_pages (
  id TEXT PRIMARY KEY,
  board_id TEXT NOT NULL REFERENCES boards(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  position REAL NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX notebook_pages_board ON notebook_pages(board_id, position);
CREATE TABLE invitations (
  id TEXT PRIMARY KEY,
  board_id TEXT NOT NULL REFERENCES boards(id) ON DELETE CASCADE,
  email TEXT NOT NULL,
  role TEXT NOT NULL,
  token_hash TEXT NOT NULL UNIQUE,
  inviter_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  revoked_at INTEGER,
  accepted_at INTEGER,
  accepted_by TEXT
);
CREATE INDEX invitations_board ON invitations(board_id, email);
CREATE TABLE focus_sessions (
  id INTEGER PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  ticket_id TEXT REFERENCES tickets(id) ON DELETE SET NULL,
  duration_seconds INTEGER NOT NULL,
  started_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX focus_sessions_user ON focus_sessions(user_id);
)sql",
    // Failed sign-in checks, counted per client address and per account; and who asked for each code.
    R"sql(
ALTER TABLE sign_in_codes ADD COLUMN requested_by TEXT;
CREATE TABLE auth_failures (
  address TEXT NOT NULL,
  email TEXT NOT NULL,
  failed_at INTEGER NOT NULL
);
CREATE INDEX auth_failures_address ON auth_failures(address, failed_at);
CREATE INDEX auth_failures_email ON auth_failures(email, failed_at);
CREATE INDEX auth_failures_time ON auth_failures(failed_at);
)sql",
    // Where each account has signed in: failures and code mails asked from anywhere else are a stranger's.
    // Codes are also kept sealed so a pending one can be mailed again. Earlier rows count as a stranger's.
    R"sql(
CREATE TABLE sign_in_addresses (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  address TEXT NOT NULL,
  last_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, address)
) WITHOUT ROWID;
ALTER TABLE auth_failures ADD COLUMN stranger INTEGER NOT NULL DEFAULT 1;
ALTER TABLE code_requests ADD COLUMN stranger INTEGER NOT NULL DEFAULT 1;
ALTER TABLE sign_in_codes ADD COLUMN sealed TEXT;
)sql",
    // The bytes of text each board's notes and notebook pages hold, kept by triggers, so that what an account
    // stores is a sum over its boards rather than over every note.
    R"sql(
CREATE TABLE board_bytes (
  board_id TEXT PRIMARY KEY REFERENCES boards(id) ON DELETE CASCADE,
  bytes INTEGER NOT NULL
);
INSERT INTO board_bytes (board_id, bytes)
SELECT board_id, SUM(n) FROM (
  SELECT board_id, length(CAST(name AS BLOB)) + ifnull(length(CAST(description AS BLOB)), 0) + ifnull(length(CAST(assignee AS BLOB)), 0) + ifnull(length(CAST(drawing AS BLOB)), 0) + ifnull(length(CAST(checklist AS BLOB)), 0) AS n FROM tickets
  UNION ALL SELECT board_id, length(CAST(title AS BLOB)) + length(CAST(body AS BLOB)) FROM notebook_pages
) GROUP BY board_id;
CREATE TRIGGER tickets_bytes_added AFTER INSERT ON tickets BEGIN
  INSERT INTO board_bytes (board_id, bytes) VALUES (NEW.board_id, length(CAST(NEW.name AS BLOB)) + ifnull(length(CAST(NEW.description AS BLOB)), 0) + ifnull(length(CAST(NEW.assignee AS BLOB)), 0) + ifnull(length(CAST(NEW.drawing AS BLOB)), 0) + ifnull(length(CAST(NEW.checklist AS BLOB)), 0))
  ON CONFLICT(board_id) DO UPDATE SET bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER tickets_bytes_removed AFTER DELETE ON tickets BEGIN
  UPDATE board_bytes SET bytes = bytes - (length(CAST(OLD.name AS BLOB)) + ifnull(length(CAST(OLD.description AS BLOB)), 0) + ifnull(length(CAST(OLD.assignee AS BLOB)), 0) + ifnull(length(CAST(OLD.drawing AS BLOB)), 0) + ifnull(length(CAST(OLD.checklist AS BLOB)), 0)) WHERE board_id = OLD.board_id;
END;
CREATE TRIGGER tickets_bytes_changed AFTER UPDATE OF board_id, name, description, assignee, drawing, checklist ON tickets BEGIN
  UPDATE board_bytes SET bytes = bytes - (length(CAST(OLD.name AS BLOB)) + ifnull(length(CAST(OLD.description AS BLOB)), 0) + ifnull(length(CAST(OLD.assignee AS BLOB)), 0) + ifnull(length(CAST(OLD.drawing AS BLOB)), 0) + ifnull(length(CAST(OLD.checklist AS BLOB)), 0)) WHERE board_id = OLD.board_id;
  INSERT INTO board_bytes (board_id, bytes) VALUES (NEW.board_id, length(CAST(NEW.name AS BLOB)) + ifnull(length(CAST(NEW.description AS BLOB)), 0) + ifnull(length(CAST(NEW.assignee AS BLOB)), 0) + ifnull(length(CAST(NEW.drawing AS BLOB)), 0) + ifnull(length(CAST(NEW.checklist AS BLOB)), 0))
  ON CONFLICT(board_id) DO UPDATE SET bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER pages_bytes_added AFTER INSERT ON notebook_pages BEGIN
  INSERT INTO board_bytes (board_id, bytes) VALUES (NEW.board_id, length(CAST(NEW.title AS BLOB)) + length(CAST(NEW.body AS BLOB)))
  ON CONFLICT(board_id) DO UPDATE SET bytes = bytes + excluded.bytes;
END;
CREATE TRIGGER pages_bytes_removed AFTER DELETE ON notebook_pages BEGIN
  UPDATE board_bytes SET bytes = bytes - (length(CAST(OLD.title AS BLOB)) + length(CAST(OLD.body AS BLOB))) WHERE board_id = OLD.board_id;
END;
CREATE TRIGGER pages_bytes_changed AFTER UPDATE OF board_id, title, body ON notebook_pages BEGIN
  UPDATE board_bytes SET bytes = bytes - (length(CAST(OLD.title AS BLOB)) + length(CAST(OLD.body AS BLOB))) WHERE board_id = OLD.board_id;
  INSERT INTO board_bytes (board_id, bytes) VALUES (NEW.board_id, length(CAST(NEW.title AS BLOB)) + length(CAST(NEW.body AS BLOB)))
  ON CONFLICT(board_id) DO UPDATE SET bytes = bytes + excluded.bytes;
END;
)sql",
};

// Reads the connection's latest error message, so it must be called before any later call on that
// connection replaces it.
[[noreturn]] void fail(sqlite3 *db, const std::string &what) {
  throw std::runtime_error(what + ": " + sqlite3_errmsg(db));
}

}  // namespace

// Integers come back as they are and floats are truncated toward zero (2.9 gives 2, -2.9 gives
// -2). Text and null read as 0. cols.at throws std::out_of_range for an index past the last
// column.
std::int64_t Row::i64(std::size_t i) const {
  const Value &v = cols.at(i);
  if (auto p = std::get_if<std::int64_t>(&v)) return *p;
  if (auto p = std::get_if<double>(&v)) return static_cast<std::int64_t>(*p);
  return 0;
}

// Integers are widened to double; text and null read as 0.
double Row::f64(std::size_t i) const {
  const Value &v = cols.at(i);
  if (auto p = std::get_if<double>(&v)) return *p;
  if (auto p = std::get_if<std::int64_t>(&v)) return static_cast<double>(*p);
  return 0;
}

// A column that is not text yields a reference to a function-static empty string, which stays
// valid for the whole program. An integer column therefore reads as "", not as its digits.
const std::string &Row::str(std::size_t i) const {
  static const std::string empty;
  auto p = std::get_if<std::string>(&cols.at(i));
  return p ? *p : empty;
}

// Only null becomes nullopt; a non-null integer column still comes back as an empty string.
std::optional<std::string> Row::opt_str(std::size_t i) const {
  if (null(i)) return std::nullopt;
  return str(i);
}

std::optional<std::int64_t> Row::opt_i64(std::size_t i) const {
  if (null(i)) return std::nullopt;
  return i64(i);
}

DbClaim::DbClaim(const std::string &path) {
  auto refuse = [&](const std::string &why) { throw std::runtime_error("cannot write the database " + path + ": " + why); };
  // A file its owner made read-only stays so: it is refused, not made writable again.
  for (const char *suffix : {"", "-wal", "-shm"}) {
    const std::string file = path + suffix;
    // For the empty suffix *suffix is false, so the database itself is called "the file" in the
    // message, while the -wal and -shm files are named by their paths.
    const std::string what = *suffix ? file : "the file";
    struct stat st {};
    // A file that does not exist yet is skipped; SQLite creates the journal files later.
    if (::stat(file.c_str(), &st) != 0) continue;
    // The owner's write bit is checked on its own because faccessat can report a read-only file as
    // writable to a privileged process.
    if (!(st.st_mode & S_IWUSR)) refuse(what + " is read-only");
    // AT_EACCESS checks with the effective ids, which are the ones a later open uses.
    if (faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) refuse(what + " is not writable (" + std::strerror(errno) + ")");
  }
  // SQLite makes its journal files beside the database.
  const std::string dir = std::filesystem::absolute(path).parent_path().string();
  // Creating the -wal and -shm files needs both write and search permission on the folder.
  if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) refuse("its folder " + dir + " is not writable (" + std::strerror(errno) + ")");

  const std::string lock = path + ".lock";
  // The lock is held on a separate file, not on the database. O_CLOEXEC keeps the descriptor, and
  // so the lock, out of any child process.
  fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) refuse(lock + ": " + std::strerror(errno));
  // LOCK_NB fails at once instead of waiting. The lock lasts while fd_ stays open and ends when
  // the destructor closes it or the process exits.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    // errno is saved before pread and close can overwrite it.
    const int err = errno;
    char holder[24] = {};
    // At most 23 bytes are read, so holder always ends with a zero byte for strtol.
    const ssize_t n = pread(fd_, holder, sizeof holder - 1, 0);
    ::close(fd_);
    fd_ = -1;
    if (err != EWOULDBLOCK) refuse(lock + ": " + std::strerror(err));
    // strtol stops at the newline. An empty or unreadable file gives 0, and the message then names
    // no process.
    const long pid = n > 0 ? std::strtol(holder, nullptr, 10) : 0;
    throw std::runtime_error("the database " + path + " is in use by another service" +
                             (pid > 0 ? " (process " + std::to_string(pid) + ")" : std::string()));
  }
  // The holder's process id, for the refusal another start shows.
  const std::string pid = std::to_string(getpid()) + "\n";
  // Truncating first matters: writing "987\n" over an older "12345\n" without it would leave
  // "987\n5\n" in the file.
  if (ftruncate(fd_, 0) != 0 || pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    ::close(fd_);
    fd_ = -1;
    refuse(lock + ": " + std::strerror(errno));
  }
  // The files hold code and session hashes: others lose access; what the owner may do stays as it is.
  for (const char *suffix : {"", "-wal", "-shm"}) {
    // Errors are ignored, so a -wal or -shm file that does not exist yet does not stop the claim.
    std::error_code ignored;
    std::filesystem::permissions(path + suffix, std::filesystem::perms::group_all | std::filesystem::perms::others_all,
                                 std::filesystem::perm_options::remove, ignored);
  }
}

DbClaim::~DbClaim() {
  if (fd_ >= 0) ::close(fd_);
}

Db::Db(const std::string &path, Mode mode) {
  // The writer may create the file; a reading connection may not, so a missing file fails the open
  // rather than being created empty. Reading connections use NOMUTEX because a lease gives each
  // one to a single thread at a time.
  const int flags = mode == Mode::write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX
                                        : SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  // sqlite3_open_v2 can hand back a handle even when it fails, and that handle must still be
  // closed. A null handle means memory ran out.
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("cannot open database " + path + ": " + msg);
  }
  // A locked database is retried for up to 5000 ms before a call fails with SQLITE_BUSY.
  sqlite3_busy_timeout(db_, 5000);
  if (mode == Mode::read) return;
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=NORMAL");
  // foreign_keys is a per-connection setting: the ON DELETE CASCADE clauses act only for
  // statements run on a connection that sets it.
  exec("PRAGMA foreign_keys=ON");
  migrate();
}

Db::~Db() {
  // Statements are finalized before sqlite3_close; an unfinalized one makes the close return
  // SQLITE_BUSY and leaves the connection open.
  for (auto &[sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

void Db::exec(const char *sql) {
  char *err = nullptr;
  // sqlite3_exec runs every semicolon-separated statement in the text, which a whole migration
  // script needs, but it binds no parameters.
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw std::runtime_error(std::string("sql failed: ") + msg);
  }
}

void Db::migrate() {
  auto row = one("PRAGMA user_version");
  // A new file has user_version 0, so every migration runs.
  std::int64_t version = row ? row->i64(0) : 0;
  const std::int64_t latest = static_cast<std::int64_t>(std::size(kMigrations));
  // A file migrated past the last entry of kMigrations is refused rather than used with an unknown
  // schema.
  if (version > latest) throw std::runtime_error("database was written by a newer version of the service");
  // Example: with version 2 and four migrations, kMigrations[2] and kMigrations[3] run, and
  // user_version becomes 3, then 4.
  for (std::int64_t v = version; v < latest; ++v) {
    // Each script and its version bump commit together. A failure rolls both back, leaving
    // user_version at the last migration that succeeded.
    exec("BEGIN IMMEDIATE");
    try {
      exec(kMigrations[v]);
      exec(("PRAGMA user_version=" + std::to_string(v + 1)).c_str());
      exec("COMMIT");
    } catch (...) {
      exec("ROLLBACK");
      throw;
    }
  }
}

// Statements live in the cache until the Db is destroyed, one entry per distinct text. Reset and
// cleared bindings make a reused statement start at its first row with no parameters left over.
sqlite3_stmt *Db::prepare(const std::string &sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    fail(db_, "prepare failed");
  cache_.emplace(sql, stmt);
  return stmt;
}

namespace {

// Placeholders are 1-based, so params[0] binds ?1. SQLITE_TRANSIENT makes SQLite copy the text, so
// params need not outlive the call. Passing more values than there are placeholders fails the bind
// and throws.
void bind_all(sqlite3 *db, sqlite3_stmt *stmt, const std::vector<Value> &params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    int idx = static_cast<int>(i + 1);
    int rc = std::visit(
        [&](auto &&v) -> int {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) return sqlite3_bind_null(stmt, idx);
          else if constexpr (std::is_same_v<T, std::int64_t>) return sqlite3_bind_int64(stmt, idx, v);
          else if constexpr (std::is_same_v<T, double>) return sqlite3_bind_double(stmt, idx, v);
          else return sqlite3_bind_text(stmt, idx, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        },
        params[i]);
    if (rc != SQLITE_OK) fail(db, "bind failed");
  }
}

}  // namespace

std::vector<Row> Db::query(const std::string &sql, const std::vector<Value> &params) {
  sqlite3_stmt *stmt = prepare(sql);
  bind_all(db_, stmt, params);
  std::vector<Row> rows;
  // The column count is fixed by the prepared statement, so it is read once before stepping.
  const int n = sqlite3_column_count(stmt);
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      // The statement is reset before the throw so that its next user does not find it mid-step.
      sqlite3_reset(stmt);
      fail(db_, "query failed");
    }
    Row row;
    row.cols.reserve(n);
    for (int c = 0; c < n; ++c) {
      // SQLite types each value, not each column, so the type is read again for every row. A
      // column can be an integer in one row and null in the next.
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER: row.cols.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c))); break;
        case SQLITE_FLOAT: row.cols.emplace_back(sqlite3_column_double(stmt, c)); break;
        case SQLITE_NULL: row.cols.emplace_back(nullptr); break;
        // This branch takes text and blobs alike; a blob arrives as a string of its bytes.
        default: {
          auto p = reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
          // The length comes from sqlite3_column_bytes, called after sqlite3_column_text, so
          // embedded zero bytes are kept.
          row.cols.emplace_back(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
        }
      }
    }
    rows.push_back(std::move(row));
  }
  // Resetting after SQLITE_DONE releases the statement's read of the database before the rows are
  // returned.
  sqlite3_reset(stmt);
  return rows;
}

std::optional<Row> Db::one(const std::string &sql, const std::vector<Value> &params) {
  // Every row is read and all but the first are dropped, so the SQL itself should limit the
  // result.
  auto rows = query(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

void Db::each(const std::string &sql, const std::vector<Value> &params, const std::function<void(const Cols &)> &f) {
  sqlite3_stmt *stmt = prepare(sql);
  bind_all(db_, stmt, params);
  // One Cols wraps the statement for the whole loop; its values change with each step.
  const Cols cols{stmt};
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      sqlite3_reset(stmt);
      fail(db_, "query failed");
    }
    try {
      f(cols);
    } catch (...) {
      // Resetting before rethrowing ends the statement's read even when the callback fails.
      sqlite3_reset(stmt);
      throw;
    }
  }
  sqlite3_reset(stmt);
}

// Parameters are bound at once, but nothing is read until the first call to next.
Db::Cursor::Cursor(Db &db, const std::string &sql, const std::vector<Value> &params)
    : db_(db), cols_{db.prepare(sql)} {
  bind_all(db_.db_, cols_.stmt, params);
}

// The reset runs even when the rows are abandoned partway, so the cached statement is free for its
// next user.
Db::Cursor::~Cursor() { sqlite3_reset(cols_.stmt); }

const Cols *Db::Cursor::next() {
  // After the last row or an error, done_ makes next return null instead of stepping the finished
  // statement again.
  if (done_) return nullptr;
  const int rc = sqlite3_step(cols_.stmt);
  if (rc == SQLITE_ROW) return &cols_;
  done_ = true;
  // done_ is set before the throw, so later calls return null.
  if (rc != SQLITE_DONE) fail(db_.db_, "query failed");
  return nullptr;
}

int Db::run(const std::string &sql, const std::vector<Value> &params) {
  query(sql, params);
  // sqlite3_changes reports the connection's latest INSERT, UPDATE or DELETE; for any other
  // statement it returns an earlier count.
  return sqlite3_changes(db_);
}

// The members are initialized in declaration order, so the mutex is held before BEGIN runs.
// IMMEDIATE takes the write lock at once, so a busy database fails here rather than at the first
// write.
Tx::Tx(Db &db) : db_(db), lock_(db.mutex()) { db_.exec("BEGIN IMMEDIATE"); }

Tx::~Tx() {
  if (!done_) {
    // Errors are swallowed because this destructor can run while an exception unwinds, and a throw
    // then would terminate the program.
    try {
      db_.exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void Tx::commit() {
  // If COMMIT throws, done_ stays false, so the destructor rolls back and on_commit is never
  // called. touched_ is passed as it is, duplicates included.
  db_.exec("COMMIT");
  done_ = true;
  if (!touched_.empty() && db_.on_commit) db_.on_commit(touched_);
}

void Tx::touch_board(const std::string &board_id) {
  // This runs inside the open transaction, so it sees changes the transaction has already made.
  // UNION removes duplicates only within one call.
  for (const Row &r : db_.query("SELECT user_id FROM boards WHERE id = ?1 UNION SELECT user_id FROM board_members WHERE board_id = ?1",
                                {board_id}))
    touched_.push_back(r.str(0));
}

ReadPool::ReadPool(const std::string &path, int size) {
  // Every connection is opened here. Reading ones cannot create the file, so the writing Db has to
  // open and migrate it first.
  for (int i = 0; i < size; ++i) idle_.push_back(std::make_unique<Db>(path, Db::Mode::read));
}

ReadPool::~ReadPool() = default;

ReadPool::Lease ReadPool::acquire() {
  std::unique_lock lock(mutex_);
  // Waits under the lock until a connection is returned; the most recently returned one is handed
  // out first.
  freed_.wait(lock, [&] { return !idle_.empty(); });
  auto db = std::move(idle_.back());
  idle_.pop_back();
  // Lease can be neither copied nor moved, so it is returned by guaranteed copy elision.
  return Lease(*this, std::move(db));
}

ReadPool::Lease::~Lease() {
  {
    std::lock_guard lock(pool_.mutex_);
    pool_.idle_.push_back(std::move(db_));
  }
  // The waiter is notified after the lock is dropped, so it does not wake only to block on it
  // again.
  pool_.freed_.notify_one();
}

// A plain BEGIN is deferred: in WAL mode the snapshot is fixed at the first read, not at this
// line.
ReadTx::ReadTx(ReadPool &pool) : lease_(pool.acquire()) { db().exec("BEGIN"); }

ReadTx::~ReadTx() {
  try {
    // Committing a read-only transaction only ends the snapshot. The lease member is destroyed
    // after this body runs, so the connection goes back to the pool afterwards.
    db().exec("COMMIT");
  } catch (...) {
  }
}

}  // namespace mq
