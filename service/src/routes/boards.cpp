// The board list and the boards themselves.
#include <limits>

#include "json_out.h"
#include "service_impl.h"

namespace mq {

namespace {

// A list up to this size is built whole and kept for the next requests; a larger one is written out as it is
// read, this much at a time.
constexpr std::size_t kWholeList = 8u << 20;
constexpr std::size_t kListPart = 64u << 10;
// Each costs a read connection and a part in memory while its client reads.
constexpr int kMaxListStreams = 16;

const std::string kListNotes = std::string("SELECT ") + kTicketCols +
                               " FROM tickets WHERE board_id = ?1 AND NOT (status = 'done' AND done_at IS NOT NULL AND "
                               "done_at < ?2) ORDER BY position, created_at, id";

constexpr std::size_t kSpareListConnections = 4;

// A list read from one snapshot on a list connection, which it holds until the answer is out.
class ListStream {
 public:
  ListStream(std::shared_ptr<ListConnections> dbs, const std::string &uid, Millis now) : dbs_(std::move(dbs)), db_(dbs_->take()) {
    db_->exec("BEGIN");
    writer_.emplace(*db_, uid, now);
  }
  ~ListStream() {
    writer_.reset();
    if (streaming_) --dbs_->streaming;
    try {
      db_->exec("COMMIT");
      dbs_->give_back(std::move(db_));
    } catch (...) {
    }
  }
  ListWriter &writer() { return *writer_; }
  // Takes one of the places for lists written out as they are read; false when none is free.
  bool stream() {
    if (++dbs_->streaming > kMaxListStreams) {
      --dbs_->streaming;
      return false;
    }
    streaming_ = true;
    return true;
  }

 private:
  std::shared_ptr<ListConnections> dbs_;
  std::unique_ptr<Db> db_;
  std::optional<ListWriter> writer_;
  bool streaming_ = false;
};

}  // namespace

std::unique_ptr<Db> ListConnections::take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto db = std::move(idle_.back());
      idle_.pop_back();
      return db;
    }
  }
  return std::make_unique<Db>(path_, Db::Mode::read);
}

void ListConnections::give_back(std::unique_ptr<Db> db) {
  std::lock_guard lock(mutex_);
  if (idle_.size() < kSpareListConnections) idle_.push_back(std::move(db));
}

ListWriter::ListWriter(Db &d, const std::string &uid, Millis now) : db_(d) {
  auto user = d.one("SELECT archive_done_after_days FROM users WHERE id = ?1", {uid});
  // "done" notes finished longer ago than the threshold stay off the board; history still has them.
  if (user && !user->null(0)) keep_ = user->i64(0) * kDay;
  cutoff_ = keep_ ? now - *keep_ : std::numeric_limits<Millis>::min();
  valid_until_ = std::numeric_limits<Millis>::max();
  // In kBoardCols order, with the position the user gave the board.
  boards_ = d.query(
      "SELECT b.id, b.user_id, b.name, b.color, b.background_color, CASE WHEN b.user_id = ?1 THEN b.position ELSE "
      "m.position END AS pos, b.created_at FROM boards b LEFT JOIN board_members m ON m.board_id = b.id AND m.user_id = ?1 "
      "WHERE b.user_id = ?1 OR m.user_id IS NOT NULL ORDER BY pos, b.created_at, b.id",
      {uid});
}

bool ListWriter::next(std::string &out, std::size_t bytes) {
  if (done_) return false;
  const std::size_t until = out.size() + bytes;
  if (!started_) {
    out += '[';
    started_ = true;
  }
  while (out.size() < until) {
    if (!notes_) {
      if (board_ == boards_.size()) {
        out += ']';
        done_ = true;
        return false;
      }
      if (board_) out += ',';
      open_board(out, boards_[board_]);
      notes_.emplace(db_, kListNotes, std::vector<Value>{boards_[board_].str(BoardCol::id), cutoff_});
      first_note_ = true;
    }
    const Cols *t = notes_->next();
    if (!t) {
      notes_.reset();
      close_board(out);
      ++board_;
      continue;
    }
    if (!first_note_) out += ',';
    first_note_ = false;
    put_ticket(out, *t);
    // The answer holds until its oldest finished note passes the threshold.
    if (keep_ && !t->null(TicketCol::done_at) && t->str(TicketCol::status) == "done")
      valid_until_ = std::min(valid_until_, t->i64(TicketCol::done_at) + *keep_ + 1);
  }
  return true;
}

