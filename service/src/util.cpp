/*
 * Implements the helpers the service shares: the clock, UTC millisecond times to and from ISO 8601
 * text, random values from libsodium (hex, version-4 UUIDs, base64url tokens, five-digit codes),
 * BLAKE2b hashes, Argon2id password hashes, and the cleaning and checking of e-mail addresses and
 * other field text. Each function stands alone and holds no state. Within the file, `digits`
 * serves `parse_iso_time`, `write_iso_time` serves `iso_time`, `space_at` serves `trim_space` and
 * so `normalize_email`, and `shaped_like_email` is the shape check both address validators end
 * with.
 */
#include "util.h"

#include <sodium.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cctype>
#include <chrono>
#include <cstdio>

namespace mq {

Millis now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

// Reads exactly `n` decimal digits starting at `at` into `out`, e.g. "2026" gives 2026; false when
// the text is too short or any of them is not a digit, and `out` may then hold a partial value.
bool digits(std::string_view s, std::size_t at, std::size_t n, int &out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

void write_iso_time(Millis ms, char *out) {
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds{ms}};
  // Flooring rather than truncating keeps the time of day non-negative before the epoch: -1 ms
  // becomes 1969-12-31 with 23:59:59.999.
  const sys_days day = floor<days>(t);
  const hh_mm_ss<milliseconds> time{t - day};
  // The calendar repeats every 400 years: far days are brought into the range std::chrono's years cover.
  constexpr days kCycle{146097};
  // 146097 days are exactly 400 Gregorian years. The division truncates toward zero, so the day
  // left over stays within one cycle of the epoch, and its year plus `cycles * 400` gives the true
  // year.
  const std::int64_t cycles = day.time_since_epoch() / kCycle;
  const year_month_day date{day - cycles * kCycle};
  const std::int64_t y = static_cast<int>(date.year()) + cycles * 400;
  // Writes `v` as `width` digits right to left, zero-padded, and moves `out` past them; it expects
  // `v` to be non-negative.
  auto put = [&out](std::int64_t v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10) out[i] = static_cast<char>('0' + v % 10);
    out += width;
  };
  // Years outside 0..9999 cannot come from a clock or a parsed time; they are clamped rather than overflow the field.
  put(y < 0 ? 0 : y > 9999 ? 9999 : y, 4);
  *out++ = '-';
  put(static_cast<unsigned>(date.month()), 2);
  *out++ = '-';
  put(static_cast<unsigned>(date.day()), 2);
  *out++ = 'T';
  put(time.hours().count(), 2);
  *out++ = ':';
  put(time.minutes().count(), 2);
  *out++ = ':';
  put(time.seconds().count(), 2);
  *out++ = '.';
  put(time.subseconds().count(), 3);
  *out = 'Z';
}

std::string iso_time(Millis ms) {
  char buf[kIsoTimeLength];
  write_iso_time(ms, buf);
  // The buffer has no terminating NUL, so its length is given explicitly.
  return std::string(buf, sizeof buf);
}

