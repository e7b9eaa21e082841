// Notes ("tickets" on the wire): create, change, delete, finished-note history and restore.
#include "json_out.h"
#include "service_impl.h"

namespace mq {

namespace {

// Absent and null both give nullopt, and the text is bounded by kMaxDrawingBytes through
// nullable_str.
std::optional<std::string> checked_drawing(const Body &b) { return b.nullable_str("drawing", kMaxDrawingBytes); }

// Turns an absent optional into SQL NULL, so a cleared field is stored as NULL rather than an
// empty string.
Value val(const std::optional<std::string> &v) { return v ? Value(*v) : Value(nullptr); }

}  // namespace

void note_routes(Routes &r) {
  using Impl = Service::Impl;

  r.post("/tickets", [](Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    Body b(req.body);
    // The second list names fields that are accepted but never read: focus_count is inserted as 0
    // and all timestamps come from now. A client can therefore send back a full note it got
    // earlier without a 422.
    b.only({"id", "board_id", "name", "status", "description", "assignee", "color", "drawing", "checklist", "position",
            "rotation"},
           {"focus_count", "created_at", "updated_at", "done_at"});
    // The caller chooses the note's id, which must be a lower-case uuid; an id already used on any
    // board answers 409 further down.
    const std::string id = checked_id(b, "id");
    const std::string board_id = checked_id(b, "board_id");
    const std::string name = checked_note_name(b);
    const std::string status = checked_status(b);
    auto description = b.nullable_str("description", kMaxDescription);
    auto assignee = b.nullable_str("assignee", kMaxAssignee);
    auto color = b.nullable_color("color");
    auto drawing = checked_drawing(b);
    auto checklist = checked_checklist(b);
    std::optional<double> position;
    // Without a position, the note goes after the last note with the same status. Note that
    // value_or evaluates next_ticket_position even when a position was given.
    if (b.has("position") && !b.is_null("position")) position = b.num("position");
    const double rotation = checked_rotation(b);

    Tx tx(s.db);
    // The access check comes first, so a caller without access to the board gets 404 before
    // learning whether the id is taken.
    s.role(s.db, board_id, uid);
    // The duplicate check spans every board, not just this one, because a note id is looked up
    // alone elsewhere (ticket_for, ticket_row).
    if (s.db.one("SELECT 1 FROM tickets WHERE id = ?1", {id})) throw HttpError(409, "a note with this id already exists");
    // Every status counts toward the limit, including bin.
    if (s.db.one("SELECT COUNT(*) FROM tickets WHERE board_id = ?1", {board_id})->i64(0) >= kMaxNotesPerBoard)
      throw HttpError(422, "a board can hold at most " + std::to_string(kMaxNotesPerBoard) + " notes");
    const Millis now = s.now();
    const double pos = position.value_or(s.next_ticket_position(board_id, status));
    const std::int64_t bytes = s.stored_bytes(board_id);
    s.db.run(
        "INSERT INTO tickets (id, board_id, status, name, description, assignee, color, drawing, checklist, focus_count, "
        "position, rotation, created_at, updated_at, done_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, ?10, ?11, ?12, "
        "?12, ?13)",
        {id, board_id, status, name, val(description), val(assignee), val(color), val(drawing), val(checklist), pos, rotation,
         now, status == "done" ? Value(now) : Value(nullptr)});
    s.bytes_bound(board_id, bytes);
    // The answer is read back from the stored row before commit, so it holds the values as the
    // database keeps them.
    std::string answer = ticket_text(s.ticket_row(id));
    tx.touch_board(board_id);
    tx.commit();
    send_text(res, 201, std::move(answer));
  });

  // Lists finished notes across every board the caller owns or joined, newest first, optionally
  // narrowed to one board and to a done_at range.
  r.get("/tickets/history", [](Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    Value board = nullptr, from = nullptr, to = nullptr;
    // An empty query parameter means no filter; a non-empty board_id must be a lower-case uuid.
    if (std::string id = req.param("board_id"); !id.empty()) {
      if (!is_uuid(id)) throw HttpError(422, "board_id must be a lower-case uuid");
      board = id;
    }
    auto time_param = [&](const char *k, Value &out) {
      const std::string v = req.param(k);
      if (v.empty()) return;
      auto t = parse_iso_time(v);
      if (!t) throw HttpError(422, std::string(k) + " must be an ISO 8601 time");
      out = *t;
    };
    time_param("from", from);
    time_param("to", to);
    ReadTx rt(s.reads);
    // With a board filter, a missing or foreign board answers 404 instead of an empty list;
    // without one, kMyBoards alone limits the rows.
    if (auto *id = std::get_if<std::string>(&board)) s.role(rt.db(), *id, uid);
    std::string out = "[";
    bool first = true;
    // Each of ?2, ?3 and ?4, when null, switches its condition off; both time bounds are
    // inclusive. id breaks ties between notes finished in the same millisecond.
    rt.db().each(std::string("SELECT ") + kTicketCols + " FROM tickets WHERE board_id IN (" + kMyBoards +
                     ") AND status = 'done' AND done_at IS NOT NULL AND (?2 IS NULL OR board_id = ?2) "
                     "AND (?3 IS NULL OR done_at >= ?3) AND (?4 IS NULL OR done_at <= ?4) "
                     "ORDER BY done_at DESC, id",
                 {uid, board, from, to}, [&](const Cols &t) {
                   // The array is built as text, with a comma before every element but the first;
                   // an empty result gives "[]".
                   if (!first) out += ',';
                   first = false;
                   put_ticket(out, t);
                 });
    out += ']';
    send_text(res, 200, std::move(out));
  });

  r.patch(R"(/tickets/([^/]+))", [](Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    const std::string id = path_id(req, 1, "note");
    Body b(req.body);
    b.only({"name", "description", "assignee", "status", "color", "checklist", "position"});
    if (!b.has_any({"name", "description", "assignee", "status", "color", "checklist", "position"}))
      throw HttpError(422, "nothing to change");
    std::optional<std::string> name, status;
    if (b.has("name")) name = checked_note_name(b);
    if (b.has("status")) status = checked_status(b);
    // The outer optional records whether the field was sent and the inner one whether it was null,
    // so {"color": null} clears the column while leaving color out keeps it.
    std::optional<std::optional<std::string>> description, assignee, color, checklist;
    if (b.has("description")) description = b.nullable_str("description", kMaxDescription);
    if (b.has("assignee")) assignee = b.nullable_str("assignee", kMaxAssignee);
    if (b.has("color")) color = b.nullable_color("color");
    if (b.has("checklist")) checklist = checked_checklist(b);
    std::optional<double> position;
    // A present position must be a finite number; null is refused by num with "must be a number",
    // because position can't be cleared.
    if (b.has("position")) position = b.num("position");

    Tx tx(s.db);
    // ticket_for both checks access (404 otherwise) and supplies the old status, done_at and board
    // that the steps below need.
    Row cur = s.ticket_for(id, uid);
    const Millis now = s.now();
    // Taken before any update so that bytes_bound sees the combined growth of all field changes.
    const std::int64_t bytes = s.stored_bytes(cur.str(TicketCol::board_id));
    if (name) s.db.run("UPDATE tickets SET name = ?2 WHERE id = ?1", {id, *name});
    if (description) s.db.run("UPDATE tickets SET description = ?2 WHERE id = ?1", {id, val(*description)});
    if (assignee) s.db.run("UPDATE tickets SET assignee = ?2 WHERE id = ?1", {id, val(*assignee)});
    if (color) s.db.run("UPDATE tickets SET color = ?2 WHERE id = ?1", {id, val(*color)});
    if (checklist) s.db.run("UPDATE tickets SET checklist = ?2 WHERE id = ?1", {id, val(*checklist)});
    if (position) s.db.run("UPDATE tickets SET position = ?2 WHERE id = ?1", {id, *position});
    if (status) {
      const bool was_done = cur.str(TicketCol::status) == "done", is_done = *status == "done";
      // Finished time stays while the note stays finished (or unfinished), and starts or ends with the change.
      Value done_at = nullptr;
      if (was_done != is_done) {
        if (is_done) done_at = now;
      } else if (!cur.null(TicketCol::done_at)) {
        done_at = cur.i64(TicketCol::done_at);
      }
      s.db.run("UPDATE tickets SET status = ?2, done_at = ?3 WHERE id = ?1", {id, *status, done_at});
    }
    // updated_at changes on every accepted patch, including one that only moves the note.
    s.db.run("UPDATE tickets SET updated_at = ?2 WHERE id = ?1", {id, now});
    // Checked after every column is written, so a patch that grows one field but shrinks another
    // is judged by its net effect on the board.
    s.bytes_bound(cur.str(TicketCol::board_id), bytes);
    std::string answer = ticket_text(s.ticket_row(id));
    tx.touch_board(cur.str(TicketCol::board_id));
    tx.commit();
    send_text(res, 200, std::move(answer));
  });

  r.del(R"(/tickets/([^/]+))", [](Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    const std::string id = path_id(req, 1, "note");
    Tx tx(s.db);
    Row cur = s.ticket_for(id, uid);
    // The row is read first so the board id survives the delete and touch_board can be given it.
    s.db.run("DELETE FROM tickets WHERE id = ?1", {id});
    tx.touch_board(cur.str(TicketCol::board_id));
    tx.commit();
    no_content(res);
  });

  r.post(R"(/tickets/([^/]+)/restore)", [](Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    const std::string id = path_id(req, 1, "note");
    Tx tx(s.db);
    Row cur = s.ticket_for(id, uid);
    if (cur.str(TicketCol::status) != "done") throw HttpError(409, "the note isn't finished");
    const double pos = s.next_ticket_position(cur.str(TicketCol::board_id), "todo");
    s.db.run("UPDATE tickets SET status = 'todo', done_at = NULL, position = ?2, updated_at = ?3 WHERE id = ?1",
             {id, pos, s.now()});
    tx.touch_board(cur.str(TicketCol::board_id));
    tx.commit();
    no_content(res);
  });
}

}  // namespace mq
