// Answer writers. Notes are the bulk of every list answer, so they are written straight to text from the
// database's rows rather than through a JSON tree.
#pragma once

#include <charconv>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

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
  if (r.null(8)) o += "null";
  else o += r.str(8);  // stored as the JSON text the service wrote itself
  o += ",\"focus_count\":";
  put_int(o, r.i64(9));
  o += ",\"position\":";
  put_num(o, r.f64(10));
  o += ",\"rotation\":";
  put_num(o, r.f64(11));
  o += ",\"created_at\":";
  put_time(o, r.i64(12));
  o += ",\"updated_at\":";
  put_time(o, r.i64(13));
  o += ",\"done_at\":";
  if (r.null(14)) o += "null";
  else put_time(o, r.i64(14));
  o += '}';
}

inline std::string ticket_text(const Row &r) {
  std::string o;
  put_ticket(o, r);
  return o;
}

// Board columns: id, user_id, name, color, background_color, position, created_at. Leaves the notes list open.
template <class R>
void open_board(std::string &o, const R &b) {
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
  o += ",\"tickets\":[";
}

inline void close_board(std::string &o) { o += "]}"; }

nlohmann::json user_json(const Row &r);
nlohmann::json page_json(const Row &r);

}  // namespace mq
