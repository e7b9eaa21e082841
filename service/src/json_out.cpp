#include "json_out.h"

namespace mq {

void put_str(std::string &o, std::string_view v) {
  static const char kHex[] = "0123456789abcdef";
  o += '"';
  std::size_t run = 0;  // plain bytes are copied in runs rather than one at a time
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto c = static_cast<unsigned char>(v[i]);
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
  return {{"id", r.str(0)},
          {"email", r.str(1)},
          {"has_password", r.i64(2) != 0},
          {"marketing_emails_enabled", r.i64(3) != 0},
          {"archive_done_after_days", r.null(4) ? json(nullptr) : json(r.i64(4))},
          {"created_at", iso_time(r.i64(5))}};
}

nlohmann::json page_json(const Row &r) {
  return {{"id", r.str(0)},       {"board_id", r.str(1)},
          {"title", r.str(2)},    {"body", r.str(3)},
          {"position", r.f64(4)}, {"created_at", iso_time(r.i64(5))},
          {"updated_at", iso_time(r.i64(6))}};
}

}  // namespace mq
