// Who may see a board: members, invitations and accepting them.
#include "json_out.h"
#include "service_impl.h"

namespace mq {

namespace {

constexpr std::size_t kMaxMailBoardName = 200;  // bytes of a board's name an invitation mail shows

// Board names go into a mail body: no control characters, bounded length, cut on a character boundary.
std::string mail_text(const std::string &s, std::size_t max_bytes) {
  std::string out;
  // Only bytes below 0x20 and 0x7f become spaces; bytes of multi-byte UTF-8 characters are all
  // 0x80 or above and pass unchanged.
  for (unsigned char c : s) out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
  if (out.size() > max_bytes) {
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
    out.resize(cut);
    out += "…";
  }
  return out;
}

// Adds invite=token to the query part of app_url and keeps any fragment at the end. "base" gives
// "base?invite=T", "base?x=1#f" gives "base?x=1&invite=T#f", and "base?" gives "base?invite=T".
std::string invite_link(const std::string &app_url, const std::string &token) {
  std::string base = app_url, fragment;
  if (auto hash = base.find('#'); hash != std::string::npos) {
    fragment = base.substr(hash);
    base.resize(hash);
  }
  char sep = base.find('?') == std::string::npos ? '?' : '&';
  // A base already ending in ? or & needs no separator; '\0' marks that case for the check below.
  if (!base.empty() && (base.back() == '?' || base.back() == '&')) sep = '\0';
  std::string link = base;
  if (sep) link += sep;
  return link + "invite=" + token + fragment;
}

}  // namespace

void sharing_routes(Routes &r) {
  using Impl = Service::Impl;

  r.get(R"(/boards/([^/]+)/access)", [](Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    const std::string board = path_id(req, 1, "board");
    ReadTx rt(s.reads);
    // Any member may look; role throws 404 for everyone else. The role it returns decides below
    // whether invitations are shown.
    const std::string role = s.role(rt.db(), board, uid);
    struct M {
      enum : std::size_t { user_id, email, role };
    };
    struct I {
      enum : std::size_t { id, email, expires_at };
    };
    // The owner row comes from boards with sort key 0, and members sort by joined_at. ORDER BY 4,
    // 2 therefore puts the owner first, then members by join time, then by email. The fourth
    // column only sorts and is never read.
    auto members = rt.db().query(
        "SELECT u.id, u.email, 'owner', 0 FROM boards b JOIN users u ON u.id = b.user_id WHERE b.id = ?1 "
        "UNION ALL SELECT u.id, u.email, m.role, m.joined_at FROM board_members m JOIN users u ON u.id = m.user_id "
        "WHERE m.board_id = ?1 ORDER BY 4, 2",
        {board});
    std::vector<Row> invitations;
    // Pending invitations are the owner's business; members see only who is in.
    if (role == "owner")
      invitations = rt.db().query(
          "SELECT id, email, expires_at FROM invitations WHERE board_id = ?1 AND revoked_at IS NULL AND accepted_at IS NULL "
          "AND expires_at > ?2 ORDER BY created_at, id",
          {board, s.now()});
    json out = {{"members", json::array()}, {"invitations", json::array()}};
    for (const Row &m : members)
      out["members"].push_back({{"user_id", m.str(M::user_id)}, {"email", m.str(M::email)}, {"role", m.str(M::role)}});
    for (const Row &i : invitations)
      out["invitations"].push_back({{"id", i.str(I::id)}, {"email", i.str(I::email)}, {"expires_at", iso_time(i.i64(I::expires_at))}});
    send_json(res, 200, out);
  });

  r.post(R"(/boards/([^/]+)/invitations)", [](Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    const std::string board = path_id(req, 1, "board");
    Body b(req.body);
    b.only({"email", "role"});
    // account_email may map the typed address to an earlier stored form, so later checks compare
    // against the address an existing account would use.
    const std::string email = s.account_email(b.str("email", kMaxEmailField));
    // role may be left out; the only accepted value is editor, and the insert writes 'editor' in
    // both cases.
    if (b.has("role") && b.str("role") != "editor") throw HttpError(422, "role must be editor");
    Tx tx(s.db);
    // owner_only runs inside the transaction, so the ownership and membership checks and the
    // writes below see one consistent state.
    s.owner_only(board, uid, "invite people");
    // usable_email also lets through addresses that fail is_valid_email as long as an account
    // already uses them.
    if (!s.usable_email(email)) throw HttpError(400, "that email address can't be invited");
    auto me = s.db.one("SELECT email FROM users WHERE id = ?1", {uid});
    // This comparison is between normalised forms, so differently typed forms of the owner's own
    // address are caught too.
    if (me && me->str(0) == email) throw HttpError(400, "you can't invite yourself");
    // Only board_members is checked; the owner's own address is already refused just above.
    if (s.db.one("SELECT 1 FROM board_members m JOIN users u ON u.id = m.user_id WHERE m.board_id = ?1 AND u.email = ?2",
                 {board, email}))
      throw HttpError(409, "they're already a member");
    const Millis now = s.now();
    // A new invitation to the same address replaces the pending one, so only the newest link works.
    s.db.run("UPDATE invitations SET revoked_at = ?3 WHERE board_id = ?1 AND email = ?2 AND revoked_at IS NULL AND accepted_at IS NULL",
             {board, email, now});
    // The raw token only goes into the mail. The database keeps hash_hex(token), and both
    // invitation routes below hash the presented token to find the row.
    const std::string token = random_token(32);
    s.db.run(
        "INSERT INTO invitations (id, board_id, email, role, token_hash, inviter_id, created_at, expires_at) VALUES (?1, ?2, "
        "?3, 'editor', ?4, ?5, ?6, ?7)",
        {random_uuid(), board, email, hash_hex(token), uid, now, now + kInvitationLife});
    // The board name is read before commit, while the owner check above still holds.
    auto name = s.db.one("SELECT name FROM boards WHERE id = ?1", {board});
    const std::string inviter = me ? me->str(0) : "someone";
    tx.commit();
    // Mailed only once the invitation is stored: a link the database refused would answer "invitation not found".
    s.mail.send(email, "You're invited to a board on Marblequill",
                inviter + " invited you to work on the board \"" + mail_text(name->str(0), kMaxMailBoardName) +
                    "\" on Marblequill.\n\nJoin it here:\n" + invite_link(s.cfg.app_url, token) +
                    "\n\nThe invitation is valid for " + std::to_string(kInvitationLife / kDay) + " days. Sign in with this e-mail address to accept it.\n");
    no_content(res);
  });

  r.del(R"(/boards/([^/]+)/invitations/([^/]+))", [](Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    const std::string board = path_id(req, 1, "board");
    const std::string inv = path_id(req, 2, "invitation");
    Tx tx(s.db);
    s.owner_only(board, uid, "revoke invitations");
    // An invitation id from another board answers 404, so one owner can't revoke another board's
    // invitations.
    if (!s.db.one("SELECT 1 FROM invitations WHERE id = ?1 AND board_id = ?2", {inv, board}))
      throw HttpError(404, "invitation not found");
    // Revoking an invitation that is already revoked or accepted changes nothing and still answers
    // 204.
    s.db.run("UPDATE invitations SET revoked_at = ?2 WHERE id = ?1 AND revoked_at IS NULL AND accepted_at IS NULL", {inv, s.now()});
    tx.commit();
    no_content(res);
  });

  r.del(R"(/boards/([^/]+)/members/([^/]+))", [](Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    const std::string board = path_id(req, 1, "board");
    const std::string member = path_id(req, 2, "user");
    Tx tx(s.db);
    const std::string role = s.role(s.db, board, uid);
    // Anyone with access may remove themselves, which is leaving; only the owner may remove
    // someone else, and the owner can't leave.
    if (member == uid) {
      if (role == "owner") throw HttpError(403, "the owner can't leave their own board");
    } else if (role != "owner") {
      throw HttpError(403, "only the board's owner can remove members");
    }
    tx.touch_board(board);
    // The owner isn't a row in board_members, so naming the owner's id, like any non-member,
    // answers 404.
    if (s.db.run("DELETE FROM board_members WHERE board_id = ?1 AND user_id = ?2", {board, member}) == 0)
      throw HttpError(404, "member not found");
    tx.commit();
    no_content(res);
  });

  // Needs no sign-in: whoever holds the token can preview the board name and both addresses before
  // signing in.
  r.get(R"(/invitations/([^/]+))", [](Impl &s, const http::Request &req, http::Response &res) {
    // The path segment isn't checked as a uuid; it is only hashed and compared.
    const std::string token = req.matches.at(1);
    ReadTx rt(s.reads);
    struct C {
      enum : std::size_t { email, inviter_email, board_name, expires_at, revoked_at, accepted_at };
    };
    auto inv = rt.db().one(
        "SELECT i.email, u.email, b.name, i.expires_at, i.revoked_at, i.accepted_at FROM invitations i JOIN boards b ON "
        "b.id = i.board_id JOIN users u ON u.id = i.inviter_id WHERE i.token_hash = ?1",
        {hash_hex(token)});
    if (!inv) throw HttpError(404, "invitation not found");
    // Expired, revoked and accepted all answer the same 410, so the preview doesn't say which one
    // applies.
    if (inv->i64(C::expires_at) <= s.now() || !inv->null(C::revoked_at) || !inv->null(C::accepted_at))
      throw HttpError(410, "invitation has expired");
    send_json(res, 200,
              {{"email", inv->str(C::email)}, {"inviter_email", inv->str(C::inviter_email)}, {"board_name", inv->str(C::board_name)}});
  });

  r.post("/invitations/accept", [](Impl &s, const http::Request &req, http::Response &res) {
    const std::string uid = s.auth(req);
    Body b(req.body);
    b.only({"token"});
    const std::string token = b.str("token", kMaxTokenField);
    Tx tx(s.db);
    struct C {
      enum : std::size_t { id, board_id, board_name, email, expires_at, revoked_at, accepted_at, role };
    };
    // The lookup runs on the write connection inside the transaction, so the checks and the insert
    // below act on the same state.
    auto inv = s.db.one(
        "SELECT i.id, i.board_id, b.name, i.email, i.expires_at, i.revoked_at, i.accepted_at, i.role FROM invitations i "
        "JOIN boards b ON b.id = i.board_id WHERE i.token_hash = ?1",
        {hash_hex(token)});
    if (!inv) throw HttpError(404, "invitation not found");
    const std::string board = inv->str(C::board_id);
    const json answer = {{"board_id", board}, {"board_name", inv->str(C::board_name)}};
    // Accepting again, or following a link to a board one already belongs to, just answers the board.
    if (s.db.one("SELECT 1 FROM boards WHERE id = ?1 AND user_id = ?2 UNION ALL SELECT 1 FROM board_members WHERE board_id = ?1 AND user_id = ?2",
                 {board, uid})) {
      tx.commit();
      send_json(res, 200, answer);
      return;
    }
    const Millis now = s.now();
    // This check comes after the membership check above, so someone who already accepted can still
    // follow the used link; for anyone else, a used, revoked or expired token answers 410.
    if (inv->i64(C::expires_at) <= now || !inv->null(C::revoked_at) || !inv->null(C::accepted_at))
      throw HttpError(410, "invitation has expired");
    auto me = s.db.one("SELECT email FROM users WHERE id = ?1", {uid});
    // The signed-in account's stored email must equal the invited address exactly; a missing user
    // row answers the same 403.
    if (!me || me->str(0) != inv->str(C::email)) throw HttpError(403, "this invitation is for another email address");
    s.db.run("INSERT INTO board_members (board_id, user_id, role, position, joined_at) VALUES (?1, ?2, ?3, ?4, ?5)",
             {board, uid, inv->str(C::role), s.next_board_position(uid), now});
    tx.touch_user(uid);
    // accepted_at marks the token as used, so any other account that presents it later gets 410.
    s.db.run("UPDATE invitations SET accepted_at = ?2, accepted_by = ?3 WHERE id = ?1", {inv->str(C::id), now, uid});
    tx.commit();
    send_json(res, 200, answer);
  });
}

}  // namespace mq
