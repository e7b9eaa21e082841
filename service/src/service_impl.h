// What the route files share: the service's state, request bodies and their checks, and route registration.
#pragma once

#include <atomic>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "auth_limits.h"
#include "columns.h"
#include "db.h"
#include "http.h"
#include "list_cache.h"
#include "mail.h"
#include "service.h"
#include "util.h"

namespace mq {

using nlohmann::json;

constexpr Millis kMinute = 60 * 1000;
constexpr Millis kDay = 24 * 60 * kMinute;
constexpr Millis kSessionLife = 30 * kDay;
constexpr Millis kInvitationLife = 7 * kDay;

// Bounds on what one account can store: each text fits its use with room to spare, and the counts keep one
// list answer to a size a page can load.
constexpr std::size_t kMaxBoardName = 200;
constexpr std::size_t kMaxNoteName = 1000;
constexpr std::size_t kMaxDescription = 20000;
constexpr std::size_t kMaxAssignee = 200;
constexpr std::size_t kMaxDrawingBytes = 512 * 1024;
constexpr std::size_t kMaxChecklistItems = 200;
constexpr std::size_t kMaxChecklistText = 1000;
constexpr std::size_t kMaxTitle = 120;
constexpr std::size_t kMaxPageBody = 100000;
constexpr std::int64_t kMaxNotesPerBoard = 2000;
constexpr std::int64_t kMaxBoardsPerAccount = 200;
// Bytes of text (UTF-8) in the notes and notebook pages on the boards one account owns, drawings included.
constexpr std::int64_t kMaxAccountBytes = 100 * 1024 * 1024;
constexpr double kMaxRotation = 3;

// Bounds on the other fields the service reads.
constexpr std::size_t kMaxEmailField = 320;  // text taken as an e-mail address before it is checked as one
constexpr std::size_t kMaxCodeField = 16;
constexpr std::size_t kMaxColorField = 64;
constexpr std::size_t kMaxTokenField = 256;
constexpr std::size_t kMaxTimeField = 64;
constexpr std::size_t kMinPassword = 8;
constexpr std::size_t kMaxPasswordBytes = 1024;
constexpr std::int64_t kMaxFocusSeconds = kDay / 1000;
constexpr std::size_t kMaxChecklistId = 64;
// White space a trimmed text may carry beyond its bound before it is trimmed.
constexpr std::size_t kTrimRoom = 64;
// How much of an unknown field's name an error repeats.
constexpr std::size_t kMaxEchoedName = 64;

extern const char *const kMyBoards;

class ListConnections;

struct Service::Impl {
  Config cfg;
  DbClaim claim;  // before the database opens
  Db db;
  ReadPool reads;
  Mailer mail;
  ListCache lists;
  AuthLimits limits;
  // Seals the sign-in codes kept in the database so a pending one can be mailed again; it lives only in this
  // process, so after a restart a request makes a new code.
  std::string code_key;

  explicit Impl(const Config &c);

  Millis now() const { return cfg.clock ? cfg.clock() : now_ms(); }

  std::string bearer(const http::Request &req) const;
  // The signed-in user's id; 401 for a missing, unknown, expired or ended session.
  std::string auth(const http::Request &req);
  // Inside a write transaction.
  std::string new_session(const std::string &user_id);
  json user_by_id(Db &db, const std::string &id);
  // The address a typed one stands for: exactly as typed (in the earlier form) when an account made before
  // today's rule holds it so, whatever the rule makes of it; else in today's form.
  std::string account_email(std::string_view typed);
  // A valid address, or one an account already holds: accounts made before addresses had to be plain ASCII
  // keep signing in and being invited.
  bool usable_email(const std::string &normalized);

  // "owner", "editor", or 404 when the user may not see the board.
  std::string role(Db &db, const std::string &board_id, const std::string &uid);
  void owner_only(const std::string &board_id, const std::string &uid, const char *what);
  double next_board_position(const std::string &uid);
  double next_ticket_position(const std::string &board_id, const std::string &status);
  // The note, when the user may see it.
  Row ticket_for(const std::string &ticket_id, const std::string &uid);
  Row ticket_row(const std::string &id);

