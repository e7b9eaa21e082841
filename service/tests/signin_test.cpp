// Sign-in under attack: the service runs in this process on a clock the tests move, and every 127.x.y.z
// source address is another client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "http.h"
#include "loopback.h"
#include "service.h"
#include "util.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace mq::test;

namespace {

constexpr mq::Millis kMinute = 60 * 1000;
constexpr mq::Millis kHour = 60 * kMinute;
constexpr mq::Millis kDay = 24 * kHour;

// A year of guessing at the rate it allows finds a code with a probability below 4%.
static_assert(365.0 * kSignIn.stranger_checks_per_day / mq::kCodeCount < 0.04);

class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    signal(SIGPIPE, SIG_IGN);
    dir_ = fs::temp_directory_path() / ("mq-signin-test-" + mq::random_hex(6));
    fs::create_directories(dir_);
    mq::Config cfg;
    cfg.db_path = (dir_ / "board.db").string();
    cfg.mail_dir = (dir_ / "mail").string();
    cfg.clock = [this] { return now_.load(); };
    service_ = std::make_unique<mq::Service>(cfg);
    server_ = std::make_unique<mq::http::Server>(service_->http_options());
    service_->install(*server_);
    port_ = server_->listen("127.0.0.1", 0);
    thread_ = std::thread([this] { server_->run(); });
  }
  void TearDown() override {
    server_->stop();
    thread_.join();
    server_.reset();
    service_.reset();
    fs::remove_all(dir_);
  }

  struct Answer {
    int status;
    json body;
  };
  Answer post(const std::string &from, const std::string &path, const json &body) {
    const std::string a = raw_exchange(port_, request_text("POST", path, body.dump()), from);
    return {status_of(a), json::parse(body_of(a), nullptr, false)};
  }
  int request_code(const std::string &from, const std::string &email) {
    return post(from, "/auth/request-code", {{"email", email}}).status;
  }
  int verify(const std::string &from, const std::string &email, const std::string &code) {
    return post(from, "/auth/verify", {{"email", email}, {"code", code}}).status;
  }
  int login(const std::string &from, const std::string &email, const std::string &password) {
    return post(from, "/auth/login", {{"email", email}, {"password", password}}).status;
  }

  std::size_t mail_count(const std::string &email) { return mails_to(dir_ / "mail", email).size(); }
  std::string newest_code(const std::string &email) {
    auto mails = mails_to(dir_ / "mail", email);
    return mails.empty() ? "" : code_in(mails.back().body);
  }
  static std::string other_than(const std::string &code) { return code == "00000" ? "00001" : "00000"; }
  // Asks for a code and signs in with the newest one mailed, as the owner reading the mailbox does.
  int code_sign_in(const std::string &from, const std::string &email) {
    EXPECT_EQ(request_code(from, email), 204);
    return verify(from, email, newest_code(email));
  }
  // An account made from `home`, with a password when one is given; `home` is then where it has signed in.
  void sign_up(const std::string &home, const std::string &email, const std::string &password = "") {
    ASSERT_EQ(request_code(home, email), 204);
    json body = {{"email", email}, {"code", newest_code(email)}};
    if (!password.empty()) body["password"] = password;
    ASSERT_EQ(post(home, "/auth/verify", body).status, 200);
  }
  // A client address no request has come from yet.
  std::string fresh_address() {
    ++fresh_;
    return "127.1." + std::to_string(fresh_ / 250) + "." + std::to_string(fresh_ % 250 + 1);
  }
  void advance(mq::Millis ms) { now_ += ms; }

  fs::path dir_;
  std::atomic<mq::Millis> now_{mq::now_ms()};
  std::unique_ptr<mq::Service> service_;
  std::unique_ptr<mq::http::Server> server_;
  std::thread thread_;
  int port_ = 0;
  int fresh_ = 0;
};

struct Attack {
  const char *name;
  bool fresh_addresses;  // every request from an address of its own, so no address pause holds it back
  bool wrong_codes;
};
const Attack kAttacks[] = {
    {"WrongPasswordsAndCodeRequestsFromOneAddress", false, false},
    {"TheSameAndWrongCodesEachFromANewAddress", true, true},
};

void PrintTo(const Attack &a, std::ostream *os) { *os << a.name; }

class UnderAttack : public SignIn, public ::testing::WithParamInterface<Attack> {};

