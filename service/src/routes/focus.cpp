// Finished focus sessions, which count towards their note.
#include "json_out.h"
#include "service_impl.h"

namespace mq {

void focus_routes(Routes &r) {
  r.post("/focus/sessions", [](Service::Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    Body b(req.body);
    b.only({"ticket_id", "duration_seconds", "started_at"});
    std::optional<std::string> ticket_id;
    // A missing or null ticket_id records a session tied to no note; the note is then never
    // counted or touched, and ticket_focus_count in the answer stays null.
    if (b.has("ticket_id") && !b.is_null("ticket_id")) ticket_id = checked_id(b, "ticket_id");
    if (!b.has("duration_seconds")) throw HttpError(422, "duration_seconds is required");
    const json &d = b.raw("duration_seconds");
    // Rejects non-integers such as 1.5, zero, negatives and anything above kMaxFocusSeconds, all
    // before any database work.
    if (!d.is_number_integer() || d.get<std::int64_t>() <= 0 || d.get<std::int64_t>() > kMaxFocusSeconds)
      throw HttpError(422, "duration_seconds must be a whole number of seconds up to a day");
    auto started = parse_iso_time(b.str("started_at", kMaxTimeField));
    if (!started) throw HttpError(422, "started_at must be an ISO 8601 time");
    Tx tx(s.db);
    std::optional<Row> note;
    // ticket_for throws 404 unless the note sits on a board the caller owns or has joined, so no
    // session row is written for a note the caller can't reach.
    if (ticket_id) note = s.ticket_for(*ticket_id, uid);
    s.db.run("INSERT INTO focus_sessions (user_id, ticket_id, duration_seconds, started_at, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
             {uid, ticket_id ? Value(*ticket_id) : Value(nullptr), d.get<std::int64_t>(), *started, s.now()});
    json count = nullptr;
    if (ticket_id) {
      s.db.run("UPDATE tickets SET focus_count = focus_count + 1 WHERE id = ?1", {*ticket_id});
      // The count is read back inside the same transaction, so the answer already includes this
      // session.
      count = s.db.one("SELECT focus_count FROM tickets WHERE id = ?1", {*ticket_id})->i64(0);
      tx.touch_board(note->str(TicketCol::board_id));
    }
    tx.commit();
    send_json(res, 201, {{"ticket_focus_count", count}});
  });
}

}  // namespace mq