void board_routes(Routes &r) {
  using Impl = Service::Impl;

  r.get("/boards", [](Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    const Millis now = s.now();
    if (auto cached = s.lists.get(uid, now)) return send_kept(res, 200, std::move(cached));
    const std::uint64_t version = s.lists.version(uid);  // before the snapshot: a later write makes this answer stale
    auto list = std::make_shared<ListStream>(s.list_dbs, uid, now);
    std::string head;
    head.reserve(std::min(s.lists.size_hint(uid), kWholeList) + 1024);
    if (!list->writer().next(head, kWholeList)) {
      auto body = std::make_shared<const std::string>(std::move(head));
      s.lists.put(uid, version, body, list->writer().valid_until());
      return send_kept(res, 200, std::move(body));
    }
    // Too large to keep: what was read goes first, then the rest as it is read, from the same snapshot.
    if (!list->stream()) throw HttpError(503, "too many large lists at once — try again");
    res.status = 200;
    res.stream = [list, head = std::move(head), sent = std::size_t{0}](std::string &part) mutable {
      if (sent < head.size()) {
        const std::size_t n = std::min(kListPart, head.size() - sent);
        part.append(head, sent, n);
        if ((sent += n) == head.size()) head = std::string();
        return true;
      }
      return list->writer().next(part, kListPart);
    };
  });

  r.post("/boards", [](Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    Body b(req.body);
    b.only({"id", "name", "color", "background_color", "position"}, {"user_id", "created_at", "tickets"});
    const std::string id = checked_id(b, "id");
    const std::string name = checked_board_name(b);
    const std::string color = b.nullable_color("color").value_or("#fdf07c");
    const std::string background = b.nullable_color("background_color").value_or("#b6884f");
    std::optional<double> position;
    if (b.has("position") && !b.is_null("position")) position = b.num("position");
    Tx tx(s.db);
    if (s.db.one("SELECT 1 FROM boards WHERE id = ?1", {id})) throw HttpError(409, "a board with this id already exists");
    if (s.db.one("SELECT COUNT(*) FROM boards WHERE user_id = ?1", {uid})->i64(0) >= kMaxBoardsPerAccount)
      throw HttpError(422, "an account can hold at most " + std::to_string(kMaxBoardsPerAccount) + " boards");
    const double pos = position.value_or(s.next_board_position(uid));
    s.db.run(
        "INSERT INTO boards (id, user_id, name, color, background_color, position, created_at) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6, ?7)",
        {id, uid, name, color, background, pos, s.now()});
    auto row = s.db.one(std::string("SELECT ") + kBoardCols + " FROM boards WHERE id = ?1", {id});
    tx.touch_board(id);
    tx.commit();
    std::string out;
    open_board(out, *row);
    close_board(out);
    send_text(res, 201, std::move(out));
  });

  r.patch(R"(/boards/([^/]+))", [](Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    const std::string id = path_id(req, 1, "board");
    Body b(req.body);
    b.only({"name", "color", "background_color", "position"});
    if (!b.has_any({"name", "color", "background_color", "position"})) throw HttpError(422, "nothing to change");
    std::optional<std::string> name;
    if (b.has("name")) name = checked_board_name(b);
    std::optional<std::optional<std::string>> color, background;
    if (b.has("color")) color = b.nullable_color("color");
    if (b.has("background_color")) background = b.nullable_color("background_color");
    std::optional<double> position;
    if (b.has("position")) position = b.num("position");
    auto val = [](const std::optional<std::string> &v) { return v ? Value(*v) : Value(nullptr); };

    Tx tx(s.db);
    const std::string role = s.role(s.db, id, uid);
    if (role != "owner" && (name || color || background)) throw HttpError(403, "only the board's owner can change it");
    if (name) s.db.run("UPDATE boards SET name = ?2 WHERE id = ?1", {id, *name});
    if (color) s.db.run("UPDATE boards SET color = ?2 WHERE id = ?1", {id, val(*color)});
    if (background) s.db.run("UPDATE boards SET background_color = ?2 WHERE id = ?1", {id, val(*background)});
    // Each member orders their own tabs: an editor's position is kept on the membership.
    if (position && role == "owner") s.db.run("UPDATE boards SET position = ?2 WHERE id = ?1", {id, *position});
    if (position && role != "owner")
      s.db.run("UPDATE board_members SET position = ?3 WHERE board_id = ?1 AND user_id = ?2", {id, uid, *position});
    tx.touch_board(id);
    tx.commit();
    no_content(res);
  });

  r.del(R"(/boards/([^/]+))", [](Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    const std::string id = path_id(req, 1, "board");
    Tx tx(s.db);
    s.owner_only(id, uid, "delete it");
    tx.touch_board(id);
    s.db.run("DELETE FROM boards WHERE id = ?1", {id});
    tx.commit();
    no_content(res);
  });
}

}  // namespace mq
