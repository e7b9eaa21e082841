// Small helpers shared by the service: time, randomness, hashing, validation.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mq {

// An error that becomes an HTTP answer {"detail": ...} with its status.
struct HttpError : std::runtime_error {
  int status;
  HttpError(int status_, const std::string &detail) : std::runtime_error(detail), status(status_) {}
};

using Millis = std::int64_t;

Millis now_ms();
// "2026-12-16T00:48:17.123Z"
std::string iso_time(Millis ms);
constexpr std::size_t kIsoTimeLength = 24;
// Writes exactly kIsoTimeLength characters.
void write_iso_time(Millis ms, char *out);
// ISO 8601 date-time with "Z" or a numeric offset; fractions of a second are kept to the millisecond.
std::optional<Millis> parse_iso_time(std::string_view text);

std::string random_uuid();
// A UUID in lower case, as the page makes them.
bool is_uuid(std::string_view text);
// `bytes` random bytes as unpadded base64url text.
std::string random_token(std::size_t bytes = 32);
// Sign-in codes: five decimal digits from a uniform secure source, leading zeros kept.
constexpr std::uint32_t kCodeCount = 100000;
std::string random_code();
std::string random_hex(std::size_t bytes);

// BLAKE2b-256 of `data`, optionally keyed, as lower-case hex.
std::string hash_hex(std::string_view data, std::string_view key = {});
bool equal_constant_time(std::string_view a, std::string_view b);

std::string hash_password(const std::string &password);
bool verify_password(const std::string &hash, const std::string &password);

// Trimmed of every Unicode space, in compatibility form (NFKC) and ASCII lower-cased; addresses are compared in
// this form everywhere.
std::string normalize_email(std::string_view email);
// The form the release before that rule stored an address in: trimmed of ASCII white space and ASCII
// lower-cased, nothing more. Accounts made then hold their address in this form.
std::string earlier_email_form(std::string_view email);
// What that release took for an address (any letters, no white space or line breaks). Every stored account's
// address is one; no account can hold anything else.
bool is_plausible_email(std::string_view earlier_form);
constexpr std::size_t kMaxEmailAddress = 254;
// A plausible single address of plain ASCII with no white space or control characters (safe in a mail header,
// and not one that only looks like another).
bool is_valid_email(std::string_view normalized);

// "#" and six hex digits, any case.
bool is_color(std::string_view text);
std::string lower_ascii(std::string_view text);
std::string trim(std::string_view text);
// Trims every kind of Unicode white space, the no-break spaces included.
std::string trim_space(std::string_view text);
// Length as a browser text field counts it (UTF-16 code units).
std::size_t utf16_length(std::string_view utf8);

}  // namespace mq