std::optional<Millis> parse_iso_time(std::string_view s) {
  int y, mo, d, h, mi, sec = 0;
  // The shortest accepted text is "YYYY-MM-DDTHH:MM" (16 characters). The first digit check also
  // refuses texts under four characters, and the size check comes before any of s[4] to s[15] is
  // read.
  if (!digits(s, 0, 4, y) || s.size() < 16 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' || !digits(s, 8, 2, d) ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi))
    return std::nullopt;
  std::size_t i = 16;
  int frac_ms = 0;
  if (i < s.size() && s[i] == ':') {
    if (!digits(s, i + 1, 2, sec)) return std::nullopt;
    i += 3;
    // Seconds are optional; a fraction, with a dot or a comma, needs at least one digit. `scale`
    // goes 100, 10, 1, then 0, so digits past the third add nothing: ".5" is 500 ms and ".1239" is
    // 123 ms.
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
      ++i;
      std::size_t start = i;
      int scale = 100;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        frac_ms += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
      }
      if (i == start) return std::nullopt;
    }
  }
  int offset_min = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh)) return std::nullopt;
    std::size_t j = i + 3;
    if (j < s.size() && s[j] == ':') ++j;
    if (!digits(s, j, 2, om)) return std::nullopt;
    // Accepts "+05:30" or "+0530" as 330 minutes. The offset is subtracted below, so "10:00+02:00"
    // becomes 08:00 UTC.
    offset_min = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i = j + 2;
  } else {
    return std::nullopt;  // a time without a zone is ambiguous
  }
  // A second of 60 is let through and counts on into the next minute. Hours and minutes cannot be
  // negative because `digits` reads only digits, and four year digits limit years to 0000..9999.
  if (i != s.size() || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  // A day past the month's end counts on into the next month.
  using namespace std::chrono;
  const sys_days date{year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)}};
  const Millis days = date.time_since_epoch().count();
  // For example, 1970-01-02T00:00:01.5Z gives ((1 * 24 + 0) * 60 + 0 - 0) * 60000 + 1000 + 500 =
  // 86401500.
  return ((days * 24 + h) * 60 + mi - offset_min) * 60000 + static_cast<Millis>(sec) * 1000 + frac_ms;
}

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex writes a terminating NUL, so the buffer has one byte more than the 2 * `bytes`
  // hex digits, and that byte is dropped.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char *>(raw.data()), raw.size());
  hex.pop_back();
  return hex;
}

std::string random_uuid() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // Sets the version-4 and variant bits, leaving 122 random bits. The lower-case output is what
  // `is_uuid` accepts.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3],
                b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

bool is_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Dashes must stand at 8, 13, 18 and 23, and the digits must be lower-case hex; upper-case
    // text is refused.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // The encoded length counts the terminating NUL, which the resize below removes; 32 bytes give
  // 43 characters.
  std::string out(sodium_base64_encoded_len(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::string random_code() {
  char buf[8];
  static_assert(kCodeCount == 100000, "the format gives five digits");
  // randombytes_uniform draws with no modulo bias, and "%05u" keeps leading zeros, so 42 becomes
  // "00042".
  std::snprintf(buf, sizeof buf, "%05u", static_cast<unsigned>(randombytes_uniform(kCodeCount)));
  return buf;
}

std::string hash_hex(std::string_view data, std::string_view key) {
  unsigned char out[32];
  // An empty key gives the unkeyed hash.
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char *>(data.data()), data.size(),
                     key.empty() ? nullptr : reinterpret_cast<const unsigned char *>(key.data()), key.size());
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, out, sizeof out);
  return hex;
}

bool equal_constant_time(std::string_view a, std::string_view b) {
  // Texts of different lengths are unequal at once; only equal-length texts are compared in
  // constant time.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hash_password(const std::string &password) {
  char out[crypto_pwhash_STRBYTES];
  // The stored string carries the algorithm, its limits and the salt, so verifying needs nothing
  // else. A failure, such as running out of memory, becomes a 500 answer.
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw HttpError(500, "could not store the password");
  return out;
}

bool verify_password(const std::string &hash, const std::string &password) {
  // False both for a wrong password and for a hash string that cannot be parsed.
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trim(std::string_view text) {
  const char *ws = " \t\r\n\f\v";
  auto b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = text.find_last_not_of(ws);
  // ASCII white space only; a text that is all white space gives an empty string.
  return std::string(text.substr(b, e - b + 1));
}

namespace {

// Length of the Unicode white space (or BOM) at `s[i]`, 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  // Bytes past the end read as 0, so a sequence cut short at the end of the text never counts as a
  // space.
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  if (c == 0xc2 && (at(1) == 0x85 || at(1) == 0xa0)) return 2;
  if (c == 0xe1 && at(1) == 0x9a && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xe2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8a) || at(2) == 0xa8 || at(2) == 0xa9 || at(2) == 0xaf))
    return 3;  // U+2000..200A, U+2028, U+2029, U+202F
  if (c == 0xe2 && at(1) == 0x81 && at(2) == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  if (c == 0xef && at(1) == 0xbb && at(2) == 0xbf) return 3;  // U+FEFF
  return 0;
}

}  // namespace

