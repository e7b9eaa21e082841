/*
 * Serves a JSON HTTP API for boards of sticky notes: sign-in by an emailed one-time code or a
 * password, bearer sessions, boards, notes, focus sessions, per-board notebook pages and sharing
 * by emailed invitation. Service::install registers every route on an httplib server and wraps
 * each handler, so a thrown HttpError becomes a {"detail": ...} answer and any other exception
 * becomes a logged 500. A typical handler parses its body with Body, resolves the user with
 * Impl::auth, opens a Tx, checks the user's role on the board, runs its SQL, commits and answers.
 * All handlers share one Impl, which holds the config, the database and the mailer. Note lists are
 * written straight to text by put_ticket and put_board; other answers go through nlohmann::json.
 */
#include "api.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "db.h"
#include "mail.h"
#include "util.h"

namespace mq {

using nlohmann::json;

namespace {

// Durations are in milliseconds, the unit of now_ms and of every stored time, so kDay works out to
// 86,400,000.
constexpr Millis kMinute = 60 * 1000;
constexpr Millis kDay = 24 * 60 * kMinute;
// Sessions last 30 days from their last extension; auth slides the expiry forward as the session
// is used.
constexpr Millis kSessionLife = 30 * kDay;
// A sign-in code expires 10 minutes after it is issued, and it allows kCodeTries wrong guesses
// before it is deleted.
constexpr Millis kCodeLife = 10 * kMinute;
constexpr int kCodeTries = 5;
// Code requests are rate-limited per address: at most kCodesPerWindow requests within any rolling
// 10-minute window.
constexpr Millis kCodeWindow = 10 * kMinute;
constexpr int kCodesPerWindow = 5;
// The invitation mail states 7 days, so that text has to change along with this value.
constexpr Millis kInvitationLife = 7 * kDay;
// Counted in UTF-16 units by utf16_length; the error text in checked_password spells out the 8.
constexpr std::size_t kMinPassword = 8;
// Both limits are counted in UTF-16 units, not bytes.
constexpr std::size_t kMaxTitle = 120;
constexpr std::size_t kMaxPageBody = 100000;
// The bracket depth at which nesting_ok refuses a body, before the JSON parser ever sees it.
constexpr int kMaxJsonDepth = 32;

// Applied only when a new board arrives without a colour or with a null one; PATCH can still clear
// either colour to null.
const char *const kDefaultNoteColor = "#fdf07c";
const char *const kDefaultBackground = "#b6884f";

// user_json reads this row by index, so the order matters; the third column is a computed flag, so
// the password hash itself never leaves the database.
const char *const kUserCols =
    "id, email, password_hash IS NOT NULL, marketing_emails_enabled, archive_done_after_days, created_at";
// put_ticket reads columns 0 to 14 by index in exactly this order, and every note query selects
// this list.
const char *const kTicketCols =
    "id, board_id, status, name, description, assignee, color, drawing, checklist, focus_count, position, rotation, "
    "created_at, updated_at, done_at";
// page_json reads these seven columns by position.
const char *const kPageCols = "id, board_id, title, body, position, created_at, updated_at";

// The boards a user reaches: owned ones and those joined by invitation. ?1 is the user.
const char *const kMyBoards = "SELECT id FROM boards WHERE user_id = ?1 UNION SELECT board_id FROM board_members WHERE user_id = ?1";

// Compact output with no indentation; invalid UTF-8 in a string is replaced with U+FFFD rather
// than making dump throw.
std::string dump(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Maps a kUserCols row; a null archive setting stays JSON null, and created_at goes out as ISO
// text through iso_time.
json user_json(const Row &r) {
  return {{"id", r.str(0)},
          {"email", r.str(1)},
          {"has_password", r.i64(2) != 0},
          {"marketing_emails_enabled", r.i64(3) != 0},
          {"archive_done_after_days", r.null(4) ? json(nullptr) : json(r.i64(4))},
          {"created_at", iso_time(r.i64(5))}};
}

// Notes are the bulk of every list answer, so they are written straight to text rather than through a DOM.
void put_str(std::string &o, std::string_view v) {
  // Escapes only what JSON requires. Bytes from 0x80 up are copied unchanged, so multi-byte UTF-8
  // passes through as it is stored.
  o += '"';
  for (char c : v) {
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          o += buf;
        } else {
          o += c;
        }
    }
  }
  o += '"';
}

// std::to_chars writes the shortest text that reads back as the same double, so 2.0 becomes "2"
// and 1.5 becomes "1.5".
void put_num(std::string &o, double d) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  o.append(buf, ec == std::errc() ? end : buf);
}

// A SQL NULL becomes JSON null; any other value is written as an escaped string.
void put_opt_str(std::string &o, const Row &r, std::size_t i) {
  if (r.null(i)) o += "null";
  else put_str(o, r.str(i));
}

// iso_time's text is written between quotes as it is, with no escaping.
void put_time(std::string &o, std::int64_t ms) {
  o += '"';
  o += iso_time(ms);
  o += '"';
}

// Writes one note object with its fields in kTicketCols order, using the column indices listed
// there; renaming a field here changes the API.
void put_ticket(std::string &o, const Row &r) {
  o += "{\"id\":";
  put_str(o, r.str(0));
  o += ",\"board_id\":";
  put_str(o, r.str(1));
  o += ",\"status\":";
  put_str(o, r.str(2));
  o += ",\"name\":";
  put_str(o, r.str(3));
  o += ",\"description\":";
  put_opt_str(o, r, 4);
  o += ",\"assignee\":";
  put_opt_str(o, r, 5);
  o += ",\"color\":";
  put_opt_str(o, r, 6);
  o += ",\"drawing\":";
  put_opt_str(o, r, 7);
  o += ",\"checklist\":";
  o += r.null(8) ? std::string("null") : r.str(8);  // stored as the JSON text the service wrote itself
  o += ",\"focus_count\":";
  // focus_count is an integer column, so it is written as plain decimal digits.
  o += std::to_string(r.i64(9));
  o += ",\"position\":";
  put_num(o, r.f64(10));
  o += ",\"rotation\":";
  put_num(o, r.f64(11));
  o += ",\"created_at\":";
  put_time(o, r.i64(12));
  o += ",\"updated_at\":";
  put_time(o, r.i64(13));
  o += ",\"done_at\":";
  // done_at is null unless the note is, or was created as, done.
  if (r.null(14)) o += "null";
  else put_time(o, r.i64(14));
  o += '}';
}

// Used for the single-note answers of note creation and note updates.
std::string ticket_text(const Row &r) {
  std::string o;
  put_ticket(o, r);
  return o;
}

// Board columns: id, user_id, name, color, background_color, position, created_at; `tickets` is the notes' JSON.
void put_board(std::string &o, const Row &b, std::string_view tickets) {
  o += "{\"id\":";
  put_str(o, b.str(0));
  o += ",\"user_id\":";
  put_str(o, b.str(1));
  o += ",\"name\":";
  put_str(o, b.str(2));
  o += ",\"color\":";
  put_opt_str(o, b, 3);
  o += ",\"background_color\":";
  put_opt_str(o, b, 4);
  o += ",\"position\":";
  put_num(o, b.f64(5));
  o += ",\"created_at\":";
  put_time(o, b.i64(6));
  // `tickets` is already a comma-joined list of note objects, so an empty string yields
  // "tickets":[].
  o += ",\"tickets\":[";
  o += tickets;
  o += "]}";
}

// Reads a kPageCols row; positions and times come out the same way as in note answers.
json page_json(const Row &r) {
  return {{"id", r.str(0)},       {"board_id", r.str(1)},
          {"title", r.str(2)},    {"body", r.str(3)},
          {"position", r.f64(4)}, {"created_at", iso_time(r.i64(5))},
          {"updated_at", iso_time(r.i64(6))}};
}

