// Time parsing and formatting: the history range and focus sessions depend on them being exact.
#include <gtest/gtest.h>

#include "util.h"

using namespace mq;

// Offsets may be written with or without a colon, and a fraction may have one digit: ".5" is 500
// ms. A dot with no digits, a missing zone or month 13 is refused.
TEST(IsoTime, ParsesTheFormsClientsSend) {
  struct Case {
    const char *text;
    std::optional<Millis> want;
  } cases[] = {
      {"1970-01-01T00:00:00.000Z", 0},
      {"2026-12-16T00:48:17.123Z", 1797382097123},
      {"2026-12-16T00:48:17Z", 1797382097000},
      {"2026-12-16T01:48:17.123+01:00", 1797382097123},
      {"2026-12-15T19:48:17.123-0500", 1797382097123},
      {"2024-02-29T12:00:00.5Z", 1709208000500},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2026-12-16T00:48:17", std::nullopt},  // no zone
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-12-16 garbage", std::nullopt},
      {"2026-12-16T00:48:17.Z", std::nullopt},
      {"", std::nullopt},
  };
  // Comparing the optionals checks both acceptance and the value; nullopt equals only nullopt.
  for (const auto &c : cases) EXPECT_EQ(parse_iso_time(c.text), c.want) << c.text;
}

TEST(IsoTime, FormatsWithMillisecondsInUtcAndRoundTrips) {
  EXPECT_EQ(iso_time(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(iso_time(1797382097123), "2026-12-16T00:48:17.123Z");
  EXPECT_EQ(iso_time(-1), "1969-12-31T23:59:59.999Z");
  // Each value must come back unchanged from iso_time through parse_iso_time, including leap days,
  // the last millisecond of 2099 and a half second.
  for (Millis t : {Millis{951782400000}, Millis{4102444799999}, Millis{1709208000500}})
    EXPECT_EQ(parse_iso_time(iso_time(t)), t);
}

TEST(IsoTime, CalendarEdges) {
  struct Case {
    Millis ms;
    const char *text;
  } cases[] = {
      {951782400000, "2000-02-29T00:00:00.000Z"},     // a leap day of a century divisible by 400
      {4107542400000, "2100-03-01T00:00:00.000Z"},    // 2100 has no 29 February
      {-62167219200000, "0000-01-01T00:00:00.000Z"},  // the first time the format holds
      {253402300799999, "9999-12-31T23:59:59.999Z"},  // and the last
      {-62167219200001, "0000-12-31T23:59:59.999Z"},  // beyond it the year is clamped, the rest kept
      {253402300800000, "9999-01-01T00:00:00.000Z"},
      {253402300800000 + 400LL * 146097 * 86400000, "9999-01-01T00:00:00.000Z"},
  };
  for (const auto &c : cases) EXPECT_EQ(iso_time(c.ms), c.text) << c.ms;
  // A day past the month's end counts on into the next month.
  EXPECT_EQ(parse_iso_time("2026-02-31T00:00:00Z"), parse_iso_time("2026-03-03T00:00:00Z"));
}

TEST(SignInCode, IsFiveDigitsAndKeepsLeadingZeros) {
  bool saw_leading_zero = false;
  // With about one code in ten starting with '0', 3000 draws make a run without one vanishingly
  // rare.
  for (int i = 0; i < 3000; ++i) {
    std::string c = random_code();
    ASSERT_EQ(c.size(), 5u);
    ASSERT_TRUE(std::all_of(c.begin(), c.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) << c;
    saw_leading_zero |= c[0] == '0';
  }
  EXPECT_TRUE(saw_leading_zero);
}

TEST(Email, NormalisesAndRefusesWhatCouldBreakAMailHeader) {
  EXPECT_EQ(normalize_email("  Alice@X.com \t"), "alice@x.com");
  // No-break and ideographic spaces around the address are trimmed, and the full-width capital A
  // becomes a plain lower-case a.
  EXPECT_EQ(normalize_email("\u00a0\uff21lice@X.com\u3000"), "alice@x.com");
  EXPECT_EQ(normalize_email("\u00c9mile@x.com"), "\u00c9mile@x.com");  // case-folding stays ASCII only
  struct Case {
    const char *email;
    bool ok;
  } cases[] = {{"alice@x.com", true},   {"a.b+c@sub.example.org", true}, {"alice@x", false},
               {"@x.com", false},       {"alice@@x.com", false},         {"alice@x.com\r\nBcc: eve@y.com", false},
               {"alice bob@x.com", false}, {"alice@x..com", false},      {"", false},
               {"al\u00e9@x.com", false},  {"a\u0085b@x.com", false},        {"a@x.com\u2028Bcc: e@y.com", false},
               {"a\u2029@x.com", false}};
  // Line breaks in any form (CR LF, U+0085, U+2028, U+2029) are refused, as are any non-ASCII
  // letters and empty domain labels.
  for (const auto &c : cases) EXPECT_EQ(is_valid_email(c.email), c.ok) << c.email;
}

TEST(Text, TrimSpaceTakesEveryUnicodeSpaceButKeepsInnerOnes) {
  struct Case {
    const char *in, *out;
  } cases[] = {{"  plain ", "plain"},
               {"\u00a0\u00a0", ""},
               {"\u3000\u2003name\u202f\ufeff", "name"},
               {"two\u00a0words", "two\u00a0words"},
               {"\u00e9t\u00e9\t", "\u00e9t\u00e9"},
               {"", ""}};
  // Only leading and trailing spaces go, including U+FEFF; a no-break space between words stays,
  // and so do accented letters.
  for (const auto &c : cases) EXPECT_EQ(trim_space(c.in), c.out) << c.in;
}

TEST(Ids, OnlyLowerCaseUuidsAreOurs) {
  EXPECT_TRUE(is_uuid(random_uuid()));
  EXPECT_TRUE(is_uuid("a1b2c3d4-0000-4000-8000-00000000000f"));
  // Only lower-case hex digits are accepted, so the same id in capitals is refused.
  EXPECT_FALSE(is_uuid("A1B2C3D4-0000-4000-8000-00000000000F"));
  EXPECT_FALSE(is_uuid("a1b2c3d4-0000-4000-8000-00000000000g"));
  // A dash must stand in each separator position; another character there is refused.
  EXPECT_FALSE(is_uuid("a1b2c3d4x0000-4000-8000-00000000000f"));
}