std::string trim_space(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size()) {
    const std::size_t n = space_at(text, b);
    if (!n) break;
    b += n;
  }
  // `e` marks the end of the last code point that is not a space. Continuation bytes are skipped
  // with their lead byte, so a multibyte character is kept whole, while spaces between words stay.
  std::size_t e = b, i = b;
  while (i < text.size()) {
    const std::size_t n = space_at(text, i);
    if (n) {
      i += n;
    } else {
      ++i;
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) ++i;
      e = i;
    }
  }
  return std::string(text.substr(b, e - b));
}

std::string normalize_email(std::string_view email) {
  // The text is trimmed before it is normalised.
  const std::string trimmed = trim_space(email);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2 *nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation is unavailable");
  // Compatibility forms (full-width letters, ligatures) become the plain letters they stand for; what is
  // still not ASCII after this, is_valid_email refuses.
  const icu::UnicodeString folded = nfkc->normalize(icu::UnicodeString::fromUTF8(trimmed), status);
  if (U_FAILURE(status)) throw std::runtime_error("Unicode normalisation failed");
  std::string out;
  folded.toUTF8String(out);
  // Only ASCII letters are lower-cased; other letters keep their case, which `is_valid_email` then
  // refuses.
  return lower_ascii(out);
}

std::string earlier_email_form(std::string_view email) { return lower_ascii(trim(email)); }

namespace {

bool shaped_like_email(std::string_view e) {
  auto at = e.find('@');
  if (at == 0 || at == std::string_view::npos || e.find('@', at + 1) != std::string_view::npos) return false;
  auto domain = e.substr(at + 1);
  auto dot = domain.rfind('.');
  return dot != std::string_view::npos && dot > 0 && dot + 1 < domain.size() && domain.find("..") == std::string_view::npos;
}

}  // namespace

bool is_plausible_email(std::string_view e) {
  if (e.empty() || e.size() > kMaxEmailAddress) return false;
  // Unlike `is_valid_email`, bytes from 0x80 up pass here, so letters outside ASCII are allowed.
  for (unsigned char c : e)
    if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == ',' || c == ';' || c == '"' || c == '(' || c == ')' ||
        c == '\\')
      return false;
  // Line and paragraph separators end a header line for some mail software, like CR and LF do.
  for (std::string_view sep : {"\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"})
    if (e.find(sep) != std::string_view::npos) return false;
  return shaped_like_email(e);
}

bool is_valid_email(std::string_view e) {
  if (e.empty() || e.size() > kMaxEmailAddress) return false;
  // Only plain ASCII: any other letter, a combining mark, a zero-width, bidi or other space character can make
  // an address that reads as another one, in a member list or in a mail's header.
  for (unsigned char c : e)
    if (c <= 0x20 || c >= 0x7f || c == '<' || c == '>' || c == ',' || c == ';' || c == '"' || c == '(' || c == ')' ||
        c == '\\')
      return false;
  return shaped_like_email(e);
}

bool is_color(std::string_view s) {
  // Exactly seven characters; `isxdigit` takes either case.
  if (s.size() != 7 || s[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

std::size_t utf16_length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    // "é" (two bytes) counts 1, and a four-byte emoji counts 2, as a surrogate pair. Only lead
    // bytes are counted, so malformed text is not refused.
    if ((c & 0xc0) != 0x80) n += 1;  // a lead byte starts a code point
    if ((c & 0xf8) == 0xf0) n += 1;  // four-byte sequences need a surrogate pair
  }
  return n;
}

}  // namespace mq