// Six hours of a stranger's wrong passwords, code requests and wrong codes against one account: the owner,
// trying every half hour from where they signed up, gets in every time, by code and by password, and no hour
// brings the mailbox more than a few codes.
TEST_P(UnderAttack, AStrangerKeepsNeitherTheOwnerOutNorTheMailboxFull) {
  const Attack &a = GetParam();
  const std::string victim = "victim@example.com", home = "127.0.5.1";
  sign_up(home, victim, "correct horse battery");
  advance(kHour);
  auto stranger = [&] { return a.fresh_addresses ? fresh_address() : std::string("127.0.6.1"); };
  for (int i = 0; i < 10; ++i) login(stranger(), victim, "guess " + std::to_string(i));

  int signed_in = 0;
  std::string mailed;
  std::size_t mails_at_hour = mail_count(victim);
  for (int minute = 0; minute < 360; ++minute) {
    if (minute % 10 == 0) {
      for (int i = 0; i < 5; ++i) EXPECT_EQ(request_code(stranger(), victim), 204);
      const std::string wrong = other_than(newest_code(victim));
      if (a.wrong_codes)
        for (int i = 0; i < 5; ++i) EXPECT_EQ(verify(stranger(), victim, wrong), 401);
    }
    login(stranger(), victim, "guess at minute " + std::to_string(minute));  // whenever a pause has ended
    // By code, typing it in six minutes after asking, past the strangers' next requests; or by password.
    const bool by_code = minute / 30 % 2 == 0;
    if (by_code && minute % 30 == 15) {
      EXPECT_EQ(request_code(home, victim), 204);
      mailed = newest_code(victim);
    }
    if ((by_code && minute % 30 == 21) || (!by_code && minute % 30 == 15)) {
      const int status = by_code ? verify(home, victim, mailed) : login(home, victim, "correct horse battery");
      EXPECT_EQ(status, 200) << (by_code ? "by code" : "by password") << " at minute " << minute;
      signed_in += status == 200;
    }
    if (minute % 60 == 59) {
      EXPECT_LE(mail_count(victim) - mails_at_hour, 2u * kSignIn.mails_per_hour) << "in hour " << minute / 60;
      mails_at_hour = mail_count(victim);
    }
    advance(kMinute);
  }
  EXPECT_EQ(signed_in, 12);
}

INSTANTIATE_TEST_SUITE_P(SignIn, UnderAttack, ::testing::ValuesIn(kAttacks), [](const auto &info) { return info.param.name; });

// Failed code checks on one account from addresses where it never signed in are bounded all together, at
// most ten in any day, however many addresses make them; the owner's address is never held back.
TEST_F(SignIn, StrangersCodeChecksOnOneAccountAreBoundedPerDay) {
  struct Wrong {
    mq::Millis at;  // after the first
    int checks;
    bool from_home;
  };
  struct Case {
    const char *name;
    std::vector<Wrong> wrong;
    mq::Millis right_at;
    int status;  // of the right code from a new address
  };
  const int bound = kSignIn.stranger_checks_per_day, half = bound / 2;
  const Case cases[] = {
      {"one wrong check fewer leaves one more", {{0, bound - 1, false}}, 0, 200},
      {"the full count refuses even the right code", {{0, bound, false}}, 0, 401},
      {"for the rest of the day", {{0, bound, false}}, 23 * kHour, 401},
      {"until a day has passed", {{0, bound, false}}, kDay + kMinute, 200},
      {"counted over the last day at each check", {{0, half, false}, {12 * kHour, bound - half, false}}, 23 * kHour, 401},
      {"which the older ones have left", {{0, half, false}, {12 * kHour, bound - half, false}}, kDay + kMinute, 200},
      {"the owner's own wrong tries don't count", {{0, 4, true}, {0, bound - 1, false}}, 0, 200},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string email = "target" + std::to_string(++n) + "@example.com", home = "127.0.7." + std::to_string(n);
    sign_up(home, email);
    const mq::Millis start = now_;
    for (const Wrong &w : c.wrong) {
      now_ = start + w.at;
      for (int i = 0; i < w.checks; ++i) {
        const std::string from = w.from_home ? home : fresh_address();
        EXPECT_EQ(request_code(from, email), 204);
        EXPECT_EQ(verify(from, email, other_than(newest_code(email))), 401);
      }
    }
    now_ = start + c.right_at;
    const std::string stranger = fresh_address();
    ASSERT_EQ(request_code(stranger, email), 204);
    EXPECT_EQ(verify(stranger, email, newest_code(email)), c.status);
    EXPECT_EQ(code_sign_in(home, email), 200);
    advance(2 * kDay);  // the next case starts on a quiet day
  }
}

