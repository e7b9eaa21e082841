// Answer writers. Notes are the bulk of every list answer, so they are written straight to text from the
// database's rows rather than through a JSON tree.
#pragma once

#include <charconv>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "columns.h"
#include "db.h"
#include "util.h"

namespace mq {

inline std::string dump(const nlohmann::json &j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

void put_str(std::string &o, std::string_view v);

inline void put_num(std::string &o, double d) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  o.append(buf, ec == std::errc() ? end : buf);
}

inline void put_int(std::string &o, std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  o.append(buf, end);
}

inline void put_time(std::string &o, std::int64_t ms) {
  char buf[kIsoTimeLength + 2];
  buf[0] = '"';
  write_iso_time(ms, buf + 1);
  buf[kIsoTimeLength + 1] = '"';
  o.append(buf, sizeof buf);
}

// `R` is a copied Row or a streaming Cols.
template <class R>
void put_opt_str(std::string &o, const R &r, std::size_t i) {
  if (r.null(i)) o += "null";
  else put_str(o, r.str(i));
}

// Columns as kTicketCols lists them.
template <class R>
void put_ticket(std::string &o, const R &r) {
  o += "{\"id\":";
  put_str(o, r.str(TicketCol::id));
  o += ",\"board_id\":";
  put_str(o, r.str(TicketCol::board_id));
  o += ",\"status\":";
  put_str(o, r.str(TicketCol::status));
  o += ",\"name\":";
  put_str(o, r.str(TicketCol::name));
  o += ",\"description\":";
  put_opt_str(o, r, TicketCol::description);
  o += ",\"assignee\":";
  put_opt_str(o, r, TicketCol::assignee);
  o += ",\"color\":";
  put_opt_str(o, r, TicketCol::color);
  o += ",\"drawing\":";
  put_opt_str(o, r, TicketCol::drawing);
  o += ",\"checklist\":";
  if (r.null(TicketCol::checklist)) o += "null";
  else o += r.str(TicketCol::checklist);  // stored as the JSON text the service wrote itself
  o += ",\"focus_count\":";
  put_int(o, r.i64(TicketCol::focus_count));
  o += ",\"position\":";
  put_num(o, r.f64(TicketCol::position));
  o += ",\"rotation\":";
  put_num(o, r.f64(TicketCol::rotation));
  o += ",\"created_at\":";
  put_time(o, r.i64(TicketCol::created_at));
  o += ",\"updated_at\":";
  put_time(o, r.i64(TicketCol::updated_at));
  o += ",\"done_at\":";
  if (r.null(TicketCol::done_at)) o += "null";
  else put_time(o, r.i64(TicketCol::done_at));
  o += '}';
}

inline std::string ticket_text(const Row &r) {
  std::string o;
  put_ticket(o, r);
  return o;
}

// Columns as kBoardCols lists them. Leaves the notes list open.
template <class R>
void open_board(std::string &o, const R &b) {
  o += "{\"id\":";
  put_str(o, b.str(BoardCol::id));
  o += ",\"user_id\":";
  put_str(o, b.str(BoardCol::user_id));
  o += ",\"name\":";
  put_str(o, b.str(BoardCol::name));
  o += ",\"color\":";
  put_opt_str(o, b, BoardCol::color);
  o += ",\"background_color\":";
  put_opt_str(o, b, BoardCol::background_color);
  o += ",\"position\":";
  put_num(o, b.f64(BoardCol::position));
  o += ",\"created_at\":";
  put_time(o, b.i64(BoardCol::created_at));
  o += ",\"tickets\":[";
}

inline void close_board(std::string &o) { o += "]}"; }

// Columns as kUserCols and kPageCols list them.
nlohmann::json user_json(const Row &r);
nlohmann::json page_json(const Row &r);

}  // namespace mq
