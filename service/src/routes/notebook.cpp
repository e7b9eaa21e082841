// A board's notebook pages; their ids are the service's own.
#include "json_out.h"
#include "service_impl.h"

namespace mq {

namespace {

// Gives nullopt when title is absent, so PATCH leaves the title alone and POST picks a default.
// The read allows kTrimRoom extra so surrounding whitespace doesn't trip the bound, but the
// trimmed text must still fit kMaxTitle. A title that trims to nothing becomes "notes".
std::optional<std::string> page_title(const Body &b) {
  if (!b.has("title")) return std::nullopt;
  std::string t = trim(b.str("title", kMaxTitle + kTrimRoom));
  if (utf16_length(t) > kMaxTitle) throw HttpError(422, "title is too long");
  return t.empty() ? "notes" : t;
}

// The body is neither trimmed nor required to be non-empty; an explicit "" is kept and differs
// from an absent body.
std::optional<std::string> page_body(const Body &b) {
  if (!b.has("body")) return std::nullopt;
  std::string body = b.str("body");
  if (utf16_length(body) > kMaxPageBody) throw HttpError(422, "body is too long");
  return body;
}

}  // namespace

void notebook_routes(Routes &r) {
  using Impl = Service::Impl;

  r.get(R"(/boards/([^/]+)/notebook)", [](Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    const std::string board = path_id(req, 1, "board");
    ReadTx rt(s.reads);
    // role throws 404 when the board is missing or the caller neither owns nor joined it, so
    // nothing is listed.
    s.role(rt.db(), board, uid);
    // created_at and then id break ties between equal positions, so pages that share a position
    // still list in a stable order.
    auto rows = rt.db().query(std::string("SELECT ") + kPageCols + " FROM notebook_pages WHERE board_id = ?1 ORDER BY position, created_at, id",
                              {board});
    json out = json::array();
    for (const Row &row : rows) out.push_back(page_json(row));
    send_json(res, 200, out);
  });

  r.post(R"(/boards/([^/]+)/notebook)", [](Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    const std::string board = path_id(req, 1, "board");
    // An empty request body counts as {}, so a page can be created with no fields at all.
    Body b(req.body.empty() ? "{}" : req.body);
    b.only({"title", "body"});
    auto title = page_title(b);
    auto body = page_body(b);
    Tx tx(s.db);
    s.role(s.db, board, uid);
    struct C {
      enum : std::size_t { count, last_position };
    };
    // A single query gives both the default title and the new position. With two pages at
    // positions 1 and 2, the default title is "page 3" and the position is 3. On an empty board,
    // MAX is null, so the first page gets "notes" and position 1.
    auto stats = s.db.one("SELECT COUNT(*), MAX(position) FROM notebook_pages WHERE board_id = ?1", {board});
    const std::int64_t count = stats->i64(C::count);
    const std::string id = random_uuid();
    const Millis now = s.now();
    // The byte total is taken before the insert so bytes_bound can tell whether this write grew
    // the board. It throws before commit when the owner's account would pass its bound.
    const std::int64_t bytes = s.stored_bytes(board);
    s.db.run(
        "INSERT INTO notebook_pages (id, board_id, title, body, position, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6, ?6)",
        {id, board, title.value_or(count == 0 ? "notes" : "page " + std::to_string(count + 1)), body.value_or(""),
         (stats->null(C::last_position) ? 0.0 : stats->f64(C::last_position)) + 1, now});
    s.bytes_bound(board, bytes);
    auto row = s.db.one(std::string("SELECT ") + kPageCols + " FROM notebook_pages WHERE id = ?1", {id});
    tx.commit();
    send_json(res, 201, page_json(*row));
  });

  r.patch(R"(/boards/([^/]+)/notebook/([^/]+))", [](Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    const std::string board = path_id(req, 1, "board");
    const std::string page = path_id(req, 2, "page");
    Body b(req.body);
    b.only({"title", "body"});
    // A body with neither field is refused, since it would only bump updated_at.
    if (!b.has_any({"title", "body"})) throw HttpError(422, "nothing to change");
    auto title = page_title(b);
    auto body = page_body(b);
    Tx tx(s.db);
    s.role(s.db, board, uid);
    // The page must belong to the board in the path; a page id from another board answers 404 even
    // when the caller can reach that board.
    if (!s.db.one("SELECT 1 FROM notebook_pages WHERE id = ?1 AND board_id = ?2", {page, board}))
      throw HttpError(404, "page not found");
    const std::int64_t bytes = s.stored_bytes(board);
    if (title) s.db.run("UPDATE notebook_pages SET title = ?2 WHERE id = ?1", {page, *title});
    if (body) s.db.run("UPDATE notebook_pages SET body = ?2 WHERE id = ?1", {page, *body});
    // updated_at moves on every accepted change, even when the new values equal the old ones.
    s.db.run("UPDATE notebook_pages SET updated_at = ?2 WHERE id = ?1", {page, s.now()});
    s.bytes_bound(board, bytes);
    auto row = s.db.one(std::string("SELECT ") + kPageCols + " FROM notebook_pages WHERE id = ?1", {page});
    tx.commit();
    send_json(res, 200, page_json(*row));
  });

  r.del(R"(/boards/([^/]+)/notebook/([^/]+))", [](Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    const std::string board = path_id(req, 1, "board");
    const std::string page = path_id(req, 2, "page");
    Tx tx(s.db);
    s.role(s.db, board, uid);
    // The delete is scoped to the board, and zero affected rows (unknown page, or a page on
    // another board) answers 404.
    if (s.db.run("DELETE FROM notebook_pages WHERE id = ?1 AND board_id = ?2", {page, board}) == 0)
      throw HttpError(404, "page not found");
    tx.commit();
    no_content(res);
  });
}

}  // namespace mq
