// Sign-in by mailed code or password, the session, and the account's settings.
#include <future>

#include "json_out.h"
#include "service_impl.h"

namespace mq {

namespace {

constexpr Millis kCodeLife = 10 * kMinute;
constexpr int kCodeTries = 5;
constexpr Millis kCodeWindow = 10 * kMinute;
constexpr int kCodesPerWindow = 5;
// Failed checks in a day before a client address must pause, and before an account's code is only accepted
// from the address that asked for it (so strangers can neither guess it nor use it up).
constexpr int kAddressFailures = 10;
constexpr int kAccountFailures = 10;

struct Failures {
  std::int64_t count = 0;
  Millis last = 0;
};

Failures failures(Db &d, const char *column, const std::string &key, Millis now) {
  auto row = d.one(std::string("SELECT COUNT(*), MAX(failed_at) FROM auth_failures WHERE ") + column + " = ?1 AND failed_at > ?2",
                   {key, now - kDay});
  return {row->i64(0), row->null(1) ? 0 : row->i64(1)};
}

// One minute once the allowed failures are used, doubling with each further one, at most a day.
Millis pause_left(const Failures &f, int allowed, Millis now) {
  if (f.count < allowed) return 0;
  const Millis pause = std::min<Millis>(kMinute << std::min<std::int64_t>(f.count - allowed, 12), kDay);
  return std::max<Millis>(0, f.last + pause - now);
}

[[noreturn]] void paused(Millis left) {
  const Millis minutes = (left + kMinute - 1) / kMinute;
  throw HttpError(429, "too many wrong tries — try again in " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes"));
}

void record_failure(Db &d, const std::string &address, const std::string &email, Millis now) {
  d.run("DELETE FROM auth_failures WHERE failed_at <= ?1", {now - kDay});
  d.run("INSERT INTO auth_failures (address, email, failed_at) VALUES (?1, ?2, ?3)", {address, email, now});
}

// Checks cheap limits before any hashing or code comparison.
void admit(Service::Impl &s, const http::Request &req, Millis now) {
  if (!s.limits.admit(req.remote, now)) throw HttpError(429, "too many requests — try again in a minute");
}

void address_pause(Service::Impl &s, const std::string &address, Millis now) {
  ReadTx r(s.reads);
  if (Millis left = pause_left(failures(r.db(), "address", address, now), kAddressFailures, now)) paused(left);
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
    const Millis now = now_ms();
    admit(s, req, now);
    Body b(req.body);
    b.only({"email"});
    const std::string email = normalize_email(b.str("email", 320));
    if (!is_valid_email(email)) throw HttpError(422, "enter a valid email address");
    const std::string code = random_code();
    const std::string salt = random_hex(16);
    Tx tx(s.db);
    s.db.run("DELETE FROM code_requests WHERE requested_at <= ?1", {now - kCodeWindow});
    auto count = s.db.one("SELECT COUNT(*) FROM code_requests WHERE email = ?1", {email});
    if (count && count->i64(0) >= kCodesPerWindow) throw HttpError(429, "too many codes requested — try again later");
    s.db.run("INSERT INTO code_requests (email, requested_at) VALUES (?1, ?2)", {email, now});
    // A new code replaces any earlier one for the address.
    s.db.run(
        "INSERT INTO sign_in_codes (email, salt, code_hash, tries_left, expires_at, requested_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
        "ON CONFLICT(email) DO UPDATE SET salt = excluded.salt, code_hash = excluded.code_hash, "
        "tries_left = excluded.tries_left, expires_at = excluded.expires_at, requested_by = excluded.requested_by",
        {email, salt, hash_hex(code, salt), static_cast<std::int64_t>(kCodeTries), now + kCodeLife, req.remote});
    s.mail.send(email, "Your Marblequill sign-in code",
                "Your sign-in code is " + code +
                    "\n\nIt works once, within the next 10 minutes.\nIf you didn't ask for it, you can ignore this e-mail.\n");
    tx.commit();
    no_content(res);
  });