// Wrong passwords sent many at once: however they arrive, no more are checked than the pause allows. Each
// sign-in takes its place in the count before it hashes, and only a right password gives it back.
TEST_F(SignIn, ParallelWrongPasswordsAreCheckedNoMoreThanThePauseAllows) {
  struct Wave {
    int wrong, right;  // sign-ins sent at once
  };
  struct Case {
    const char *name;
    bool from_home;  // all from the owner's own address, else each from a new one
    std::vector<Wave> waves;
    int checked;     // wrong passwords answered "wrong" before the pause refused the rest
    int home_after;  // the right password from the owner's address afterwards
  };
  const int bound = kSignIn.stranger_checks_per_day;
  const std::vector<Wave> five_of_six(5, Wave{6, 0});
  std::vector<Wave> rights_between = {{bound / 2, 0}};
  rights_between.insert(rights_between.end(), 5, Wave{0, 1});
  rights_between.push_back({6, 0});
  const Case cases[] = {
      {"one at a time from new addresses", false, std::vector<Wave>(bound + 2, Wave{1, 0}), bound, 200},
      {"six at once from new addresses, five times", false, five_of_six, bound, 200},
      {"right passwords between them give their places back", false, rights_between, bound, 200},
      {"six at once from the owner's address, five times", true, five_of_six, kSignIn.address_failures_per_day, 429},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string email = "waves" + std::to_string(++n) + "@example.com", home = "127.0.10." + std::to_string(n);
    const std::string password = "correct horse battery";
    sign_up(home, email, password);
    int checked = 0, paused = 0;
    for (const Wave &w : c.waves) {
      std::vector<std::string> from;
      for (int i = 0; i < w.wrong + w.right; ++i) from.push_back(c.from_home ? home : fresh_address());
      std::vector<int> status(from.size());
      std::vector<std::thread> at_once;
      for (std::size_t i = 0; i < from.size(); ++i)
        at_once.emplace_back([&, i] {
          status[i] = login(from[i], email, static_cast<int>(i) < w.wrong ? "wrong " + std::to_string(i) : password);
        });
      for (auto &t : at_once) t.join();
      for (std::size_t i = 0; i < from.size(); ++i) {
        if (static_cast<int>(i) < w.wrong) EXPECT_TRUE(status[i] == 401 || status[i] == 429) << status[i];
        else EXPECT_EQ(status[i], 200);
        checked += status[i] == 401;
        paused += status[i] == 429;
      }
    }
    EXPECT_EQ(checked, c.checked);
    EXPECT_GT(paused, 0);
    EXPECT_EQ(login(home, email, password), c.home_after);
    advance(2 * kDay);  // the next case starts on a quiet day
  }
}

TEST_F(SignIn, ARequestMailsThePendingCodeAgainAndNeverVoidsIt) {
  const std::string home = "127.0.8.1", email = "owner@example.com";
  sign_up(home, email);
  ASSERT_EQ(request_code(fresh_address(), email), 204);
  const std::string code = newest_code(email);
  advance(kSignIn.code_life - kMinute);
  ASSERT_EQ(request_code(fresh_address(), email), 204);
  EXPECT_EQ(mail_count(email), 3u);
  EXPECT_EQ(newest_code(email), code);
  // It works for the full time the mail gives, counted from the newest mail.
  advance(kSignIn.code_life - kMinute);
  EXPECT_EQ(verify(home, email, code), 200);

  // Once it has expired, a request brings a new one; the old one stays refused.
  ASSERT_EQ(request_code(fresh_address(), email), 204);
  const std::string expired = newest_code(email);
  advance(kSignIn.code_life);
  ASSERT_EQ(request_code(fresh_address(), email), 204);
  if (newest_code(email) == expired) GTEST_SKIP() << "the new code repeats the old one, one time in 100000";
  EXPECT_EQ(verify(home, email, expired), 401);
  EXPECT_EQ(verify(home, email, newest_code(email)), 200);
}

TEST_F(SignIn, CodeMailsToOneAddressAreBoundedPerHourWithTheOwnersShareKept) {
  const std::string home = "127.0.9.1", email = "owner@example.com";
  sign_up(home, email);
  advance(kHour);
  const std::size_t before = mail_count(email);
  for (int i = 0; i < kSignIn.mails_per_hour + 3; ++i) EXPECT_EQ(request_code(fresh_address(), email), 204);  // answered as sent
  const std::size_t share = kSignIn.mails_per_hour;
  EXPECT_EQ(mail_count(email), before + share);
  // The owner's request from home still brings the code the strangers' mails carried.
  const std::string code = newest_code(email);
  EXPECT_EQ(request_code(home, email), 204);
  EXPECT_EQ(mail_count(email), before + share + 1);
  EXPECT_EQ(newest_code(email), code);
  EXPECT_EQ(verify(home, email, code), 200);
  advance(kHour + kMinute);
  EXPECT_EQ(request_code(fresh_address(), email), 204);
  EXPECT_EQ(mail_count(email), before + share + 2);
}

}  // namespace