// Deeply nested input would exhaust the parser's stack; nothing the page sends nests beyond a few levels.
bool nesting_ok(const std::string &text) {
  // Counts brackets outside string literals and tracks backslash escapes, so an escaped quote such
  // as \" does not end a string and brackets inside text are ignored. Closing brackets are not
  // checked; unbalanced text is left for the parser to refuse.
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // For example, 33 opening brackets in a row fail at the 33rd, whether they are arrays,
      // objects or a mix.
      if (++depth > kMaxJsonDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// A request body that must be one JSON object; its accessors answer 422 with the field's name.
class Body {
 public:
  // The depth check runs first so deep input never reaches the recursive parser. Parsing with
  // exceptions disabled yields a discarded value on any syntax error, which becomes a 400 here.
  explicit Body(const std::string &text) {
    if (!nesting_ok(text)) throw HttpError(400, "malformed json");
    j_ = json::parse(text, nullptr, false);
    if (j_.is_discarded()) throw HttpError(400, "malformed json");
    if (!j_.is_object()) throw HttpError(400, "the body must be a json object");
  }

  // Fields outside `allowed` are refused; `ignored` are read-only fields of the same record, dropped silently.
  void only(std::initializer_list<std::string_view> allowed, std::initializer_list<std::string_view> ignored = {}) const {
    // Keys are compared exactly and case-sensitively; the first key found in neither list ends the
    // request.
    for (auto it = j_.begin(); it != j_.end(); ++it) {
      const std::string &k = it.key();
      if (std::find(allowed.begin(), allowed.end(), k) != allowed.end()) continue;
      if (std::find(ignored.begin(), ignored.end(), k) != ignored.end()) continue;
      // The key comes from the client, so it is cut to 64 bytes before it goes into the error
      // text.
      throw HttpError(422, "unknown field: " + k.substr(0, 64));
    }
  }

  // True for a key that is present with a null value as well.
  bool has(const char *k) const { return j_.contains(k); }
  // Callers check has() first: json::at throws for a missing key, and that exception would turn
  // into a 500 rather than a 422.
  bool is_null(const char *k) const { return j_.at(k).is_null(); }
  bool has_any(std::initializer_list<const char *> keys) const {
    return std::any_of(keys.begin(), keys.end(), [&](const char *k) { return has(k); });
  }

  // A missing key and a wrong type both answer 422, with the field's name in the message.
  std::string str(const char *k) const {
    if (!has(k)) throw HttpError(422, std::string(k) + " is required");
    const json &v = j_.at(k);
    if (!v.is_string()) throw HttpError(422, std::string(k) + " must be text");
    return v.get<std::string>();
  }
  // An absent key and an explicit null both give nullopt, so PATCH handlers call has() first when
  // they need to tell "leave alone" from "clear".
  std::optional<std::string> nullable_str(const char *k) const {
    if (!has(k) || j_.at(k).is_null()) return std::nullopt;
    return str(k);
  }
  // JSON integers and fractions are both accepted as double. Non-finite values are refused too, so
  // no stored position or rotation can print as inf or nan.
  double num(const char *k) const {
    if (!has(k)) throw HttpError(422, std::string(k) + " is required");
    const json &v = j_.at(k);
    if (!v.is_number()) throw HttpError(422, std::string(k) + " must be a number");
    double d = v.get<double>();
    if (!std::isfinite(d)) throw HttpError(422, std::string(k) + " must be a number");
    return d;
  }
  bool boolean(const char *k) const {
    if (!has(k)) throw HttpError(422, std::string(k) + " is required");
    const json &v = j_.at(k);
    if (!v.is_boolean()) throw HttpError(422, std::string(k) + " must be true or false");
    return v.get<bool>();
  }
  // Validated with is_color and stored lower-cased, so a value such as "#A1B2C3" that is_color
  // accepts is saved as "#a1b2c3".
  std::optional<std::string> nullable_color(const char *k) const {
    auto v = nullable_str(k);
    if (v && !is_color(*v)) throw HttpError(422, std::string(k) + " must be a colour like #a1b2c3");
    if (v) return lower_ascii(*v);
    return std::nullopt;
  }
  // Unchecked access for fields that need type checks Body doesn't offer; same has() precondition
  // as is_null.
  const json &raw(const char *k) const { return j_.at(k); }

 private:
  // Always a JSON object once the constructor returns.
  json j_;
};

// Ids of new boards and notes are chosen by the client and must pass is_uuid before any query uses
// them.
std::string checked_id(const Body &b, const char *k) {
  std::string id = b.str(k);
  if (!is_uuid(id)) throw HttpError(422, std::string(k) + " must be a uuid");
  return id;
}

// The four columns of a board; any other value, including a difference in case, answers 422.
std::string checked_status(const Body &b) {
  std::string s = b.str("status");
  if (s != "todo" && s != "doing" && s != "done" && s != "bin")
    throw HttpError(422, "status must be one of todo, doing, done, bin");
  return s;
}

// Null, or a list of {id, text, done}; stored re-serialised so nothing else rides along.
std::optional<std::string> checked_checklist(const Body &b) {
  // Both an absent and a null checklist give nullopt, which is stored as SQL NULL.
  if (!b.has("checklist") || b.is_null("checklist")) return std::nullopt;
  const json &v = b.raw("checklist");
  if (!v.is_array()) throw HttpError(422, "checklist must be a list or null");
  json out = json::array();
  for (const json &item : v) {
    // Each item must have exactly these three keys with these types;
    // {"id":"a","text":"b","done":false} passes, while the same object with a fourth key is
    // refused.
    if (!item.is_object() || item.size() != 3 || !item.contains("id") || !item["id"].is_string() ||
        !item.contains("text") || !item["text"].is_string() || !item.contains("done") || !item["done"].is_boolean())
      throw HttpError(422, "checklist items must be {id, text, done}");
    // Rebuilding each item fixes the key order and drops nothing but what was already checked.
    out.push_back({{"id", item["id"]}, {"text", item["text"]}, {"done", item["done"]}});
  }
  // put_ticket splices this text into answers unescaped, so it has to be complete JSON; dump with
  // replacement keeps it valid even for bad UTF-8.
  return dump(out);
}

// Used for board names: surrounding whitespace is trimmed, and a name of only spaces answers 422.
std::string checked_name(const Body &b) {
  std::string name = trim(b.str("name"));
  if (name.empty()) throw HttpError(422, "name must not be blank");
  return name;
}

// The lower bound is in UTF-16 units and the upper bound in bytes; for example, four characters
// outside the Basic Multilingual Plane count as 8 units and pass.
std::string checked_password(const Body &b) {
  std::string pw = b.str("password");
  if (utf16_length(pw) < kMinPassword) throw HttpError(422, "password must be at least 8 characters");
  if (pw.size() > 1024) throw HttpError(422, "password is too long");
  return pw;
}

// Board names go into a mail body: no control characters, bounded length, cut on a character boundary.
std::string mail_text(const std::string &s, std::size_t max_bytes) {
  std::string out;
  // Control characters and DEL each become a space, so for example a tab or newline in a board
  // name cannot break the mail layout.
  for (unsigned char c : s) out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
  if (out.size() > max_bytes) {
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
    out.resize(cut);
    // The ellipsis is added after the cut, so the result can run up to three bytes past max_bytes.
    out += "…";
  }
  return out;
}

// Adds invite=<token> to the app URL's query while keeping any fragment last; for example "app#/b"
// becomes "app?invite=T#/b", and "app?x=1" becomes "app?x=1&invite=T".
std::string invite_link(const std::string &app_url, const std::string &token) {
  std::string base = app_url, fragment;
  if (auto hash = base.find('#'); hash != std::string::npos) {
    fragment = base.substr(hash);
    base.resize(hash);
  }
  char sep = base.find('?') == std::string::npos ? '?' : '&';
  // A base that already ends in ? or & needs no extra separator; '\0' marks that case.
  if (!base.empty() && (base.back() == '?' || base.back() == '&')) sep = '\0';
  std::string link = base;
  if (sep) link += sep;
  return link + "invite=" + token + fragment;
}

}  // namespace

// Origins are matched as whole strings by the pre-routing handler, so each entry spells its
// scheme, host and port exactly.
std::vector<std::string> default_origins() {
  return {"marblequill://localhost", "http://127.0.0.1:5175", "http://localhost:5175", "http://127.0.0.1:4173",
          "http://localhost:4173"};
}

// State shared by every handler, which reaches it by reference through wrap. Its helpers run
// single queries; handlers open a Tx around them when several reads and writes have to agree.
struct Service::Impl {
  Config cfg;
  Db db;
  Mailer mail;

  // Config is copied in; the mailer is built with the configured mail directory and a fixed
  // sender.
  explicit Impl(const Config &c) : cfg(c), db(c.db_path), mail(c.mail_dir, "Marblequill <no-reply@marblequill.localhost>") {}

  // ---- sessions ----

  std::string bearer(const httplib::Request &req) {
    // The scheme word is matched case-insensitively and the rest is trimmed, so "bearer abc "
    // yields "abc". A missing header, another scheme or an empty token gives an empty string,
    // which auth answers with 401.
    const std::string h = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    if (h.size() <= prefix.size() || lower_ascii(h.substr(0, prefix.size())) != "bearer ") return {};
    return trim(h.substr(prefix.size()));
  }

  // The signed-in user's id; 401 for a missing, unknown, expired or ended session.
  std::string auth(const httplib::Request &req) {
    const std::string token = bearer(req);
    if (token.empty()) throw HttpError(401, "not signed in");
    // Only a hash of each token is stored, so the lookup goes by hash_hex of the presented token.
    const std::string h = hash_hex(token);
    const Millis now = now_ms();
    Tx tx(db);
    auto row = db.one("SELECT user_id, expires_at FROM sessions WHERE token_hash = ?1", {h});
    // A session at or past its expiry is deleted and the delete committed before the 401 is
    // thrown.
    if (!row || row->i64(1) <= now) {
      if (row) db.run("DELETE FROM sessions WHERE token_hash = ?1", {h});
      tx.commit();
      throw HttpError(401, "session expired");
    }
    // Sliding expiry, written at most about once a day per session.
    if (row->i64(1) - now < kSessionLife - kDay) db.run("UPDATE sessions SET expires_at = ?2 WHERE token_hash = ?1", {h, now + kSessionLife});
    tx.commit();
    return row->str(0);
  }

  // The plain token is returned once to the client and only its hash is kept. Each new session
  // also clears every user's expired sessions. Callers hold a Tx around it.
  std::string new_session(const std::string &user_id) {
    const std::string token = random_token(32);
    const Millis now = now_ms();
    db.run("DELETE FROM sessions WHERE expires_at <= ?1", {now});
    db.run("INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES (?1, ?2, ?3, ?4)",
           {hash_hex(token), user_id, now, now + kSessionLife});
    return token;
  }

  json user_by_id(const std::string &id) {
    // A session whose user row is gone answers like an ended session rather than 404.
    auto row = db.one(std::string("SELECT ") + kUserCols + " FROM users WHERE id = ?1", {id});
    if (!row) throw HttpError(401, "session expired");
    return user_json(*row);
  }

  // ---- boards ----

  // "owner", "editor", or 404 when the user may not see the board.
  std::string role(const std::string &board_id, const std::string &uid) {
    // Returns 'owner' when the board's user_id matches; otherwise the member's role, or NULL when
    // there is no membership. No row and a NULL role both answer 404, so a non-member cannot tell
    // a foreign board from a missing one.
    auto row = db.one(
        "SELECT CASE WHEN b.user_id = ?2 THEN 'owner' ELSE (SELECT role FROM board_members m WHERE m.board_id = b.id AND "
        "m.user_id = ?2) END FROM boards b WHERE b.id = ?1",
        {board_id, uid});
    if (!row || row->null(0)) throw HttpError(404, "board not found");
    return row->str(0);
  }

  void owner_only(const std::string &board_id, const std::string &uid, const char *what) {
    // A non-member gets 404 from role before the 403 could apply.
    if (role(board_id, uid) != "owner") throw HttpError(403, std::string("only the board's owner can ") + what);
  }

  double next_board_position(const std::string &uid) {
    // The user's tabs mix owned boards with joined ones, so the maximum spans both tables; for
    // positions 1 and 2 owned plus a membership at 5, the next is 6, and with none it is 1.
    auto row = db.one(
        "SELECT MAX(p) FROM (SELECT position AS p FROM boards WHERE user_id = ?1 UNION ALL SELECT position FROM "
        "board_members WHERE user_id = ?1)",
        {uid});
    return (row && !row->null(0) ? row->f64(0) : 0) + 1;
  }

  double next_ticket_position(const std::string &board_id, const std::string &status) {
    auto row = db.one("SELECT MAX(position) FROM tickets WHERE board_id = ?1 AND status = ?2", {board_id, status});
    // Appends after the last note of that column. The floor at zero keeps new notes at 1 or above:
    // a largest position of -3 gives 1, 4.5 gives 5.5, and an empty column gives 1.
    return std::max(row && !row->null(0) ? row->f64(0) : 0.0, 0.0) + 1;
  }

  // The note and its board, when the user may see it.
  Row ticket_for(const std::string &ticket_id, const std::string &uid) {
    // kMyBoards binds ?1 to the user, so the note id goes in ?2; notes on boards the user cannot
    // reach answer 404 just like missing ones.
    auto row = db.one(std::string("SELECT ") + kTicketCols + " FROM tickets WHERE id = ?2 AND board_id IN (" + kMyBoards +
                          ")",
                      {uid, ticket_id});
    if (!row) throw HttpError(404, "note not found");
    return *row;
  }

  Row ticket_row(const std::string &id) {
    // Dereferences without a check; callers use it only for a note they inserted or updated in the
    // same transaction.
    return *db.one(std::string("SELECT ") + kTicketCols + " FROM tickets WHERE id = ?1", {id});
  }
};

namespace {

using Handler = std::function<void(Service::Impl &, const httplib::Request &, httplib::Response &)>;

// `text` must already be JSON; it is sent as it is.
void send_text(httplib::Response &res, int status, const std::string &text) {
  res.status = status;
  // With the charset parameter the HTTP layer leaves answers uncompressed: its Brotli runs at the slowest
  // setting, which costs far more than the bytes it saves on a local link.
  res.set_content(text, "application/json; charset=utf-8");
}

void send_json(httplib::Response &res, int status, const json &j) {
  res.status = status;
  // With the charset parameter the HTTP layer leaves answers uncompressed: its Brotli runs at the slowest
  // setting, which costs far more than the bytes it saves on a local link.
  res.set_content(dump(j), "application/json; charset=utf-8");
}

// 204 answers carry no body.
void no_content(httplib::Response &res) {
  res.status = 204;
  res.body.clear();
}

// Every error answer has the shape {"detail": "..."}.
void send_error(httplib::Response &res, int status, const std::string &detail) { send_json(res, status, {{"detail", detail}}); }

// Ids in a path: anything that cannot be one of ours is refused before it reaches a query.
std::string path_id(const httplib::Request &req, std::size_t i, const char *what) {
  // matches[i] is the route regex's i-th capture group, counted from 1.
  std::string id = req.matches[i];
  if (!is_uuid(id)) throw HttpError(400, std::string("invalid ") + what + " id");
  return id;
}

}  // namespace

// Impl gets its own copy of the stored config.
Service::Service(Config cfg) : cfg_(std::move(cfg)), impl_(std::make_unique<Impl>(cfg_)) {}
Service::~Service() = default;

// The handlers capture the Impl by reference, so this Service has to outlive the server's use of
// them.
void Service::install(httplib::Server &svr) {
  Impl &s = *impl_;
  // The origin list is copied into the pre-routing lambda by value, so it does not depend on cfg_
  // afterwards.
  const std::vector<std::string> origins = cfg_.origins;

  // httplib refuses larger bodies itself with 413, which reaches the error handler below.
  svr.set_payload_max_length(cfg_.max_body);

  // CORS for the page's origins; preflights are answered here, before routing.
  svr.set_pre_routing_handler([origins](const httplib::Request &req, httplib::Response &res) {
    const std::string origin = req.get_header_value("Origin");
    // Exact string match: an Origin with a trailing slash or a different port gets no CORS
    // headers.
    const bool allowed = !origin.empty() && std::find(origins.begin(), origins.end(), origin) != origins.end();
    if (allowed) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS");
      res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
      res.set_header("Access-Control-Max-Age", "600");
    }
    // Any request carrying an Origin gets Vary: Origin, because whether the allow headers appear
    // depends on it.
    if (!origin.empty()) res.set_header("Vary", "Origin");
    // Every OPTIONS request is answered 204 here, whatever its origin; a disallowed origin simply
    // gets no allow headers.
    if (req.method == "OPTIONS") {
      res.status = 204;
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Failures raised by the HTTP layer itself (no route, oversized body) get the same error shape.
  svr.set_error_handler([](const httplib::Request &, httplib::Response &res) {
    // Handlers that failed have already written a {"detail"} body through send_error; only
    // failures with an empty body get one here.
    if (!res.body.empty()) return;
    const char *detail = res.status == 404   ? "not found"
                         : res.status == 413 ? "request body too large"
                         : res.status == 400 ? "bad request"
                                             : "request failed";
    send_error(res, res.status, detail);
  });

  // HttpError keeps its status and message; any other exception is logged to stderr with method
  // and path and answered as a generic 500, so its text does not reach the client.
  auto wrap = [&s](Handler h) {
    return [&s, h](const httplib::Request &req, httplib::Response &res) {
      try {
        h(s, req, res);
      } catch (const HttpError &e) {
        send_error(res, e.status, e.what());
      } catch (const std::exception &e) {
        std::cerr << "marblequill-service: " << req.method << " " << req.path << ": " << e.what() << "\n";
        send_error(res, 500, "internal error");
      }
    };
  };
  // Shorthands that register a wrapped handler under one method and path pattern.
  auto get = [&](const char *p, Handler h) { svr.Get(p, wrap(std::move(h))); };
  auto post = [&](const char *p, Handler h) { svr.Post(p, wrap(std::move(h))); };
  auto patch = [&](const char *p, Handler h) { svr.Patch(p, wrap(std::move(h))); };
  auto del = [&](const char *p, Handler h) { svr.Delete(p, wrap(std::move(h))); };

  // ---------------- sign-in ----------------

  post("/api/auth/request-code", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    // Issues a fresh six-way-checked code for an address: validate the address, apply the rate
    // limit, store the salted code hash and mail the plain code.
    Body b(req.body);
    b.only({"email"});
    const std::string email = normalize_email(b.str("email"));
    if (!is_valid_email(email)) throw HttpError(422, "enter a valid email address");
    const Millis now = now_ms();
    const std::string code = random_code();
    const std::string salt = random_hex(16);
    Tx tx(s.db);
    // Rows at least 10 minutes old drop out first, so the count covers only the current window:
    // five requests at minutes 0 to 4 make a sixth at minute 6 fail, while one at minute 10
    // passes.
    s.db.run("DELETE FROM code_requests WHERE requested_at <= ?1", {now - kCodeWindow});
    auto count = s.db.one("SELECT COUNT(*) FROM code_requests WHERE email = ?1", {email});
    // Thrown before anything is written, so a refused request is not counted.
    if (count && count->i64(0) >= kCodesPerWindow) throw HttpError(429, "too many codes requested — try again later");
    s.db.run("INSERT INTO code_requests (email, requested_at) VALUES (?1, ?2)", {email, now});
    // A new code replaces any earlier one for the address.
    s.db.run(
        "INSERT INTO sign_in_codes (email, salt, code_hash, tries_left, expires_at) VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(email) DO UPDATE SET salt = excluded.salt, code_hash = excluded.code_hash, "
        "tries_left = excluded.tries_left, expires_at = excluded.expires_at",
        {email, salt, hash_hex(code, salt), static_cast<std::int64_t>(kCodeTries), now + kCodeLife});
    // The mail goes out inside the transaction, before commit; an exception from send skips the
    // commit and answers 500.
    s.mail.send(email, "Your Marblequill sign-in code",
                "Your sign-in code is " + code +
                    "\n\nIt works once, within the next 10 minutes.\nIf you didn't ask for it, you can ignore this e-mail.\n");
    tx.commit();
    no_content(res);
  });

  post("/api/auth/verify", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    // Exchanges a code for a session, creating the account on first use and optionally setting a
    // first password.
    Body b(req.body);
    b.only({"email", "code", "landing_background_on_register", "password"});
    const std::string email = normalize_email(b.str("email"));
    const std::string code = b.str("code");
    b.nullable_str("landing_background_on_register");  // type-checked; the page makes the first board itself
    std::optional<std::string> password_hash;
    // The password is checked and hashed before the code is looked at, so an invalid password
    // answers 422 without using up a try.
    if (b.has("password") && !b.is_null("password")) password_hash = hash_password(checked_password(b));
    const Millis now = now_ms();

    Tx tx(s.db);
    auto row = s.db.one("SELECT salt, code_hash, tries_left, expires_at FROM sign_in_codes WHERE email = ?1", {email});
    // Missing, expired and wrong codes all give the same 401 text.
    if (!row) throw HttpError(401, "invalid or expired code");
    if (row->i64(3) <= now) {
      s.db.run("DELETE FROM sign_in_codes WHERE email = ?1", {email});
      tx.commit();
      throw HttpError(401, "invalid or expired code");
    }
    // The sent code is hashed with the stored salt and compared in constant time.
    if (!equal_constant_time(hash_hex(code, row->str(0)), row->str(1))) {
      // Each wrong try uses one up; the last one burns the code.
      if (row->i64(2) <= 1) s.db.run("DELETE FROM sign_in_codes WHERE email = ?1", {email});
      else s.db.run("UPDATE sign_in_codes SET tries_left = tries_left - 1 WHERE email = ?1", {email});
      tx.commit();
      throw HttpError(401, "invalid or expired code");
    }
    // A correct code is deleted at once, so it works only once.
    s.db.run("DELETE FROM sign_in_codes WHERE email = ?1", {email});
    auto user = s.db.one("SELECT id, password_hash IS NOT NULL FROM users WHERE email = ?1", {email});
    std::string uid;
    if (user) {
      uid = user->str(0);
      // A password sent along only sets a first one: replacing one goes through set-password.
      if (password_hash && user->i64(1) == 0)
        s.db.run("UPDATE users SET password_hash = ?2 WHERE id = ?1", {uid, *password_hash});
    } else {
      // An unknown address becomes a new account here, under the normalised email.
      uid = random_uuid();
      s.db.run("INSERT INTO users (id, email, password_hash, created_at) VALUES (?1, ?2, ?3, ?4)",
               {uid, email, password_hash ? Value(*password_hash) : Value(nullptr), now});
    }
    const std::string token = s.new_session(uid);
    // Read inside the same transaction, so a just-created user is already visible.
    json answer = {{"token", token}, {"user", s.user_by_id(uid)}};
    tx.commit();
    send_json(res, 200, answer);
  });

  post("/api/auth/login", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    // Signs in by email and password; accounts created by code alone have no password hash and
    // always fail here.
    Body b(req.body);
    b.only({"email", "password"});
    const std::string email = normalize_email(b.str("email"));
    const std::string password = b.str("password");
    std::optional<Row> user;
    {
      // This transaction only reads; verify_password then runs with no transaction open.
      Tx tx(s.db);
      user = s.db.one("SELECT id, password_hash FROM users WHERE email = ?1", {email});
      tx.commit();
    }
    // One answer for an unknown address, an account without a password and a wrong password.
    if (!user || user->null(1) || !verify_password(user->str(1), password)) throw HttpError(401, "wrong email or password");
    Tx tx(s.db);
    const std::string token = s.new_session(user->str(0));
    json answer = {{"token", token}, {"user", s.user_by_id(user->str(0))}};
    tx.commit();
    send_json(res, 200, answer);
  });

  post("/api/auth/set-password", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    // Replaces the current password, if any; being signed in is the only proof asked for.
    const std::string uid = s.auth(req);
    Body b(req.body);
    b.only({"password"});
    const std::string hash = hash_password(checked_password(b));
    Tx tx(s.db);
    s.db.run("UPDATE users SET password_hash = ?2 WHERE id = ?1", {uid, hash});
    json user = s.user_by_id(uid);
    tx.commit();
    send_json(res, 200, user);
  });

  patch("/api/auth/email-preferences", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    const std::string uid = s.auth(req);
    Body b(req.body);
    // Stored as 0 or 1 in an integer column.
    b.only({"marketing_emails_enabled"});
    const bool enabled = b.boolean("marketing_emails_enabled");
    Tx tx(s.db);
    s.db.run("UPDATE users SET marketing_emails_enabled = ?2 WHERE id = ?1", {uid, static_cast<std::int64_t>(enabled)});
    json user = s.user_by_id(uid);
    tx.commit();
    send_json(res, 200, user);
  });

  patch("/api/auth/archive-preferences", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    const std::string uid = s.auth(req);
    Body b(req.body);
    b.only({"archive_done_after_days"});
    // The field is required even though null is a valid value: null turns archiving off.
    if (!b.has("archive_done_after_days")) throw HttpError(422, "archive_done_after_days is required");
    const json &v = b.raw("archive_done_after_days");
    Value days = nullptr;
    if (!v.is_null()) {
      // Only the integers 1, 7 and 30 pass; 7.0 parses as a floating-point number and is refused
      // like 14.
      if (!v.is_number_integer() || (v.get<std::int64_t>() != 1 && v.get<std::int64_t>() != 7 && v.get<std::int64_t>() != 30))
        throw HttpError(422, "archive_done_after_days must be null, 1, 7 or 30");
      days = v.get<std::int64_t>();
    }
    Tx tx(s.db);
    s.db.run("UPDATE users SET archive_done_after_days = ?2 WHERE id = ?1", {uid, days});
    json user = s.user_by_id(uid);
    tx.commit();
    send_json(res, 200, user);
  });

  post("/api/auth/logout", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    // auth runs first so an invalid token answers 401; only the presented session is deleted, not
    // the user's other sessions.
    s.auth(req);
    Tx tx(s.db);
    s.db.run("DELETE FROM sessions WHERE token_hash = ?1", {hash_hex(s.bearer(req))});
    tx.commit();
    no_content(res);
  });

  get("/api/auth/me", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    const std::string uid = s.auth(req);
    Tx tx(s.db);
    json user = s.user_by_id(uid);
    tx.commit();
    send_json(res, 200, user);
  });

  // ---------------- boards ----------------

  get("/api/boards", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    // Lists every board the user reaches with its visible notes, in one response.
    const std::string uid = s.auth(req);
    Tx tx(s.db);
    auto user = s.db.one("SELECT archive_done_after_days FROM users WHERE id = ?1", {uid});
    // "done" notes finished longer ago than the threshold stay off the board; history still has them.
    const Millis cutoff = user && !user->null(0) ? now_ms() - user->i64(0) * kDay : std::numeric_limits<Millis>::min();
    // An owner sorts by the board's position, an editor by their membership's position; created_at
    // and id break ties so the order is stable.
    auto boards = s.db.query(
        "SELECT b.id, b.user_id, b.name, b.color, b.background_color, CASE WHEN b.user_id = ?1 THEN b.position ELSE "
        "m.position END AS pos, b.created_at FROM boards b LEFT JOIN board_members m ON m.board_id = b.id AND m.user_id = ?1 "
        "WHERE b.user_id = ?1 OR m.user_id IS NOT NULL ORDER BY pos, b.created_at, b.id",
        {uid});
    // One query fetches the notes of all reachable boards, already in position order, so each
    // board's list needs no further sorting.
    auto tickets = s.db.query(std::string("SELECT ") + kTicketCols + " FROM tickets WHERE board_id IN (" + kMyBoards +
                                  ") AND NOT (status = 'done' AND done_at IS NOT NULL AND done_at < ?2) "
                                  "ORDER BY position, created_at, id",
                              {uid, cutoff});
    tx.commit();
    // Notes are grouped into one comma-joined string per board by board id, then each board is
    // written with its string.
    std::unordered_map<std::string, std::size_t> index;
    std::vector<std::string> notes(boards.size());
    for (std::size_t i = 0; i < boards.size(); ++i) index.emplace(boards[i].str(0), i);
    for (const Row &t : tickets) {
      auto it = index.find(t.str(1));
      // A note whose board is not in the list is skipped.
      if (it == index.end()) continue;
      std::string &o = notes[it->second];
      if (!o.empty()) o += ',';
      put_ticket(o, t);
    }
    std::string out = "[";
    for (std::size_t i = 0; i < boards.size(); ++i) {
      if (i) out += ',';
      put_board(out, boards[i], notes[i]);
    }
    out += ']';
    send_text(res, 200, out);
  });

  post("/api/boards", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    // Creates a board with a client-chosen id; the read-only fields of a board answer are accepted
    // and ignored so a client can send a whole board object.
    const std::string uid = s.auth(req);
    Body b(req.body);
    b.only({"id", "name", "color", "background_color", "position"}, {"user_id", "created_at", "tickets"});
    const std::string id = checked_id(b, "id");
    const std::string name = checked_name(b);
    const std::string color = b.nullable_color("color").value_or(kDefaultNoteColor);
    const std::string background = b.nullable_color("background_color").value_or(kDefaultBackground);
    std::optional<double> position;
    if (b.has("position") && !b.is_null("position")) position = b.num("position");
    Tx tx(s.db);
    // The duplicate check runs inside the transaction, and an existing id answers 409 whoever owns
    // that board.
    if (s.db.one("SELECT 1 FROM boards WHERE id = ?1", {id})) throw HttpError(409, "a board with this id already exists");
    const double pos = position.value_or(s.next_board_position(uid));
    const Millis now = now_ms();
    s.db.run(
        "INSERT INTO boards (id, user_id, name, color, background_color, position, created_at) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6, ?7)",
        {id, uid, name, color, background, pos, now});
    auto row = s.db.one("SELECT id, user_id, name, color, background_color, position, created_at FROM boards WHERE id = ?1", {id});
    tx.commit();
    std::string out;
    // A new board has no notes, so it goes out with an empty tickets list.
    put_board(out, *row, "");
    send_text(res, 201, out);
  });

  patch(R"(/api/boards/([^/]+))", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    // Updates some of a board's fields; owners may change anything, editors only their own tab
    // position.
    const std::string uid = s.auth(req);
    const std::string id = path_id(req, 1, "board");
    Body b(req.body);
    b.only({"name", "color", "background_color", "position"});
    if (!b.has_any({"name", "color", "background_color", "position"})) throw HttpError(422, "nothing to change");
    std::optional<std::string> name;
    if (b.has("name")) name = checked_name(b);
    // Outer optional means the field was sent; inner optional separates null from a colour, so
    // {"color": null} clears the colour while leaving it out changes nothing.
    std::optional<std::optional<std::string>> color, background;
    if (b.has("color")) color = b.nullable_color("color");
    if (b.has("background_color")) background = b.nullable_color("background_color");
    std::optional<double> position;
    if (b.has("position")) position = b.num("position");
    auto val = [](const std::optional<std::string> &v) { return v ? Value(*v) : Value(nullptr); };

    Tx tx(s.db);
    const std::string r = s.role(id, uid);
    // An editor sending any field but position is refused as a whole, before any update runs.
    if (r != "owner" && (name || color || background)) throw HttpError(403, "only the board's owner can change it");
    if (name) s.db.run("UPDATE boards SET name = ?2 WHERE id = ?1", {id, *name});
    if (color) s.db.run("UPDATE boards SET color = ?2 WHERE id = ?1", {id, val(*color)});
    if (background) s.db.run("UPDATE boards SET background_color = ?2 WHERE id = ?1", {id, val(*background)});
    // Each member orders their own tabs: an editor's position is kept on the membership.
    if (position && r == "owner") s.db.run("UPDATE boards SET position = ?2 WHERE id = ?1", {id, *position});
    if (position && r != "owner")
      s.db.run("UPDATE board_members SET position = ?3 WHERE board_id = ?1 AND user_id = ?2", {id, uid, *position});
    tx.commit();
    no_content(res);
  });

  del(R"(/api/boards/([^/]+))", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    // Only the owner may delete a board; editors get 403 and non-members 404.
    const std::string uid = s.auth(req);
    const std::string id = path_id(req, 1, "board");
    Tx tx(s.db);
    s.owner_only(id, uid, "delete it");
    s.db.run("DELETE FROM boards WHERE id = ?1", {id});
    tx.commit();
    no_content(res);
  });

  // ---------------- notes ----------------

  post("/api/tickets", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    // Creates a note on any board the user can reach, with a client-chosen id; its read-only
    // fields are accepted and ignored.
    const std::string uid = s.auth(req);
    Body b(req.body);
    b.only({"id", "board_id", "name", "status", "description", "assignee", "color", "drawing", "checklist", "position",
            "rotation"},
           {"focus_count", "created_at", "updated_at", "done_at"});
    const std::string id = checked_id(b, "id");
    const std::string board_id = checked_id(b, "board_id");
    const std::string name = b.str("name");
    const std::string status = checked_status(b);
    auto description = b.nullable_str("description");
    auto assignee = b.nullable_str("assignee");
    auto color = b.nullable_color("color");
    auto drawing = b.nullable_str("drawing");
    auto checklist = checked_checklist(b);
    std::optional<double> position;
    if (b.has("position") && !b.is_null("position")) position = b.num("position");
    // Rotation defaults to 0 when absent or null.
    const double rotation = b.has("rotation") && !b.is_null("rotation") ? b.num("rotation") : 0.0;
    auto val = [](const std::optional<std::string> &v) { return v ? Value(*v) : Value(nullptr); };

    Tx tx(s.db);
    // Called only for its 404; owners and editors may both add notes.
    s.role(board_id, uid);
    if (s.db.one("SELECT 1 FROM tickets WHERE id = ?1", {id})) throw HttpError(409, "a note with this id already exists");
    const Millis now = now_ms();
    // Without a position the note goes to the end of its status column.
    const double pos = position.value_or(s.next_ticket_position(board_id, status));
    // created_at and updated_at share ?12, and done_at is set only when the note is created as
    // done.
    s.db.run(
        "INSERT INTO tickets (id, board_id, status, name, description, assignee, color, drawing, checklist, focus_count, "
        "position, rotation, created_at, updated_at, done_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, ?10, ?11, ?12, "
        "?12, ?13)",
        {id, board_id, status, name, val(description), val(assignee), val(color), val(drawing), val(checklist), pos, rotation,
         now, status == "done" ? Value(now) : Value(nullptr)});
    std::string answer = ticket_text(s.ticket_row(id));
    tx.commit();
    send_text(res, 201, answer);
  });

  get("/api/tickets/history", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    // Lists finished notes across reachable boards, newest first, optionally narrowed by board and
    // by a time range.
    const std::string uid = s.auth(req);
    Value board = nullptr, from = nullptr, to = nullptr;
    // An empty query parameter counts as absent.
    if (req.has_param("board_id") && !req.get_param_value("board_id").empty()) {
      std::string id = req.get_param_value("board_id");
      if (!is_uuid(id)) throw HttpError(422, "board_id must be a uuid");
      board = id;
    }
    auto time_param = [&](const char *k, Value &out) {
      if (!req.has_param(k) || req.get_param_value(k).empty()) return;
      auto t = parse_iso_time(req.get_param_value(k));
      if (!t) throw HttpError(422, std::string(k) + " must be an ISO 8601 time");
      out = *t;
    };
    time_param("from", from);
    time_param("to", to);
    Tx tx(s.db);
    // A named board must be visible to the user, or the answer is 404.
    if (auto *id = std::get_if<std::string>(&board)) s.role(*id, uid);
    // Each filter whose parameter is NULL is switched off; from and to are both inclusive bounds
    // on done_at.
    auto rows = s.db.query(std::string("SELECT ") + kTicketCols + " FROM tickets WHERE board_id IN (" + kMyBoards +
                               ") AND status = 'done' AND done_at IS NOT NULL AND (?2 IS NULL OR board_id = ?2) "
                               "AND (?3 IS NULL OR done_at >= ?3) AND (?4 IS NULL OR done_at <= ?4) "
                               "ORDER BY done_at DESC, id",
                           {uid, board, from, to});
    tx.commit();
    std::string out = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i) out += ',';
      put_ticket(out, rows[i]);
    }
    out += ']';
    send_text(res, 200, out);
  });

  patch(R"(/api/tickets/([^/]+))", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    // Updates the fields that were sent; any owner or editor of the note's board may change any of
    // them.
    const std::string uid = s.auth(req);
    const std::string id = path_id(req, 1, "note");
    Body b(req.body);
    b.only({"name", "description", "assignee", "status", "color", "checklist", "position"});
    if (!b.has_any({"name", "description", "assignee", "status", "color", "checklist", "position"}))
      throw HttpError(422, "nothing to change");
    std::optional<std::string> name, status;
    if (b.has("name")) name = b.str("name");
    if (b.has("status")) status = checked_status(b);
    // Same present-versus-null scheme as board colours: a sent null clears the field, an absent
    // field stays as it is.
    std::optional<std::optional<std::string>> description, assignee, color, checklist;
    if (b.has("description")) description = b.nullable_str("description");
    if (b.has("assignee")) assignee = b.nullable_str("assignee");
    if (b.has("color")) color = b.nullable_color("color");
    if (b.has("checklist")) checklist = checked_checklist(b);
    std::optional<double> position;
    if (b.has("position")) position = b.num("position");
    auto val = [](const std::optional<std::string> &v) { return v ? Value(*v) : Value(nullptr); };

    Tx tx(s.db);
    // ticket_for does the visibility check and also supplies the current status and done_at used
    // below.
    Row cur = s.ticket_for(id, uid);
    const Millis now = now_ms();
    if (name) s.db.run("UPDATE tickets SET name = ?2 WHERE id = ?1", {id, *name});
    if (description) s.db.run("UPDATE tickets SET description = ?2 WHERE id = ?1", {id, val(*description)});
    if (assignee) s.db.run("UPDATE tickets SET assignee = ?2 WHERE id = ?1", {id, val(*assignee)});
    if (color) s.db.run("UPDATE tickets SET color = ?2 WHERE id = ?1", {id, val(*color)});
    if (checklist) s.db.run("UPDATE tickets SET checklist = ?2 WHERE id = ?1", {id, val(*checklist)});
    if (position) s.db.run("UPDATE tickets SET position = ?2 WHERE id = ?1", {id, *position});
    if (status) {
      const bool was_done = cur.str(2) == "done", is_done = *status == "done";
      Value done_at = was_done == is_done ? (cur.null(14) ? Value(nullptr) : Value(cur.i64(14)))
                                          : (is_done ? Value(now) : Value(nullptr));
      s.db.run("UPDATE tickets SET status = ?2, done_at = ?3 WHERE id = ?1", {id, *status, done_at});
    }
    // updated_at moves on every successful patch, including one that only changes the position.
    s.db.run("UPDATE tickets SET updated_at = ?2 WHERE id = ?1", {id, now});
    std::string answer = ticket_text(s.ticket_row(id));
    tx.commit();
    send_text(res, 200, answer);
  });

  del(R"(/api/tickets/([^/]+))", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    // Any owner or editor of the board may delete the note.
    const std::string uid = s.auth(req);
    const std::string id = path_id(req, 1, "note");
    Tx tx(s.db);
    s.ticket_for(id, uid);
    s.db.run("DELETE FROM tickets WHERE id = ?1", {id});
    tx.commit();
    no_content(res);
  });

  post(R"(/api/tickets/([^/]+)/restore)", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    const std::string uid = s.auth(req);
    const std::string id = path_id(req, 1, "note");
    Tx tx(s.db);
    Row cur = s.ticket_for(id, uid);
    if (cur.str(2) != "done") throw HttpError(409, "the note isn't finished");
    const double pos = s.next_ticket_position(cur.str(1), "todo");
    s.db.run("UPDATE tickets SET status = 'todo', done_at = NULL, position = ?2, updated_at = ?3 WHERE id = ?1",
             {id, pos, now_ms()});
    tx.commit();
    no_content(res);
  });

  // ---------------- focus sessions ----------------

  post("/api/focus/sessions", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    // Records one finished focus session, optionally tied to a note whose focus_count it then
    // raises.
    const std::string uid = s.auth(req);
    Body b(req.body);
    b.only({"ticket_id", "duration_seconds", "started_at"});
    std::optional<std::string> ticket_id;
    if (b.has("ticket_id") && !b.is_null("ticket_id")) ticket_id = checked_id(b, "ticket_id");
    if (!b.has("duration_seconds")) throw HttpError(422, "duration_seconds is required");
    const json &d = b.raw("duration_seconds");
    // A whole number of seconds from 1 to 86,400: 1500 passes, while 0, 90000 and 25.5 are
    // refused.
    if (!d.is_number_integer() || d.get<std::int64_t>() <= 0 || d.get<std::int64_t>() > 86400)
      throw HttpError(422, "duration_seconds must be a whole number of seconds up to a day");
    auto started = parse_iso_time(b.str("started_at"));
    if (!started) throw HttpError(422, "started_at must be an ISO 8601 time");
    Tx tx(s.db);
    // A named note must be visible to the user, or the answer is 404.
    if (ticket_id) s.ticket_for(*ticket_id, uid);
    s.db.run("INSERT INTO focus_sessions (user_id, ticket_id, duration_seconds, started_at, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
             {uid, ticket_id ? Value(*ticket_id) : Value(nullptr), d.get<std::int64_t>(), *started, now_ms()});
    json count = nullptr;
    if (ticket_id) {
      s.db.run("UPDATE tickets SET focus_count = focus_count + 1 WHERE id = ?1", {*ticket_id});
      // Read back after the increment; stays null when no note was named.
      count = s.db.one("SELECT focus_count FROM tickets WHERE id = ?1", {*ticket_id})->i64(0);
    }
    tx.commit();
    send_json(res, 201, {{"ticket_focus_count", count}});
  });

  // ---------------- notebook ----------------

  get(R"(/api/boards/([^/]+)/notebook)", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    // Returns the board's pages in position order to any owner or editor.
    const std::string uid = s.auth(req);
    const std::string board = path_id(req, 1, "board");
    Tx tx(s.db);
    s.role(board, uid);
    auto rows = s.db.query(std::string("SELECT ") + kPageCols + " FROM notebook_pages WHERE board_id = ?1 ORDER BY position, created_at, id",
                           {board});
    tx.commit();
    json out = json::array();
    for (const Row &r : rows) out.push_back(page_json(r));
    send_json(res, 200, out);
  });

  // Absent title gives nullopt. A sent one is trimmed and checked against the limit; a blank one
  // becomes "notes".
  auto page_title = [](const Body &b) -> std::optional<std::string> {
    if (!b.has("title")) return std::nullopt;
    std::string t = trim(b.str("title"));
    if (utf16_length(t) > kMaxTitle) throw HttpError(422, "title is too long");
    return t.empty() ? "notes" : t;
  };
  // The body is not trimmed; only its length is checked.
  auto page_body = [](const Body &b) -> std::optional<std::string> {
    if (!b.has("body")) return std::nullopt;
    std::string body = b.str("body");
    if (utf16_length(body) > kMaxPageBody) throw HttpError(422, "body is too long");
    return body;
  };

  post(R"(/api/boards/([^/]+)/notebook)", [page_title, page_body](Impl &s, const httplib::Request &req, httplib::Response &res) {
    const std::string uid = s.auth(req);
    const std::string board = path_id(req, 1, "board");
    // An empty request body is read as {}, so a page can be created with nothing sent.
    Body b(req.body.empty() ? "{}" : req.body);
    b.only({"title", "body"});
    auto title = page_title(b);
    auto body = page_body(b);
    Tx tx(s.db);
    s.role(board, uid);
    auto stats = s.db.one("SELECT COUNT(*), MAX(position) FROM notebook_pages WHERE board_id = ?1", {board});
    const std::int64_t count = stats->i64(0);
    const std::string id = random_uuid();
    const Millis now = now_ms();
    s.db.run(
        "INSERT INTO notebook_pages (id, board_id, title, body, position, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6, ?6)",
        {id, board, title.value_or(count == 0 ? "notes" : "page " + std::to_string(count + 1)), body.value_or(""),
         (stats->null(1) ? 0.0 : stats->f64(1)) + 1, now});
    auto row = s.db.one(std::string("SELECT ") + kPageCols + " FROM notebook_pages WHERE id = ?1", {id});
    tx.commit();
    send_json(res, 201, page_json(*row));
  });

  patch(R"(/api/boards/([^/]+)/notebook/([^/]+))",
        [page_title, page_body](Impl &s, const httplib::Request &req, httplib::Response &res) {
          const std::string uid = s.auth(req);
          const std::string board = path_id(req, 1, "board");
          const std::string page = path_id(req, 2, "page");
          Body b(req.body);
          b.only({"title", "body"});
          if (!b.has_any({"title", "body"})) throw HttpError(422, "nothing to change");
          auto title = page_title(b);
          auto body = page_body(b);
          Tx tx(s.db);
          s.role(board, uid);
          // The page has to belong to the board in the path, so a page id from another board
          // answers 404.
          if (!s.db.one("SELECT 1 FROM notebook_pages WHERE id = ?1 AND board_id = ?2", {page, board}))
            throw HttpError(404, "page not found");
          if (title) s.db.run("UPDATE notebook_pages SET title = ?2 WHERE id = ?1", {page, *title});
          if (body) s.db.run("UPDATE notebook_pages SET body = ?2 WHERE id = ?1", {page, *body});
          s.db.run("UPDATE notebook_pages SET updated_at = ?2 WHERE id = ?1", {page, now_ms()});
          auto row = s.db.one(std::string("SELECT ") + kPageCols + " FROM notebook_pages WHERE id = ?1", {page});
          tx.commit();
          send_json(res, 200, page_json(*row));
        });

  del(R"(/api/boards/([^/]+)/notebook/([^/]+))", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    const std::string uid = s.auth(req);
    const std::string board = path_id(req, 1, "board");
    const std::string page = path_id(req, 2, "page");
    Tx tx(s.db);
    s.role(board, uid);
    // run returns the number of rows changed; zero means no such page on this board.
    if (s.db.run("DELETE FROM notebook_pages WHERE id = ?1 AND board_id = ?2", {page, board}) == 0)
      throw HttpError(404, "page not found");
    tx.commit();
    no_content(res);
  });

  // ---------------- sharing ----------------

  get(R"(/api/boards/([^/]+)/access)", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    // Lists the board's people for any owner or editor; pending invitations are added only for the
    // owner.
    const std::string uid = s.auth(req);
    const std::string board = path_id(req, 1, "board");
    Tx tx(s.db);
    const std::string r = s.role(board, uid);
    // The owner row gets joined_at 0 so it sorts first, and members follow by join time, then by
    // email.
    auto members = s.db.query(
        "SELECT u.id, u.email, 'owner', 0 FROM boards b JOIN users u ON u.id = b.user_id WHERE b.id = ?1 "
        "UNION ALL SELECT u.id, u.email, m.role, m.joined_at FROM board_members m JOIN users u ON u.id = m.user_id "
        "WHERE m.board_id = ?1 ORDER BY 4, 2",
        {board});
    std::vector<Row> invitations;
    // Pending invitations are the owner's business; members see only who is in.
    if (r == "owner")
      invitations = s.db.query(
          "SELECT id, email, expires_at FROM invitations WHERE board_id = ?1 AND revoked_at IS NULL AND accepted_at IS NULL "
          "AND expires_at > ?2 ORDER BY created_at, id",
          {board, now_ms()});
    tx.commit();
    json out = {{"members", json::array()}, {"invitations", json::array()}};
    for (const Row &m : members) out["members"].push_back({{"user_id", m.str(0)}, {"email", m.str(1)}, {"role", m.str(2)}});
    for (const Row &i : invitations)
      out["invitations"].push_back({{"id", i.str(0)}, {"email", i.str(1)}, {"expires_at", iso_time(i.i64(2))}});
    send_json(res, 200, out);
  });

  post(R"(/api/boards/([^/]+)/invitations)", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    // Invites an address to a board as an editor: the owner's earlier pending invitation to it is
    // revoked, a new token is stored as a hash and the link is mailed.
    const std::string uid = s.auth(req);
    const std::string board = path_id(req, 1, "board");
    Body b(req.body);
    b.only({"email", "role"});
    const std::string email = normalize_email(b.str("email"));
    // role may be left out; when sent it has to be "editor".
    if (b.has("role") && b.str("role") != "editor") throw HttpError(422, "role must be editor");
    Tx tx(s.db);
    s.owner_only(board, uid, "invite people");
    // Checked after the owner check, so a non-owner learns nothing about the address.
    if (!is_valid_email(email)) throw HttpError(400, "that email address can't be invited");
    auto me = s.db.one("SELECT email FROM users WHERE id = ?1", {uid});
    if (me && me->str(0) == email) throw HttpError(400, "you can't invite yourself");
    // Compared against the invitee's account email, so an address with no account is never counted
    // as a member.
    if (s.db.one("SELECT 1 FROM board_members m JOIN users u ON u.id = m.user_id WHERE m.board_id = ?1 AND u.email = ?2",
                 {board, email}))
      throw HttpError(409, "they're already a member");
    const Millis now = now_ms();
    // A new invitation to the same address replaces the pending one, so only the newest link works.
    s.db.run("UPDATE invitations SET revoked_at = ?3 WHERE board_id = ?1 AND email = ?2 AND revoked_at IS NULL AND accepted_at IS NULL",
             {board, email, now});
    // The plain token appears only in the mail; the database keeps its hash.
    const std::string token = random_token(32);
    s.db.run(
        "INSERT INTO invitations (id, board_id, email, role, token_hash, inviter_id, created_at, expires_at) VALUES (?1, ?2, "
        "?3, 'editor', ?4, ?5, ?6, ?7)",
        {random_uuid(), board, email, hash_hex(token), uid, now, now + kInvitationLife});
    // The board exists, since owner_only found it in the same transaction.
    auto name = s.db.one("SELECT name FROM boards WHERE id = ?1", {board});
    const std::string inviter = me ? me->str(0) : "someone";
    // The board name is cleaned and capped at 200 bytes by mail_text; as with request-code, a
    // failing send skips the commit.
    s.mail.send(email, "You're invited to a board on Marblequill",
                inviter + " invited you to work on the board \"" + mail_text(name->str(0), 200) +
                    "\" on Marblequill.\n\nJoin it here:\n" + invite_link(s.cfg.app_url, token) +
                    "\n\nThe invitation is valid for 7 days. Sign in with this e-mail address to accept it.\n");
    tx.commit();
    no_content(res);
  });

  del(R"(/api/boards/([^/]+)/invitations/([^/]+))", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    const std::string uid = s.auth(req);
    const std::string board = path_id(req, 1, "board");
    const std::string inv = path_id(req, 2, "invitation");
    Tx tx(s.db);
    s.owner_only(board, uid, "revoke invitations");
    if (!s.db.one("SELECT 1 FROM invitations WHERE id = ?1 AND board_id = ?2", {inv, board}))
      throw HttpError(404, "invitation not found");
    s.db.run("UPDATE invitations SET revoked_at = ?2 WHERE id = ?1 AND revoked_at IS NULL AND accepted_at IS NULL", {inv, now_ms()});
    tx.commit();
    no_content(res);
  });

  del(R"(/api/boards/([^/]+)/members/([^/]+))", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    const std::string uid = s.auth(req);
    const std::string board = path_id(req, 1, "board");
    const std::string member = path_id(req, 2, "user");
    Tx tx(s.db);
    const std::string r = s.role(board, uid);
    if (member == uid) {
      if (r == "owner") throw HttpError(403, "the owner can't leave their own board");
    } else if (r != "owner") {
      throw HttpError(403, "only the board's owner can remove members");
    }
    if (s.db.run("DELETE FROM board_members WHERE board_id = ?1 AND user_id = ?2", {board, member}) == 0)
      throw HttpError(404, "member not found");
    tx.commit();
    no_content(res);
  });

  get(R"(/api/invitations/([^/]+))", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    // Needs no session; the token is not checked for shape, since only the hash of a real token
    // can match a row.
    const std::string token = req.matches[1];
    Tx tx(s.db);
    auto inv = s.db.one(
        "SELECT i.email, u.email, b.name, i.expires_at, i.revoked_at, i.accepted_at FROM invitations i JOIN boards b ON "
        "b.id = i.board_id JOIN users u ON u.id = i.inviter_id WHERE i.token_hash = ?1",
        {hash_hex(token)});
    tx.commit();
    if (!inv) throw HttpError(404, "invitation not found");
    // Expired, revoked and already-accepted invitations all answer 410.
    if (inv->i64(3) <= now_ms() || !inv->null(4) || !inv->null(5)) throw HttpError(410, "invitation has expired");
    send_json(res, 200, {{"email", inv->str(0)}, {"inviter_email", inv->str(1)}, {"board_name", inv->str(2)}});
  });

  post("/api/invitations/accept", [](Impl &s, const httplib::Request &req, httplib::Response &res) {
    // Joins the signed-in user to the invitation's board once the token is valid and the user's
    // email matches the invited address.
    const std::string uid = s.auth(req);
    Body b(req.body);
    b.only({"token"});
    const std::string token = b.str("token");
    Tx tx(s.db);
    auto inv = s.db.one(
        "SELECT i.id, i.board_id, b.name, i.email, i.expires_at, i.revoked_at, i.accepted_at, i.role FROM invitations i "
        "JOIN boards b ON b.id = i.board_id WHERE i.token_hash = ?1",
        {hash_hex(token)});
    if (!inv) throw HttpError(404, "invitation not found");
    const std::string board = inv->str(1);
    const json answer = {{"board_id", board}, {"board_name", inv->str(2)}};
    // Accepting again, or following a link to a board one already belongs to, just answers the board.
    if (s.db.one("SELECT 1 FROM boards WHERE id = ?1 AND user_id = ?2 UNION ALL SELECT 1 FROM board_members WHERE board_id = ?1 AND user_id = ?2",
                 {board, uid})) {
      tx.commit();
      send_json(res, 200, answer);
      return;
    }
    const Millis now = now_ms();
    // Checked only after the membership test, so the person who accepted still gets 200 on a
    // second try.
    if (inv->i64(4) <= now || !inv->null(5) || !inv->null(6)) throw HttpError(410, "invitation has expired");
    auto me = s.db.one("SELECT email FROM users WHERE id = ?1", {uid});
    // The account email must equal the invited address exactly; both come from normalise_email
    // when they are stored.
    if (!me || me->str(0) != inv->str(3)) throw HttpError(403, "this invitation is for another email address");
    s.db.run("INSERT INTO board_members (board_id, user_id, role, position, joined_at) VALUES (?1, ?2, ?3, ?4, ?5)",
             {board, uid, inv->str(7), s.next_board_position(uid), now});
    // Marking the invitation accepted stops its token from adding anyone else.
    s.db.run("UPDATE invitations SET accepted_at = ?2, accepted_by = ?3 WHERE id = ?1", {inv->str(0), now, uid});
    tx.commit();
    send_json(res, 200, answer);
  });
}

}  // namespace mq