  r.post("/auth/verify", [](Impl &s, const http::Request &req, http::Response &res) {
    const Millis now = now_ms();
    admit(s, req, now);
    Body b(req.body);
    b.only({"email", "code", "landing_background_on_register", "password"});
    const std::string email = normalize_email(b.str("email", 320));
    const std::string code = b.str("code", 16);
    b.nullable_str("landing_background_on_register", 64);  // type-checked; the page makes the first board itself
    std::optional<std::string> password;
    if (b.has("password") && !b.is_null("password")) password = checked_password(b);
    address_pause(s, req.remote, now);

    // Consumes the checked code and signs in; inside a write transaction.
    auto finish = [&](Tx &tx, const std::optional<std::string> &password_hash) {
      s.db.run("DELETE FROM sign_in_codes WHERE email = ?1", {email});
      auto user = s.db.one("SELECT id, password_hash IS NOT NULL FROM users WHERE email = ?1", {email});
      std::string uid;
      if (user) {
        uid = user->str(0);
        // A password sent along only sets a first one: replacing one goes through set-password.
        if (password_hash && user->i64(1) == 0) {
          s.db.run("UPDATE users SET password_hash = ?2 WHERE id = ?1", {uid, *password_hash});
          s.db.run("DELETE FROM sessions WHERE user_id = ?1", {uid});
        }
      } else {
        uid = random_uuid();
        s.db.run("INSERT INTO users (id, email, password_hash, created_at) VALUES (?1, ?2, ?3, ?4)",
                 {uid, email, password_hash ? Value(*password_hash) : Value(nullptr), now});
      }
      const std::string token = s.new_session(uid);
      json answer = {{"token", token}, {"user", s.user_by_id(s.db, uid)}};
      tx.commit();
      send_json(res, 200, answer);
    };

    std::string checked_hash;
    {
      Tx tx(s.db);
      auto refuse = [&] {
        record_failure(s.db, req.remote, email, now);
        tx.commit();
        throw HttpError(401, "invalid or expired code");
      };
      auto row = s.db.one("SELECT salt, code_hash, tries_left, expires_at, requested_by FROM sign_in_codes WHERE email = ?1", {email});
      if (!row) refuse();
      if (row->i64(3) <= now) {
        s.db.run("DELETE FROM sign_in_codes WHERE email = ?1", {email});
        refuse();
      }
      // Codes from before requesters were recorded count as anyone's.
      const bool requester = row->null(4) || row->str(4) == req.remote;
      if (!requester && failures(s.db, "email", email, now).count >= kAccountFailures) refuse();
      if (!equal_constant_time(hash_hex(code, row->str(0)), row->str(1))) {
        // Only the requester's own wrong tries use the code up; a stranger's leave the mailed code working.
        if (requester) {
          if (row->i64(2) <= 1) s.db.run("DELETE FROM sign_in_codes WHERE email = ?1", {email});
          else s.db.run("UPDATE sign_in_codes SET tries_left = tries_left - 1 WHERE email = ?1", {email});
        }
        refuse();
      }
      if (!password) return finish(tx, std::nullopt);
      checked_hash = row->str(1);
    }
    // The password is hashed only for a right code, and outside the write lock.
    std::string password_hash;
    {
      AuthLimits::HashSlot slot(s.limits);
      password_hash = hash_password(*password);
    }
    Tx tx(s.db);
    // Another request may have used or replaced the code meanwhile.
    auto row = s.db.one("SELECT code_hash, expires_at FROM sign_in_codes WHERE email = ?1", {email});
    if (!row || row->str(0) != checked_hash || row->i64(1) <= now_ms()) throw HttpError(401, "invalid or expired code");
    finish(tx, password_hash);
  });

  r.post("/auth/login", [](Impl &s, const http::Request &req, http::Response &res) {
    const Millis now = now_ms();
    admit(s, req, now);
    Body b(req.body);
    b.only({"email", "password"});
    const std::string email = normalize_email(b.str("email", 320));
    const std::string password = b.str("password");
    address_pause(s, req.remote, now);
    std::optional<Row> user;
    {
      ReadTx rt(s.reads);
      // Guesses spread over many addresses still pause the account's password sign-in (codes keep working).
      if (Millis left = pause_left(failures(rt.db(), "email", email, now), kAccountFailures, now)) paused(left);
      user = rt.db().one("SELECT id, password_hash FROM users WHERE email = ?1", {email});
    }
    const bool has_hash = user && !user->null(1);
    bool ok = false;
    if (password.size() <= 1024) {
      // The same hash work for an unknown address, an account without a password and a wrong password.
      AuthLimits::HashSlot slot(s.limits);
      ok = verify_password(has_hash ? user->str(1) : stand_in_hash(), password) && has_hash;
    }
    Tx tx(s.db);
    if (!ok) {
      record_failure(s.db, req.remote, email, now);
      tx.commit();
      throw HttpError(401, "wrong email or password");
    }
    const std::string token = s.new_session(user->str(0));
    json answer = {{"token", token}, {"user", s.user_by_id(s.db, user->str(0))}};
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