  // Checked after a write to a board's notes or pages: past the bound on what its owner's account stores, a
  // write that grew the board from `before` (its stored_bytes before the write) is refused. Inside the write
  // transaction.
  std::int64_t stored_bytes(const std::string &board_id);
  void bytes_bound(const std::string &board_id, std::int64_t before);

  // Board lists are read on connections apart from `reads`, which every other request shares: one being written
  // out to its client holds its connection for as long as that takes.
  std::shared_ptr<ListConnections> list_dbs;
};

// Idle read connections kept for the next board list; more are opened while many lists are out at once.
class ListConnections {
 public:
  explicit ListConnections(std::string path) : path_(std::move(path)) {}
  std::unique_ptr<Db> take();
  void give_back(std::unique_ptr<Db> db);
  // Lists being written out as they are read.
  std::atomic<int> streaming{0};

 private:
  const std::string path_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Db>> idle_;
};

// One account's board list written from one snapshot (the transaction `db` is in), a part at a time.
class ListWriter {
 public:
  ListWriter(Db &db, const std::string &uid, Millis now);
  // Appends at least `bytes` more of the answer, or the rest of it; false once the answer is whole.
  bool next(std::string &out, std::size_t bytes);
  // When a finished note in what was written ages out.
  Millis valid_until() const { return valid_until_; }

 private:
  Db &db_;
  std::vector<Row> boards_;
  std::optional<Millis> keep_;
  Millis cutoff_;
  Millis valid_until_;
  std::size_t board_ = 0;
  std::optional<Db::Cursor> notes_;
  bool started_ = false, first_note_ = true, done_ = false;
};

// A request body that must be one JSON object; its accessors answer 422 with the field's name.
class Body {
 public:
  explicit Body(const std::string &text);
  // Fields outside `allowed` are refused; `ignored` are read-only fields of the same record, dropped silently.
  void only(std::initializer_list<std::string_view> allowed, std::initializer_list<std::string_view> ignored = {}) const;
  bool has(const char *k) const { return j_.contains(k); }
  bool is_null(const char *k) const { return j_.at(k).is_null(); }
  bool has_any(std::initializer_list<const char *> keys) const;
  std::string str(const char *k) const;
  // Text of at most `max` UTF-16 units, as a browser counts them.
  std::string str(const char *k, std::size_t max) const;
  std::optional<std::string> nullable_str(const char *k, std::size_t max) const;
  double num(const char *k) const;
  bool boolean(const char *k) const;
  std::optional<std::string> nullable_color(const char *k) const;
  const json &raw(const char *k) const { return j_.at(k); }

 private:
  json j_;
};

std::string checked_id(const Body &b, const char *k);
std::string checked_status(const Body &b);
std::optional<std::string> checked_checklist(const Body &b);
std::string checked_board_name(const Body &b);
std::string checked_note_name(const Body &b);
double checked_rotation(const Body &b);
std::string checked_password(const Body &b);
// Ids in a path: anything that cannot be one of ours is refused before it reaches a query.
std::string path_id(const http::Request &req, std::size_t i, const char *what);

void send_text(http::Response &res, int status, std::string text);
// An answer kept for later requests too: sent from the same buffer, not a copy of it.
void send_kept(http::Response &res, int status, std::shared_ptr<const std::string> text);
void send_json(http::Response &res, int status, const json &j);
void no_content(http::Response &res);

using Handler = std::function<void(Service::Impl &, const http::Request &, http::Response &)>;

// Registers routes under "/api" and turns HttpError into the error shape.
class Routes {
 public:
  Routes(http::Server &svr, Service::Impl &s) : svr_(svr), s_(s) {}
  void get(const char *p, Handler h) { add("GET", p, std::move(h)); }
  void post(const char *p, Handler h) { add("POST", p, std::move(h)); }
  void patch(const char *p, Handler h) { add("PATCH", p, std::move(h)); }
  void del(const char *p, Handler h) { add("DELETE", p, std::move(h)); }

 private:
  void add(const char *method, const char *path, Handler h);
  http::Server &svr_;
  Service::Impl &s_;
};

void auth_routes(Routes &r);
void board_routes(Routes &r);
void note_routes(Routes &r);
void sharing_routes(Routes &r);
void notebook_routes(Routes &r);
void focus_routes(Routes &r);

}  // namespace mq
