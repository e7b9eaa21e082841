// Sign-in by mailed code or password, the session, and the account's settings.
#include <sodium.h>

#include <future>

#include "json_out.h"
#include "service_impl.h"

namespace mq {

namespace {

constexpr Millis kCodeLife = 10 * kMinute;
// Wrong tries that use a code up; only those from addresses where the account has signed in count, so a
// stranger's guesses never void the owner's mailed code.
constexpr int kCodeTries = 5;
// Code mails to one address an hour, counted apart for requests from addresses where the account has signed in
// and from anywhere else, so strangers can't use up the owner's share. Past it a request is answered as sent
// and sends nothing.
constexpr Millis kMailWindow = 60 * kMinute;
constexpr int kMailsPerWindow = 5;
// Failed checks in a day before a client address must pause.
constexpr int kAddressFailures = 10;
// Failed checks in a day on one account from all the addresses where it never signed in, together: past it
// their code checks are refused and their password sign-in pauses. See the README for what this bounds.
constexpr int kStrangerFailures = 10;

struct Failures {
  std::int64_t count = 0;
  Millis last = 0;
};

// `where` picks the failures by ?1.
Failures failures(Db &d, const char *where, const std::string &key, Millis now) {
  struct C {
    enum : std::size_t { count, last };
  };
  auto row = d.one(std::string("SELECT COUNT(*), MAX(failed_at) FROM auth_failures WHERE ") + where + " AND failed_at > ?2",
                   {key, now - kDay});
  return {row->i64(C::count), row->null(C::last) ? 0 : row->i64(C::last)};
}
constexpr const char *kFromAddress = "address = ?1";
constexpr const char *kStrangersOn = "email = ?1 AND stranger = 1";

constexpr std::int64_t kMaxPauseDoublings = 12;  // beyond this the pause is a day anyway

// One minute once the allowed failures are used, doubling with each further one, at most a day.
Millis pause_left(const Failures &f, int allowed, Millis now) {
  if (f.count < allowed) return 0;
  const Millis pause = std::min<Millis>(kMinute << std::min<std::int64_t>(f.count - allowed, kMaxPauseDoublings), kDay);
  return std::max<Millis>(0, f.last + pause - now);
}

[[noreturn]] void paused(Millis left) {
  const Millis minutes = (left + kMinute - 1) / kMinute;
  throw HttpError(429, "too many wrong tries — try again in " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes"));
}

// Returns the failure's row, for a check that takes its place before it knows the outcome.
std::int64_t record_failure(Db &d, const std::string &address, const std::string &email, bool stranger, Millis now) {
  d.run("DELETE FROM auth_failures WHERE failed_at <= ?1", {now - kDay});
  return d
      .one("INSERT INTO auth_failures (address, email, failed_at, stranger) VALUES (?1, ?2, ?3, ?4) RETURNING rowid",
           {address, email, now, static_cast<std::int64_t>(stranger)})
      ->i64(0);
}

void give_back(Db &d, std::int64_t failure) { d.run("DELETE FROM auth_failures WHERE rowid = ?1", {failure}); }

// The account of `email` has signed in from `address` before.
bool known_address(Db &d, const std::string &email, const std::string &address) {
  return d.one("SELECT 1 FROM sign_in_addresses WHERE user_id = (SELECT id FROM users WHERE email = ?1) AND address = ?2",
               {email, address})
      .has_value();
}

void remember_address(Db &d, const std::string &uid, const std::string &address, Millis now) {
  d.run("INSERT INTO sign_in_addresses (user_id, address, last_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(user_id, address) DO UPDATE SET last_at = excluded.last_at",
        {uid, address, now});
}

// A code kept readable for this process only (see Impl::code_key), as hex of nonce and box.
std::string seal(const std::string &key, const std::string &code) {
  std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + code.size(), '\0');
  auto *b = reinterpret_cast<unsigned char *>(box.data());
  randombytes_buf(b, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(b + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char *>(code.data()), code.size(), b,
                        reinterpret_cast<const unsigned char *>(key.data()));
  std::string hex(box.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), b, box.size());
  hex.pop_back();
  return hex;
}

// Empty when the code was sealed by an earlier run of the service.
std::optional<std::string> unseal(const std::string &key, const std::string &hex) {
  std::string box(hex.size() / 2, '\0');
  std::size_t n = 0;
  auto *b = reinterpret_cast<unsigned char *>(box.data());
  if (sodium_hex2bin(b, box.size(), hex.data(), hex.size(), nullptr, &n, nullptr) != 0 ||
      n < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return std::nullopt;
  std::string code(n - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(code.data()), b + crypto_secretbox_NONCEBYTES,
                                 n - crypto_secretbox_NONCEBYTES, b, reinterpret_cast<const unsigned char *>(key.data())) != 0)
    return std::nullopt;
  return code;
}

// Checks cheap limits before any hashing or code comparison.
void admit(Service::Impl &s, const http::Request &req, Millis now) {
  if (!s.limits.admit(req.remote, now)) throw HttpError(429, "too many requests — try again in a minute");
}

void address_pause(Db &d, const std::string &address, Millis now) {
  if (Millis left = pause_left(failures(d, kFromAddress, address, now), kAddressFailures, now)) paused(left);
}

// A hash of nothing in particular, checked when an address has no password, so both cost the same. Made once
// in the background at start so the first such sign-in costs no more than a real one.
std::shared_future<std::string> &stand_in_future() {
  static std::shared_future<std::string> hash = std::async(std::launch::async, [] { return hash_password(random_token(16)); }).share();
  return hash;
}
void stand_in_hash_start() { stand_in_future(); }
const std::string &stand_in_hash() { return stand_in_future().get(); }

}  // namespace

void auth_routes(Routes &r) {
  using Impl = Service::Impl;
  stand_in_hash_start();

  r.post("/auth/request-code", [](Impl &s, const http::Request &req, http::Response &res) {
    const Millis now = s.now();
    admit(s, req, now);
    Body b(req.body);
    b.only({"email"});
    const std::string typed = b.str("email", kMaxEmailField);
    const std::string email = s.account_email(typed);
    if (!s.usable_email(email)) {
      // An address some account could hold is answered as sent and sends nothing, account or not: the answer
      // never tells a stranger which look-alike addresses have one.
      if (is_plausible_email(earlier_email_form(typed))) return no_content(res);
      throw HttpError(422, "enter a valid email address");
    }
    Tx tx(s.db);
    const bool stranger = !known_address(s.db, email, req.remote);
    s.db.run("DELETE FROM code_requests WHERE requested_at <= ?1", {now - kMailWindow});
    auto mails = s.db.one("SELECT COUNT(*) FROM code_requests WHERE email = ?1 AND stranger = ?2",
                          {email, static_cast<std::int64_t>(stranger)});
    if (mails->i64(0) >= kMailsPerWindow) return no_content(res);
    // A code still valid is mailed again and lives on from now: a request never voids the code another one
    // brought, nor leaves the one it mails about to expire.
    auto pending = s.db.one("SELECT sealed FROM sign_in_codes WHERE email = ?1 AND expires_at > ?2", {email, now});
    std::optional<std::string> code;
    const Millis expires_at = now + kCodeLife;
    if (pending && !pending->null(0) && (code = unseal(s.code_key, pending->str(0)))) {
      s.db.run("UPDATE sign_in_codes SET expires_at = ?2 WHERE email = ?1", {email, expires_at});
    } else {
      code = random_code();
      const std::string salt = random_hex(16);
      s.db.run(
          "INSERT INTO sign_in_codes (email, salt, code_hash, tries_left, expires_at, requested_by, sealed) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(email) DO UPDATE SET salt = excluded.salt, "
          "code_hash = excluded.code_hash, tries_left = excluded.tries_left, expires_at = excluded.expires_at, "
          "requested_by = excluded.requested_by, sealed = excluded.sealed",
          {email, salt, hash_hex(*code, salt), static_cast<std::int64_t>(kCodeTries), expires_at, req.remote,
           seal(s.code_key, *code)});
    }
    s.db.run("INSERT INTO code_requests (email, requested_at, stranger) VALUES (?1, ?2, ?3)",
             {email, now, static_cast<std::int64_t>(stranger)});
    tx.commit();
    // Mailed only once the code is stored: a code the database refused would never verify.
    s.mail.send(email, "Your Marblequill sign-in code",
                "Your sign-in code is " + *code +
                    "\n\nIt works once, within the next " + std::to_string(kCodeLife / kMinute) +
                    " minutes.\nIf you didn't ask for it, you can ignore this e-mail.\n");
    no_content(res);
  });

  r.post("/auth/verify", [](Impl &s, const http::Request &req, http::Response &res) {
    const Millis now = s.now();
    admit(s, req, now);
    Body b(req.body);
    b.only({"email", "code", "landing_background_on_register", "password"});
    const std::string email = s.account_email(b.str("email", kMaxEmailField));
    const std::string code = b.str("code", kMaxCodeField);
    b.nullable_str("landing_background_on_register", kMaxColorField);  // type-checked; the page makes the first board itself
    std::optional<std::string> password;
    if (b.has("password") && !b.is_null("password")) password = checked_password(b);
    {
      ReadTx rt(s.reads);
      address_pause(rt.db(), req.remote, now);
    }

    // Consumes the checked code and signs in; inside a write transaction.
    auto finish = [&](Tx &tx, const std::optional<std::string> &password_hash) {
      s.db.run("DELETE FROM sign_in_codes WHERE email = ?1", {email});
      struct U {
        enum : std::size_t { id, has_password };
      };
      auto user = s.db.one("SELECT id, password_hash IS NOT NULL FROM users WHERE email = ?1", {email});
      std::string uid;
      if (user) {
        uid = user->str(U::id);
        // A password sent along only sets a first one: replacing one goes through set-password.
        if (password_hash && user->i64(U::has_password) == 0) {
          s.db.run("UPDATE users SET password_hash = ?2 WHERE id = ?1", {uid, *password_hash});
          s.db.run("DELETE FROM sessions WHERE user_id = ?1", {uid});
        }
      } else {
        uid = random_uuid();
        s.db.run("INSERT INTO users (id, email, password_hash, created_at) VALUES (?1, ?2, ?3, ?4)",
                 {uid, email, password_hash ? Value(*password_hash) : Value(nullptr), now});
      }
      remember_address(s.db, uid, req.remote, now);
      const std::string token = s.new_session(uid);
      json answer = {{"token", token}, {"user", s.user_by_id(s.db, uid)}};
      tx.commit();
      send_json(res, 200, answer);
    };

    std::string checked_hash;
    {
      Tx tx(s.db);
      const bool stranger = !known_address(s.db, email, req.remote);
      auto refuse = [&] {
        record_failure(s.db, req.remote, email, stranger, now);
        tx.commit();
        throw HttpError(401, "invalid or expired code");
      };
      // Refused unchecked and uncounted: the strangers' checks on the account are used up for the day.
      if (stranger && failures(s.db, kStrangersOn, email, now).count >= kStrangerFailures)
        throw HttpError(401, "invalid or expired code");
      struct C {
        enum : std::size_t { salt, code_hash, tries_left, expires_at };
      };
      auto row = s.db.one("SELECT salt, code_hash, tries_left, expires_at FROM sign_in_codes WHERE email = ?1", {email});
      if (!row) refuse();
      if (row->i64(C::expires_at) <= now) {
        s.db.run("DELETE FROM sign_in_codes WHERE email = ?1", {email});
        refuse();
      }
      if (!equal_constant_time(hash_hex(code, row->str(C::salt)), row->str(C::code_hash))) {
        if (!stranger) {
          if (row->i64(C::tries_left) <= 1) s.db.run("DELETE FROM sign_in_codes WHERE email = ?1", {email});
          else s.db.run("UPDATE sign_in_codes SET tries_left = tries_left - 1 WHERE email = ?1", {email});
        }
        refuse();
      }
      if (!password) return finish(tx, std::nullopt);
      checked_hash = row->str(C::code_hash);
    }
    // The password is hashed only for a right code, and outside the write lock.
    std::string password_hash;
    {
      AuthLimits::HashSlot slot(s.limits);
      password_hash = hash_password(*password);
    }
    Tx tx(s.db);
    // Another request may have used or replaced the code meanwhile.
    struct C {
      enum : std::size_t { code_hash, expires_at };
    };
    auto row = s.db.one("SELECT code_hash, expires_at FROM sign_in_codes WHERE email = ?1", {email});
    if (!row || row->str(C::code_hash) != checked_hash || row->i64(C::expires_at) <= s.now()) throw HttpError(401, "invalid or expired code");
    finish(tx, password_hash);
  });

  r.post("/auth/login", [](Impl &s, const http::Request &req, http::Response &res) {
    const Millis now = s.now();
    admit(s, req, now);
    Body b(req.body);
    b.only({"email", "password"});
    const std::string email = s.account_email(b.str("email", kMaxEmailField));
    const std::string password = b.str("password");
    struct U {
      enum : std::size_t { id, password_hash };
    };
    std::optional<Row> user;
    bool stranger = true;
    std::int64_t place = 0;
    {
      // The check takes its place among the failures before it hashes, so that however many arrive at once no
      // more are checked than the pauses allow; a right password gives the place back.
      Tx tx(s.db);
      address_pause(s.db, req.remote, now);
      // Guesses spread over many addresses pause the account's password sign-in, except where it signed in before.
      stranger = !known_address(s.db, email, req.remote);
      if (stranger)
        if (Millis left = pause_left(failures(s.db, kStrangersOn, email, now), kStrangerFailures, now)) paused(left);
      user = s.db.one("SELECT id, password_hash FROM users WHERE email = ?1", {email});
      place = record_failure(s.db, req.remote, email, stranger, now);
      tx.commit();
    }
    const bool has_hash = user && !user->null(U::password_hash);
    bool ok = false;
    if (password.size() <= kMaxPasswordBytes) {
      std::optional<AuthLimits::HashSlot> slot;
      try {
        slot.emplace(s.limits);
      } catch (const HttpError &) {
        // Turned away unchecked: nothing was tried.
        Tx tx(s.db);
        give_back(s.db, place);
        tx.commit();
        throw;
      }
      // The same hash work for an unknown address, an account without a password and a wrong password.
      ok = verify_password(has_hash ? user->str(U::password_hash) : stand_in_hash(), password) && has_hash;
    }
    if (!ok) throw HttpError(401, "wrong email or password");
    Tx tx(s.db);
    give_back(s.db, place);
    const std::string uid = user->str(U::id);
    remember_address(s.db, uid, req.remote, now);
    const std::string token = s.new_session(uid);
    json answer = {{"token", token}, {"user", s.user_by_id(s.db, uid)}};
    tx.commit();
    send_json(res, 200, answer);
  });

  r.post("/auth/set-password", [](Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    Body b(req.body);
    b.only({"password"});
    const std::string password = checked_password(b);
    std::string hash;
    {
      AuthLimits::HashSlot slot(s.limits);
      hash = hash_password(password);
    }
    Tx tx(s.db);
    s.db.run("UPDATE users SET password_hash = ?2 WHERE id = ?1", {uid, hash});
    // A new password ends every other session, such as one opened with the old password.
    s.db.run("DELETE FROM sessions WHERE user_id = ?1 AND token_hash <> ?2", {uid, hash_hex(s.bearer(req))});
    json user = s.user_by_id(s.db, uid);
    tx.commit();
    send_json(res, 200, user);
  });

  r.patch("/auth/email-preferences", [](Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    Body b(req.body);
    b.only({"marketing_emails_enabled"});
    const bool enabled = b.boolean("marketing_emails_enabled");
    Tx tx(s.db);
    s.db.run("UPDATE users SET marketing_emails_enabled = ?2 WHERE id = ?1", {uid, static_cast<std::int64_t>(enabled)});
    json user = s.user_by_id(s.db, uid);
    tx.commit();
    send_json(res, 200, user);
  });

  r.patch("/auth/archive-preferences", [](Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    Body b(req.body);
    b.only({"archive_done_after_days"});
    if (!b.has("archive_done_after_days")) throw HttpError(422, "archive_done_after_days is required");
    const json &v = b.raw("archive_done_after_days");
    Value days = nullptr;
    if (!v.is_null()) {
      if (!v.is_number_integer() || (v.get<std::int64_t>() != 1 && v.get<std::int64_t>() != 7 && v.get<std::int64_t>() != 30))
        throw HttpError(422, "archive_done_after_days must be null, 1, 7 or 30");
      days = v.get<std::int64_t>();
    }
    Tx tx(s.db);
    s.db.run("UPDATE users SET archive_done_after_days = ?2 WHERE id = ?1", {uid, days});
    tx.touch_user(uid);  // which finished notes the list leaves out
    json user = s.user_by_id(s.db, uid);
    tx.commit();
    send_json(res, 200, user);
  });

  r.post("/auth/logout", [](Impl &s, const http::Request &req, http::Response &res) {
    s.auth(req);
    Tx tx(s.db);
    s.db.run("DELETE FROM sessions WHERE token_hash = ?1", {hash_hex(s.bearer(req))});
    tx.commit();
    no_content(res);
  });

  r.get("/auth/me", [](Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    ReadTx rt(s.reads);
    send_json(res, 200, s.user_by_id(rt.db(), uid));
  });
}

}  // namespace mq
