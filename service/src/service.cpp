// The service's shared state, request checks and the filter every request passes; the routes are in routes/.
#include <sodium.h>

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <cmath>
#include <iostream>
#include <limits>

#include "json_out.h"
#include "service_impl.h"

namespace mq {

// The boards a user reaches: owned ones and those joined by invitation. ?1 is the user.
const char *const kMyBoards = "SELECT id FROM boards WHERE user_id = ?1 UNION SELECT board_id FROM board_members WHERE user_id = ?1";

namespace {

// Deepest bracket nesting nesting_ok lets through to the JSON parser.
constexpr int kMaxJsonDepth = 32;
// Number of connections the read pool is opened with.
constexpr int kReaders = 4;

// Deeply nested input would exhaust the parser's stack; nothing the page sends nests beyond a few levels.
bool nesting_ok(const std::string &text) {
  // Counts brackets only outside strings. The escaped flag keeps \" inside a string from ending
  // it. Unbalanced input isn't judged here; json::parse rejects it afterwards.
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
      // Returns at the first bracket that goes past the limit; for example, the 33rd nested "["
      // fails.
      if (++depth > kMaxJsonDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Every error this file sends has the shape {"detail": text}, the same shape the server's own
// error_body uses.
void send_error(http::Response &res, int status, const std::string &detail) { send_json(res, status, {{"detail", detail}}); }

// "application/json", any case, with or without parameters.
bool is_json_type(std::string type) {
  // Example: "Application/JSON; charset=utf-8" is cut to "Application/JSON", trimmed, and matches
  // without regard to case.
  if (auto semi = type.find(';'); semi != std::string::npos) type.resize(semi);
  return boost::beast::iequals(trim(type), "application/json");
}

}  // namespace

// ---- bodies ----

Body::Body(const std::string &text) {
  // The depth scan runs before parsing, so deep input is refused before the parser recurses into
  // it.
  if (!nesting_ok(text)) throw HttpError(400, "malformed json");
  // Parsing with exceptions off gives a discarded value for malformed text, which is then turned
  // into a 400.
  j_ = json::parse(text, nullptr, false);
  if (j_.is_discarded()) throw HttpError(400, "malformed json");
  if (!j_.is_object()) throw HttpError(400, "the body must be a json object");
}

// Each key must be in allowed or ignored; the first other key answers 422. The echoed name is cut
// to kMaxEchoedName bytes so a huge key isn't sent back.
void Body::only(std::initializer_list<std::string_view> allowed, std::initializer_list<std::string_view> ignored) const {
  for (auto it = j_.begin(); it != j_.end(); ++it) {
    const std::string &k = it.key();
    if (std::find(allowed.begin(), allowed.end(), k) != allowed.end()) continue;
    if (std::find(ignored.begin(), ignored.end(), k) != ignored.end()) continue;
    throw HttpError(422, "unknown field: " + k.substr(0, kMaxEchoedName));
  }
}

bool Body::has_any(std::initializer_list<const char *> keys) const {
  return std::any_of(keys.begin(), keys.end(), [&](const char *k) { return has(k); });
}

// A missing key answers "is required"; any non-string value, null included, answers "must be
// text".
std::string Body::str(const char *k) const {
  if (!has(k)) throw HttpError(422, std::string(k) + " is required");
  const json &v = j_.at(k);
  if (!v.is_string()) throw HttpError(422, std::string(k) + " must be text");
  return v.get<std::string>();
}

// Length is measured with utf16_length rather than in bytes.
std::string Body::str(const char *k, std::size_t max) const {
  std::string v = str(k);
  if (utf16_length(v) > max) throw HttpError(422, std::string(k) + " is too long (at most " + std::to_string(max) + " characters)");
  return v;
}

// Absent and null both give nullopt; any other value must be text within max.
std::optional<std::string> Body::nullable_str(const char *k, std::size_t max) const {
  if (!has(k) || j_.at(k).is_null()) return std::nullopt;
  return str(k, max);
}

// Non-numbers, null included, and values that aren't finite are refused with the same message;
// integers come back as doubles.
double Body::num(const char *k) const {
  if (!has(k)) throw HttpError(422, std::string(k) + " is required");
  const json &v = j_.at(k);
  if (!v.is_number()) throw HttpError(422, std::string(k) + " must be a number");
  double d = v.get<double>();
  if (!std::isfinite(d)) throw HttpError(422, std::string(k) + " must be a number");
  return d;
}

bool Body::boolean(const char *k) const {
  if (!has(k)) throw HttpError(422, std::string(k) + " is required");
  const json &v = j_.at(k);
  if (!v.is_boolean()) throw HttpError(422, std::string(k) + " must be true or false");
  return v.get<bool>();
}

// Bounded at 7 characters before is_color checks it, and lower-cased afterwards, so "#A1B2C3" is
// stored as "#a1b2c3".
std::optional<std::string> Body::nullable_color(const char *k) const {
  auto v = nullable_str(k, 7);
  if (v && !is_color(*v)) throw HttpError(422, std::string(k) + " must be a colour like #a1b2c3");
  if (v) return lower_ascii(*v);
  return std::nullopt;
}

std::string checked_id(const Body &b, const char *k) {
  std::string id = b.str(k);
  if (!is_uuid(id)) throw HttpError(422, std::string(k) + " must be a lower-case uuid");
  return id;
}

std::string checked_status(const Body &b) {
  std::string s = b.str("status");
  if (s != "todo" && s != "doing" && s != "done" && s != "bin")
    throw HttpError(422, "status must be one of todo, doing, done, bin");
  return s;
}

// Null, or a list of {id, text, done}; stored re-serialised so nothing else rides along.
std::optional<std::string> checked_checklist(const Body &b) {
  // Each item must have exactly the three keys with the stated types, so an item with a fourth key
  // is refused rather than trimmed.
  if (!b.has("checklist") || b.is_null("checklist")) return std::nullopt;
  const json &v = b.raw("checklist");
  if (!v.is_array()) throw HttpError(422, "checklist must be a list or null");
  if (v.size() > kMaxChecklistItems)
    throw HttpError(422, "checklist is too long (at most " + std::to_string(kMaxChecklistItems) + " steps)");
  json out = json::array();
  for (const json &item : v) {
    if (!item.is_object() || item.size() != 3 || !item.contains("id") || !item["id"].is_string() ||
        !item.contains("text") || !item["text"].is_string() || !item.contains("done") || !item["done"].is_boolean())
      throw HttpError(422, "checklist items must be {id, text, done}");
    if (utf16_length(item["id"].get_ref<const std::string &>()) > kMaxChecklistId ||
        utf16_length(item["text"].get_ref<const std::string &>()) > kMaxChecklistText)
      throw HttpError(422, "checklist step is too long (at most " + std::to_string(kMaxChecklistText) + " characters)");
    // The items are rebuilt rather than copied, so only these three fields, in this order, are
    // stored.
    out.push_back({{"id", item["id"]}, {"text", item["text"]}, {"done", item["done"]}});
  }
  // Returns serialised text, which the note routes store as is.
  return dump(out);
}

std::string checked_board_name(const Body &b) {
  // Reads up to kTrimRoom extra characters so padding around a full-length name still trims down
  // to fit; a name of only spaces is refused.
  std::string name = trim_space(b.str("name", kMaxBoardName + kTrimRoom));
  if (name.empty()) throw HttpError(422, "name must not be blank");
  if (utf16_length(name) > kMaxBoardName)
    throw HttpError(422, "name is too long (at most " + std::to_string(kMaxBoardName) + " characters)");
  return name;
}

std::string checked_note_name(const Body &b) { return b.str("name", kMaxNoteName); }

// Absent or null gives 0; the bounds are inclusive, so exactly ±kMaxRotation is accepted.
double checked_rotation(const Body &b) {
  if (!b.has("rotation") || b.is_null("rotation")) return 0.0;
  const double r = b.num("rotation");
  if (r < -kMaxRotation || r > kMaxRotation) {
    const std::string bound = std::to_string(static_cast<int>(kMaxRotation));
    throw HttpError(422, "rotation must be between -" + bound + " and " + bound);
  }
  return r;
}

// The minimum is counted with utf16_length and the maximum in bytes, so a long multi-byte password
// can pass the first check and fail the second.
std::string checked_password(const Body &b) {
  std::string pw = b.str("password");
  if (utf16_length(pw) < kMinPassword)
    throw HttpError(422, "password must be at least " + std::to_string(kMinPassword) + " characters");
  if (pw.size() > kMaxPasswordBytes) throw HttpError(422, "password is too long");
  return pw;
}

// A malformed id in the path answers 400, while a malformed id in the body answers 422.
std::string path_id(const http::Request &req, std::size_t i, const char *what) {
  std::string id = req.matches.at(i);
  if (!is_uuid(id)) throw HttpError(400, std::string("invalid ") + what + " id");
  return id;
}

// A response carries either body or shared_body; each sender clears the other, so a handler that
// answers twice sends only the last one.
void send_text(http::Response &res, int status, std::string text) {
  res.status = status;
  res.body = std::move(text);
  res.shared_body.reset();
}

void send_kept(http::Response &res, int status, std::shared_ptr<const std::string> text) {
  res.status = status;
  res.body.clear();
  res.shared_body = std::move(text);
}

void send_json(http::Response &res, int status, const json &j) { send_text(res, status, dump(j)); }

// A 204 answer has no body from either source.
void no_content(http::Response &res) {
  res.status = 204;
  res.body.clear();
  res.shared_body.reset();
}

// Every route is mounted under /api. An HttpError becomes its own status and detail; any other
// exception is logged to stderr with the method and path and answered 500 without its text. The
// handler holds s by reference, so the Impl must outlive the server's routes.
void Routes::add(const char *method, const char *path, Handler h) {
  Service::Impl &s = s_;
  svr_.route(method, std::string("/api") + path, [&s, h = std::move(h)](const http::Request &req, http::Response &res) {
    try {
      h(s, req, res);
    } catch (const HttpError &e) {
      send_error(res, e.status, e.what());
    } catch (const std::exception &e) {
      std::cerr << "marblequill-service: " << req.method << " " << req.path << ": " << e.what() << "\n";
      send_error(res, 500, "internal error");
    }
  });
}

// ---- state ----

Service::Impl::Impl(const Config &c)
    : cfg(c),
      claim(c.db_path),
      db(c.db_path),
      reads(c.db_path, kReaders),
      mail(c.mail_dir, "Marblequill <no-reply@marblequill.localhost>"),
      code_key(crypto_secretbox_KEYBYTES, '\0'),
      list_dbs(std::make_shared<ListConnections>(c.db_path)) {
  // The key is filled with fresh random bytes each time an Impl is built, so it differs on every
  // start of the service.
  randombytes_buf(code_key.data(), code_key.size());
  // After each commit, cached lists of the users the transaction touched are invalidated.
  db.on_commit = [this](const std::vector<std::string> &users) { lists.invalidate(users); };
}

// The scheme is matched without regard to case. A missing header, another scheme, or "Bearer "
// with nothing after it all give an empty token, which auth turns into 401.
std::string Service::Impl::bearer(const http::Request &req) const {
  const std::string h = req.header("Authorization");
  const std::string prefix = "Bearer ";
  if (h.size() <= prefix.size() || !boost::beast::iequals(h.substr(0, prefix.size()), prefix)) return {};
  return trim(h.substr(prefix.size()));
}

// Looks the session up through the read pool and writes only in two cases: an expired row is
// deleted, or a live session is extended once its remaining life has fallen below kSessionLife -
// kDay, that is, once a day has passed since it was last set.
std::string Service::Impl::auth(const http::Request &req) {
  const std::string token = bearer(req);
  if (token.empty()) throw HttpError(401, "not signed in");
  const std::string h = hash_hex(token);
  const Millis now = this->now();
  struct C {
    enum : std::size_t { user_id, expires_at };
  };
  std::optional<Row> row;
  {
    ReadTx r(reads);
    row = r.db().one("SELECT user_id, expires_at FROM sessions WHERE token_hash = ?1", {h});
  }
  // A missing row also counts as expired, so the 401 below covers unknown tokens as well.
  const bool expired = !row || row->i64(C::expires_at) <= now;
  // Sliding expiry, written at most about once a day per session; most requests only read.
  if ((row && expired) || (!expired && row->i64(C::expires_at) - now < kSessionLife - kDay)) {
    Tx tx(db);
    // The delete keeps its expires_at <= now condition, so a session renewed between the read and
    // this write survives.
    if (expired) db.run("DELETE FROM sessions WHERE token_hash = ?1 AND expires_at <= ?2", {h, now});
    else db.run("UPDATE sessions SET expires_at = ?2 WHERE token_hash = ?1", {h, now + kSessionLife});
    tx.commit();
  }
  if (expired) throw HttpError(401, "session expired");
  // row is present here: the expired case, which covers a missing row, has already thrown.
  return row->str(C::user_id);
}

// Expired sessions of every user are purged here, then only the token's hash is stored; the raw
// token is returned once to the caller.
std::string Service::Impl::new_session(const std::string &user_id) {
  const std::string token = random_token(32);
  const Millis now = this->now();
  db.run("DELETE FROM sessions WHERE expires_at <= ?1", {now});
  db.run("INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES (?1, ?2, ?3, ?4)",
         {hash_hex(token), user_id, now, now + kSessionLife});
  return token;
}

json Service::Impl::user_by_id(Db &d, const std::string &id) {
  auto row = d.one(std::string("SELECT ") + kUserCols + " FROM users WHERE id = ?1", {id});
  // A session whose user row is gone answers like an expired session.
  if (!row) throw HttpError(401, "session expired");
  return user_json(*row);
}

std::string Service::Impl::account_email(std::string_view typed) {
  std::string normalized = normalize_email(typed);
  const std::string earlier = earlier_email_form(typed);
  // The earlier form is used only when an account already has it; otherwise the normalised form is
  // returned.
  if (earlier != normalized) {
    ReadTx r(reads);
    // The plain twin, if any, stays an account of its own.
    if (r.db().one("SELECT 1 FROM users WHERE email = ?1", {earlier})) return earlier;
  }
  return normalized;
}

bool Service::Impl::usable_email(const std::string &email) {
  if (is_valid_email(email)) return true;
  ReadTx r(reads);
  // An address that fails is_valid_email is still usable when an existing account has exactly that
  // address.
  return r.db().one("SELECT 1 FROM users WHERE email = ?1", {email}).has_value();
}

std::int64_t Service::Impl::stored_bytes(const std::string &board_id) {
  // A board with no board_bytes row counts as 0 bytes.
  return db.one("SELECT ifnull((SELECT bytes FROM board_bytes WHERE board_id = ?1), 0)", {board_id})->i64(0);
}

void Service::Impl::bytes_bound(const std::string &board_id, std::int64_t before) {
  // A write that shrinks or keeps what an account holds goes through even past the bound; one write changes
  // one board, so the account grew only if the board did.
  if (stored_bytes(board_id) <= before) return;
  // Sums every board owned by the board's owner, so growth on a shared board counts toward the
  // owner's account, whoever made the write.
  const std::int64_t total = db.one("SELECT ifnull(SUM(t.bytes), 0) FROM board_bytes t JOIN boards b ON b.id = t.board_id "
                                    "WHERE b.user_id = (SELECT user_id FROM boards WHERE id = ?1)",
                                    {board_id})
                                 ->i64(0);
  if (total > kMaxAccountBytes)
    throw HttpError(422, "an account can hold at most " + std::to_string(kMaxAccountBytes >> 20) + " MB of notes");
}

std::string Service::Impl::role(Db &d, const std::string &board_id, const std::string &uid) {
  auto row = d.one(
      "SELECT CASE WHEN b.user_id = ?2 THEN 'owner' ELSE (SELECT role FROM board_members m WHERE m.board_id = b.id AND "
      "m.user_id = ?2) END FROM boards b WHERE b.id = ?1",
      {board_id, uid});
  // An unknown board and a board the caller can't reach both answer 404, so callers can't tell the
  // two apart.
  if (!row || row->null(0)) throw HttpError(404, "board not found");
  return row->str(0);
}

void Service::Impl::owner_only(const std::string &board_id, const std::string &uid, const char *what) {
  if (role(db, board_id, uid) != "owner") throw HttpError(403, std::string("only the board's owner can ") + what);
}

double Service::Impl::next_board_position(const std::string &uid) {
  auto row = db.one(
      "SELECT MAX(p) FROM (SELECT position AS p FROM boards WHERE user_id = ?1 UNION ALL SELECT position FROM "
      "board_members WHERE user_id = ?1)",
      {uid});
  // No owned or joined boards gives 1; otherwise the highest position plus 1, for example 3.5
  // gives 4.5.
  return (row && !row->null(0) ? row->f64(0) : 0) + 1;
}

double Service::Impl::next_ticket_position(const std::string &board_id, const std::string &status) {
  auto row = db.one("SELECT MAX(position) FROM tickets WHERE board_id = ?1 AND status = ?2", {board_id, status});
  // The maximum is raised to at least 0 first, so a column holding only negative positions, or no
  // notes at all, gives 1; a column whose highest note is at 2.5 gives 3.5.
  return std::max(row && !row->null(0) ? row->f64(0) : 0.0, 0.0) + 1;
}

Row Service::Impl::ticket_for(const std::string &ticket_id, const std::string &uid) {
  // ?1 is the user, as kMyBoards expects, and ?2 is the note, so one query both finds the note and
  // checks access.
  auto row = db.one(std::string("SELECT ") + kTicketCols + " FROM tickets WHERE id = ?2 AND board_id IN (" + kMyBoards + ")",
                    {uid, ticket_id});
  if (!row) throw HttpError(404, "note not found");
  return *row;
}

Row Service::Impl::ticket_row(const std::string &id) {
  // Does no access check; the routes call it only for a note checked or inserted earlier in the
  // same transaction.
  return *db.one(std::string("SELECT ") + kTicketCols + " FROM tickets WHERE id = ?1", {id});
}

// ---- the service ----

std::vector<std::string> default_origins() {
  return {"marblequill://localhost", "http://127.0.0.1:5175", "http://localhost:5175", "http://127.0.0.1:4173",
          "http://localhost:4173"};
}

// Only the body size limit is taken from the configuration.
http::Options Service::http_options() const {
  http::Options o;
  o.max_body = cfg_.max_body;
  return o;
}

// Impl is built from cfg_, the moved-in copy, not from the moved-from parameter.
Service::Service(Config cfg) : cfg_(std::move(cfg)), impl_(std::make_unique<Impl>(cfg_)) {}
Service::~Service() = default;

void Service::install(http::Server &svr) {
  // Copied so the header callback keeps its own list.
  const std::vector<std::string> origins = cfg_.origins;

  svr.error_body([](http::Response &res, const char *detail) { res.body = dump({{"detail", detail}}); });

  // CORS for the page's origins, on every answer including the server's own refusals.
  svr.answer_headers([origins](const http::Request &req, http::Response &res) {
    const std::string origin = req.header("Origin");
    // The origin must match a listed entry exactly, scheme and port included.
    const bool allowed = !origin.empty() && std::find(origins.begin(), origins.end(), origin) != origins.end();
    if (allowed) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS");
      res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
      res.set_header("Access-Control-Max-Age", "600");
    }
    // Vary is set whenever an Origin header is present, allowed or not, because the answer depends
    // on it.
    if (!origin.empty()) res.set_header("Vary", "Origin");
  });
  // Preflights are answered here, before routing.
  svr.filter([](const http::Request &req, http::Response &res) {
    // Answers OPTIONS for any path with 204; returning true stops routing, while the answer-header
    // callback still adds the CORS headers.
    if (req.method == "OPTIONS") {
      res.status = 204;
      return true;
    }
    // Any page may send a form or text/plain POST without asking first; only JSON needs the preflight the
    // origin list answers, so it is the only body accepted.
    if ((!req.body.empty() || !req.header("Transfer-Encoding").empty()) && !is_json_type(req.header("Content-Type"))) {
      send_error(res, 415, "the body must be application/json");
      return true;
    }
    return false;
  });

  // The route groups are registered only after the filter, so every handler runs behind it.
  Routes r(svr, *impl_);
  auth_routes(r);
  board_routes(r);
  note_routes(r);
  focus_routes(r);
  notebook_routes(r);
  sharing_routes(r);
}

}  // namespace mq
