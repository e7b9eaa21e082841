/*
 * Writes strings as quoted JSON text into a caller's buffer, and turns user and page rows into
 * JSON objects with their times as ISO text.
 */
#include "json_out.h"

namespace mq {

void put_str(std::string &o, std::string_view v) {
  static const char kHex[] = "0123456789abcdef";
  o += '"';
  std::size_t run = 0;  // plain bytes are copied in runs rather than one at a time
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto c = static_cast<unsigned char>(v[i]);
    // Bytes from 0x20 up, including every byte of multi-byte UTF-8, are copied as they stand; only
    // the quote, the backslash and control bytes are escaped.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    o.append(v.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        o.append(esc, sizeof esc);
      }
    }
  }
  o.append(v.data() + run, v.size() - run);
  o += '"';
}

nlohmann::json user_json(const Row &r) {
  using nlohmann::json;
  using C = UserCol;
  // Flag columns hold integers, and any nonzero one becomes true; a null archive_done_after_days
  // becomes JSON null.
  return {{"id", r.str(C::id)},
          {"email", r.str(C::email)},
          {"has_password", r.i64(C::has_password) != 0},
          {"marketing_emails_enabled", r.i64(C::marketing_emails_enabled) != 0},
          {"archive_done_after_days", r.null(C::archive_done_after_days) ? json(nullptr) : json(r.i64(C::archive_done_after_days))},
          {"created_at", iso_time(r.i64(C::created_at))}};
}

nlohmann::json page_json(const Row &r) {
  using C = PageCol;
  return {{"id", r.str(C::id)},
          {"board_id", r.str(C::board_id)},
          {"title", r.str(C::title)},
          {"body", r.str(C::body)},
          {"position", r.f64(C::position)},
          {"created_at", iso_time(r.i64(C::created_at))},
          {"updated_at", iso_time(r.i64(C::updated_at))}};
}

}  // namespace mq
