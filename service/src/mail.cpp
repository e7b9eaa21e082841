/*
 * Delivers mail by writing each message as a file into a directory rather than over the network.
 * send builds the headers and a body with CRLF line ends and capped lines. It writes them to a
 * hidden temporary file, then renames that file to its .eml name, so a reader of the directory
 * never finds a half-written message. A failed write or rename removes the temporary file and
 * throws HttpError 500.
 */
#include "mail.h"

#include <cstdio>
#include <ctime>
#include <fstream>

#include "util.h"

namespace mq {

namespace {

constexpr std::size_t kMaxLineBytes = 990;  // the format's 998, with room to spare

// Header values may not carry line breaks; the address and subject are checked by callers, this is the last guard.
std::string header_safe(const std::string &value) {
  std::string out;
  // Each CR or LF becomes a space, so a value cannot start a header line of its own.
  for (char c : value) out += (c == '\r' || c == '\n') ? ' ' : c;
  return out;
}

// CRLF line ends and no line longer than the format allows.
std::string body_lines(const std::string &body) {
  std::string out, line;
  auto flush = [&] {
    // An overlong line is cut, not wrapped: the bytes past the cap are lost.
    if (line.size() > kMaxLineBytes) line.resize(kMaxLineBytes);
    out += line;
    out += "\r\n";
    line.clear();
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\r') {
      // CRLF counts as one break, and a lone CR or LF counts as one each: "a\r\nb\rc" gives
      // "a\r\nb\r\nc\r\n".
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
      flush();
    } else if (c == '\n') {
      flush();
    } else {
      line += c;
    }
  }
  // A last line without a break still gets CRLF; an empty body gives an empty string.
  if (!line.empty()) flush();
  return out;
}

std::string rfc5322_date(Millis ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  static const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace

Mailer::Mailer(std::filesystem::path dir, std::string from) : dir_(std::move(dir)), from_(std::move(from)) {
  std::filesystem::create_directories(dir_);
  // The messages hold live sign-in codes and invitation links: readable by this user only.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

void Mailer::send(const std::string &to, const std::string &subject, const std::string &body) {
  const Millis now = now_ms();
  char stamp[64];
  // Zero-padded fields make names sort by time: now 42 and sequence 7 give 0000000000042-000007,
  // and the random suffix keeps two such names apart.
  std::snprintf(stamp, sizeof stamp, "%013lld-%06u", static_cast<long long>(now), seq_.fetch_add(1) % 1000000);
  const std::string id = random_hex(8);
  const std::string name = std::string(stamp) + "-" + id;
  std::string msg;
  msg += "From: " + header_safe(from_) + "\r\n";
  msg += "To: " + header_safe(to) + "\r\n";
  msg += "Subject: " + header_safe(subject) + "\r\n";
  msg += "Date: " + rfc5322_date(now) + "\r\n";
  msg += "Message-ID: <" + name + "@marblequill.localhost>\r\n";
  msg += "MIME-Version: 1.0\r\n";
  msg += "Content-Type: text/plain; charset=utf-8\r\n";
  msg += "Content-Transfer-Encoding: 8bit\r\n";
  msg += "\r\n";
  msg += body_lines(body);

  const auto tmp = dir_ / ("." + name + ".tmp");
  const auto final_path = dir_ / (name + ".eml");
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << msg;
    // Flushing first makes a failed write of buffered data show in the stream state.
    f.flush();
    if (!f) {
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      throw HttpError(500, "could not send the e-mail");
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, final_path, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    throw HttpError(500, "could not send the e-mail");
  }
}

}  // namespace mq
