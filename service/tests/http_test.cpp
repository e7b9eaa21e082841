// Drives the real service binary over HTTP on a free loopback port with a fresh database per test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "db.h"
#include "loopback.h"
#include "util.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace mq::test;

namespace {

// The one origin the service is started with as --allow-origin in start(). The CORS tests expect
// exactly this value echoed back in Access-Control-Allow-Origin, and no such header for any other
// origin.
const std::string kOrigin = "http://127.0.0.1:5175";

// Runs the service binary as a child process over one data folder. start forks and execs it, then
// reads its standard output until it announces a port. stop sends SIGTERM, waits, and checks for a
// clean exit. The destructor calls stop, so a test that fails part-way still ends its child.
class ServiceProcess {
 public:
  // dir_ holds the database file and the mail folder. start derives both paths from it, so a stop
  // and start on the same object reopen the same data.
  explicit ServiceProcess(fs::path dir) : dir_(std::move(dir)) {}
  // stop returns at once when pid_ is not positive, so destroying an object that was already
  // stopped sends no second signal and waits for nothing.
  ~ServiceProcess() { stop(); }

  // Assertions inside this void method return from start only, not from the test, so a failed
  // start leaves port_ as it was.
  void start() {
    // The child's standard output goes into this pipe, and the parent reads the listening
    // announcement from out[0].
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // On the first start port_ is 0, so the service is asked for port 0 and picks a free one.
    // Later starts ask for the port it reported, so clients built from port() keep reaching the
    // same address across a restart.
    const std::string port = std::to_string(port_);
    const std::string db = (dir_ / "board.db").string(), mail = (dir_ / "mail").string();
    pid_ = fork();
    // Child side: stdout is pointed at the pipe, and both original descriptors are closed so that
    // only stdout holds the write end.
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      // The variadic execl list must end in a null pointer of type char *. The --app-url value is
      // the base that latest_invite's link pattern expects to find in mailed invitations.
      execl(MQ_SERVICE_BIN, MQ_SERVICE_BIN, "--port", port.c_str(), "--db", db.c_str(), "--mail-dir", mail.c_str(),
            "--app-url", "http://app.test/board", "--allow-origin", kOrigin.c_str(), static_cast<char *>(nullptr));
      // Reached only if execl fails. _exit leaves the child without running the parent's exit
      // handlers or flushing stdio buffers copied by fork.
      _exit(127);
    }
    // The parent drops its copy of the write end. Otherwise read would never see end of file if
    // the child died before announcing, and the loop below would block instead of failing.
    close(out[1]);
    std::string text;
    char buf[256];
    std::smatch m;
    static const std::regex listening("listening on http://[^:]+:(\\d+)");
    // The announcement may arrive over several reads, so each chunk is appended and the whole text
    // is searched again. A read of 0 or -1 means the child closed or failed first, and ASSERT_GT
    // reports the text gathered so far.
    while (!std::regex_search(text, m, listening)) {
      ssize_t n = read(out[0], buf, sizeof buf);
      ASSERT_GT(n, 0) << "service exited before listening: " << text;
      text.append(buf, static_cast<std::size_t>(n));
    }
    // Only the announcement is read. The read end is closed once the port is known.
    close(out[0]);
    // For the example above, m[1] is "40123", which becomes port_ and so the port used by every
    // later call.
    port_ = std::stoi(m[1]);
  }

  // Signals and then waits for the child. pid_ is reset before the exit status is checked, so a
  // failed check still leaves nothing for the destructor to stop again.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // Also how a sanitizer build reports what it found in the service.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the service ended with wait status " << status;
  }

  int port() const { return port_; }
  // The child's process id, or -1 while it is not running. NoMailForAWriteTheDatabaseRefused uses
  // it to change the running service's file-size limit.
  pid_t pid() const { return pid_; }

 private:
  fs::path dir_;
  // -1 means no child is running. Only the parent returns from fork into this object, so 0 never
  // stays stored here.
  pid_t pid_ = -1;
  int port_ = 0;  // 0 until the first start; a restart reuses the same port
};

// The result of one call. Status 0 with a null body means no answer came. body holds parsed JSON,
// or a discarded value when the text is not JSON. raw keeps the exact bytes for messages and
// byte-for-byte comparisons.
struct Answer {
  int status = 0;
  json body;
  httplib::Headers headers;
  std::string raw;
};

// Returns the key names of a JSON object, sorted, so a test can compare them with one of the
// sorted lists below and check that an answer has exactly those fields.
std::vector<std::string> keys(const json &j) {
  std::vector<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
  std::sort(k.begin(), k.end());
  return k;
}

// These lists are kept in sorted order because keys() sorts. A new field must be inserted in its
// sorted place, or every comparison with keys() fails.
const std::vector<std::string> kUserKeys = {"archive_done_after_days", "created_at", "email", "has_password", "id",
                                            "marketing_emails_enabled"};
const std::vector<std::string> kBoardKeys = {"background_color", "color", "created_at", "id", "name", "position", "tickets", "user_id"};
const std::vector<std::string> kTicketKeys = {"assignee", "board_id", "checklist", "color", "created_at", "description",
                                              "done_at", "drawing", "focus_count", "id", "name", "position",
                                              "rotation", "status", "updated_at"};
const std::vector<std::string> kPageKeys = {"board_id", "body", "created_at", "id", "position", "title", "updated_at"};

// A signed-in client: the bearer token from /auth/verify and the user object returned with it.
struct Account {
  std::string token;
  json user;
  // The id is converted straight to a string, so a user without a string id throws a json type
  // error instead of returning an empty id.
  std::string id() const { return user["id"]; }
};

// Each test gets a fresh folder with a random suffix and its own service process. The helpers send
// JSON calls under /api, read the mail folder the service writes, and open the service's database
// directly to set up or inspect state.
class Api : public ::testing::Test {

 public:
  void SetUp() override {
    // The service may answer and close before a refused body is all sent.
    signal(SIGPIPE, SIG_IGN);
    // The random hex suffix keeps tests that run at the same time in one temporary folder from
    // sharing a database or mail folder.
    dir_ = fs::temp_directory_path() / ("mq-service-test-" + mq::random_hex(6));
    fs::create_directories(dir_);
    proc_ = std::make_unique<ServiceProcess>(dir_);
    proc_->start();
  }
  void TearDown() override {
    // Resetting runs ServiceProcess's destructor, which stops the child before its files are
    // removed below.
    proc_.reset();
    fs::remove_all(dir_);
  }

  // Keeps the folder and the port, so stored data and session tokens are still valid afterwards.
  // Tests use it to get a service with empty in-memory caches, or to pass on a changed signal
  // disposition.
  void restart() {
    proc_->stop();
    proc_->start();
  }

  // Each call builds a new client, and so a new connection. A JSON body takes precedence over
  // raw_body. raw_body carries text that is not valid JSON. A POST with neither goes out with no
  // body at all.
  Answer call(const std::string &method, const std::string &path, const std::optional<json> &body = std::nullopt,
              const std::string &token = "", const std::string &raw_body = "", const httplib::Headers &extra = {}) {
    httplib::Client cli("127.0.0.1", proc_->port());
    cli.set_read_timeout(10, 0);
    httplib::Headers headers = extra;
    // An empty token sends no Authorization header at all. AccessMatrix relies on this for its
    // caller with no session.
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    const std::string text = body ? body->dump() : raw_body;
    const bool has_body = body || !raw_body.empty();
    const std::string full = "/api" + path;
    // Anything other than GET, DELETE, OPTIONS or PATCH is sent as a POST, including a method name
    // that is misspelled.
    httplib::Result r = method == "GET"     ? cli.Get(full.c_str(), headers)
                        : method == "DELETE" ? cli.Delete(full.c_str(), headers)
                        : method == "OPTIONS" ? cli.Options(full.c_str(), headers)
                        : method == "PATCH"  ? cli.Patch(full.c_str(), headers, text, "application/json")
                        : has_body           ? cli.Post(full.c_str(), headers, text, "application/json")
                                             : cli.Post(full.c_str(), headers);
    Answer a;
    // With no result (no connection, or the 10 s read timeout passed) the failure is recorded and
    // an Answer with status 0 is returned, so the caller's status check fails too instead of
    // crashing.
    if (!r) {
      ADD_FAILURE() << method << " " << path << ": no answer";
      return a;
    }
    a.status = r->status;
    a.headers = r->headers;
    a.raw = r->body;
    // Parsing with exceptions off turns a body that is not JSON into a discarded value. An empty
    // body, as on a 204, leaves body null.
    if (!r->body.empty()) a.body = json::parse(r->body, nullptr, false);
    return a;
  }

  // The newest mail to `email` in the mail folder: its subject and body.
  std::pair<std::string, std::string> latest_mail(const std::string &email) {
    // When no mail exists the failure is recorded and an empty pair is returned, so latest_code
    // then finds no code and records a second failure that shows the body.
    const std::vector<Mail> mails = mails_to(dir_ / "mail", email);
    if (mails.empty()) {
      ADD_FAILURE() << "no mail to " << email;
      return {};
    }
    return {mails.back().subject, mails.back().body};
  }

  std::string latest_code(const std::string &email) {
    // code_in takes the code out of the newest mail's body. An empty result fails the expectation
    // below, with the body printed.
    std::string body = latest_mail(email).second;
    std::string code = code_in(body);
    EXPECT_FALSE(code.empty()) << body;
    return code;
  }

  std::string latest_invite(const std::string &email) {
    std::smatch m;
    std::string body = latest_mail(email).second;
    // The link is built from the --app-url given in start. The token is the invite query value,
    // made of letters, digits, '_' and '-'. With no match m[1] is an unmatched sub-match, so an
    // empty token is returned after the failed check.
    EXPECT_TRUE(std::regex_search(body, m, std::regex("http://app\\.test/board\\?invite=([A-Za-z0-9_-]+)"))) << body;
    return m[1];
  }

  Account sign_in(const std::string &email) {
    // Mail is filed under the normalized address, so the code is looked up with normalize_email
    // while verify gets the address as typed. An account is created on the first verify, and each
    // verify makes a new session.
    EXPECT_EQ(call("POST", "/auth/request-code", json{{"email", email}}).status, 204);
    Answer a = call("POST", "/auth/verify",
                    json{{"email", email}, {"code", latest_code(mq::normalize_email(email))}, {"landing_background_on_register", "#7a8c6b"}});
    EXPECT_EQ(a.status, 200) << a.raw;
    // On a failed verify this returns an empty token and an empty user object, after the failed
    // expectation has been recorded.
    return {a.body.value("token", ""), a.body.value("user", json::object())};
  }

  json make_board(const Account &who, const std::string &name = "work", json extra = json::object()) {
    // The client picks the board id. update lets extra replace name or id, or add fields such as
    // color or position.
    json body = {{"id", mq::random_uuid()}, {"name", name}};
    body.update(extra);
    Answer a = call("POST", "/boards", body, who.token);
    EXPECT_EQ(a.status, 201) << a.raw;
    return a.body;
  }

  json make_ticket(const Account &who, const std::string &board, const std::string &status = "todo", json extra = json::object()) {
    // Defaults are a "note" in the given status at position 1 with rotation -1.25. extra overrides
    // any of them or adds fields.
    json body = {{"id", mq::random_uuid()}, {"board_id", board}, {"name", "note"}, {"status", status},
                 {"position", 1}, {"rotation", -1.25}};
    body.update(extra);
    Answer a = call("POST", "/tickets", body, who.token);
    EXPECT_EQ(a.status, 201) << a.raw;
    return a.body;
  }

  // Owner with a board shared to an editor through an accepted invitation.
  struct Shared {
    Account owner, editor;
    json board;
  };
  Shared share(const std::string &editor_email = "ed@example.com") {
    Shared s{sign_in("owner@example.com"), sign_in(editor_email), {}};
    s.board = make_board(s.owner, "shared");
    EXPECT_EQ(call("POST", "/boards/" + std::string(s.board["id"]) + "/invitations", json{{"email", editor_email}, {"role", "editor"}},
                   s.owner.token).status, 204);
    EXPECT_EQ(call("POST", "/invitations/accept", json{{"token", latest_invite(mq::normalize_email(editor_email))}}, s.editor.token).status,
              200);
    return s;
  }

  json list(const Account &who) {
    // The caller's board list, each board with its notes. The body is returned even when the
    // status check fails.
    Answer a = call("GET", "/boards", std::nullopt, who.token);
    EXPECT_EQ(a.status, 200) << a.raw;
    return a.body;
  }

  // A JSON call from another client address.
  Answer call_from(const std::string &source, const std::string &method, const std::string &path, const json &body) {
    // raw_exchange sends the request from the given local source address, so the service sees
    // another client address. Per-address counters such as wrong-try pauses depend on this. No
    // token is sent, and only status and body are kept.
    const std::string answer = raw_exchange(proc_->port(), request_text(method, path, body.dump()), source);
    Answer a;
    a.status = status_of(answer);
    a.raw = body_of(answer);
    a.body = json::parse(a.raw, nullptr, false);
    return a;
  }

  std::string integrity() {
    // Opens a separate connection to the live service's database file. "ok" is the first column
    // when SQLite finds no damage.
    mq::Db db((dir_ / "board.db").string());
    return db.one("PRAGMA integrity_check")->str(0);
  }

  // Direct access to the service's database, to age records without waiting.
  void sql(const std::string &statement, const std::vector<mq::Value> &params = {}) {
    // Each statement runs on a connection of its own that closes when this returns. The tests use
    // it to age rows or to insert rows the API would refuse.
    mq::Db db((dir_ / "board.db").string());
    db.run(statement, params);
  }

  fs::path dir_;
  std::unique_ptr<ServiceProcess> proc_;
};

// ---------------- sign-in ----------------

TEST_F(Api, SignInByCodeCreatesTheAccountOnceAndNoBoard) {
  // Padded with spaces and in mixed case. The stored address below shows that the service trims
  // the spaces and lower-cases the letters.
  Account first = sign_in("  Alice@X.com ");
  EXPECT_EQ(keys(first.user), kUserKeys);
  EXPECT_EQ(first.user["email"], "alice@x.com");
  EXPECT_EQ(first.user["has_password"], false);
  EXPECT_EQ(first.user["marketing_emails_enabled"], true);
  EXPECT_TRUE(first.user["archive_done_after_days"].is_null());
  // 256 bits in base64url without padding take ceil(256 / 6) = 43 characters, hence the lower
  // bound.
  EXPECT_GE(first.token.size(), 43u);  // 256 random bits, base64url
  EXPECT_EQ(latest_mail("alice@x.com").first, "Your Marblequill sign-in code");

  // Another spelling of the same address reaches the same account, and a new session with a
  // different token is made.
  Account again = sign_in("alice@x.COM");
  EXPECT_EQ(again.id(), first.id());
  EXPECT_NE(again.token, first.token);
  // Creating the account made no board, so the list is empty.
  EXPECT_EQ(list(again), json::array());

  Answer me = call("GET", "/auth/me", std::nullopt, first.token);
  EXPECT_EQ(me.status, 200);
  // /auth/me returns exactly the user object that verify returned.
  EXPECT_EQ(me.body, first.user);
}

// Addresses that read as another one are either the plain address's own account or refused, for a sign-in and
// for an invitation; an account stored before addresses had to be plain ASCII keeps its own.
TEST_F(Api, LookAlikeAddressesAreThePlainAccountOrRefused) {
  const Account victim = sign_in("victim@x.org"), owner = sign_in("owner@x.org");
  // The owner's board is the target of every invitation below.
  const std::string board = make_board(owner)["id"];
  const std::string stored_id = mq::random_uuid();
  // Inserted directly, as an account stored before addresses had to be plain ASCII. The
  // request-code and invite calls below would refuse to create such an account.
  sql("INSERT INTO users (id, email, created_at) VALUES (?1, ?2, 0)", {stored_id, std::string("jos\u00e9@x.org")});
  // plain means the case should reach the victim's account, stored means the inserted account, and
  // refused means neither a code nor an invitation is mailed.
  enum Is { plain, stored, refused };
  struct Case {
    const char *name, *email;
    Is is;
  } cases[] = {
      {"upper case", "Victim@X.Org", plain},
      {"a trailing no-break space", "victim@x.org\u00a0", plain},
      {"a leading ideographic space and tab", "\u3000\tvictim@x.org", plain},
      {"a full-width letter in the local part", "\uff56ictim@x.org", plain},
      {"a full-width letter in the domain", "victim@\uff58.org", plain},
      {"a trailing zero-width space", "victim@x.org\u200b", refused},
      {"a zero-width joiner inside", "vic\u200dtim@x.org", refused},
      {"a bidi override inside", "victim\u202e@x.org", refused},
      {"a soft hyphen inside", "vic\u00adtim@x.org", refused},
      {"a no-break space inside", "victim\u00a0@x.org", refused},
      {"a combining dot", "vi\u0307ctim@x.org", refused},
      {"a Cyrillic letter", "v\u0456ctim@x.org", refused},
      {"a new address that is not ASCII", "ren\u00e9@x.org", refused},
      {"a stored address that is not ASCII", "jos\u00e9@x.org", stored},
      {"the same, decomposed", "jose\u0301@x.org", stored},
  };
  // Counts files in the mail folder, one per mail sent, so a difference shows how many mails a
  // case produced.
  auto mail_count = [&] { return std::distance(fs::directory_iterator(dir_ / "mail"), fs::directory_iterator()); };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the request log keeps the per-hour mail bound from turning a later case's mail into
    // a silent no-send.
    sql("DELETE FROM code_requests");  // each case may mail the same address within the hour
    const auto mails = mail_count();
    Answer code = call("POST", "/auth/request-code", json{{"email", c.email}});
    Answer invite = call("POST", "/boards/" + board + "/invitations", json{{"email", c.email}}, owner.token);
    if (c.is == refused) {
      EXPECT_EQ(code.status, 204);  // as for a stored one: the answer tells no stranger which exist
      // The invitation endpoint, unlike request-code, answers an unusable address with a 400 and a
      // detail.
      EXPECT_EQ(invite.status, 400);
      EXPECT_EQ(invite.body["detail"], "that email address can't be invited");
      // A refused address draws neither the code mail nor the invitation.
      EXPECT_EQ(mail_count(), mails);
      continue;
    }
    // The address the mails are filed under, which is the account's stored address and not the
    // spelling sent.
    const std::string email = c.is == plain ? "victim@x.org" : "jos\u00e9@x.org";
    EXPECT_EQ(code.status, 204);
    EXPECT_EQ(invite.status, 204);
    // One code mail and one invitation mail. The invitation is the newer one, so the code is read
    // from the mail before it.
    EXPECT_EQ(mail_count(), mails + 2);
    EXPECT_EQ(latest_mail(email).first, "You're invited to a board on Marblequill");
    const auto codes = mails_to(dir_ / "mail", email);
    ASSERT_GE(codes.size(), 2u);
    Answer in = call("POST", "/auth/verify", json{{"email", c.email}, {"code", code_in(codes[codes.size() - 2].body)}});
    ASSERT_EQ(in.status, 200) << in.raw;
    // Verifying with the address as typed lands in the expected existing account and makes no new
    // one.
    EXPECT_EQ(in.body["user"]["id"], c.is == plain ? victim.id() : stored_id);
    EXPECT_EQ(in.body["user"]["email"], email);
  }
  mq::Db db((dir_ / "board.db").string());
  // victim, owner and the inserted account: no case above created a fourth.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM users")->i64(0), 3);
}

TEST_F(Api, SecretsAreStoredOnlyAsHashes) {
  Account a = sign_in("a@example.com");
  // Only the code is requested for b, so b has a code row but no session. That is why exactly one
  // session row is expected.
  ASSERT_EQ(call("POST", "/auth/request-code", json{{"email", "b@example.com"}}).status, 204);
  const std::string code = latest_code("b@example.com");
  const std::string board = make_board(a)["id"];
  ASSERT_EQ(call("POST", "/boards/" + board + "/invitations", json{{"email", "c@example.com"}}, a.token).status, 204);
  const std::string invite = latest_invite("c@example.com");

  mq::Db db((dir_ / "board.db").string());
  auto sessions = db.query("SELECT token_hash FROM sessions");
  ASSERT_EQ(sessions.size(), 1u);
  // The stored value is the hash of the token, and the token itself appears nowhere in the row.
  EXPECT_EQ(sessions[0].str(0), mq::hash_hex(a.token));
  auto codes = db.query("SELECT salt, code_hash FROM sign_in_codes WHERE email = 'b@example.com'");
  ASSERT_EQ(codes.size(), 1u);
  // Column 0 is the row's own salt and column 1 the salted hash. Hashing the mailed code with that
  // salt must give the stored value.
  EXPECT_EQ(codes[0].str(1), mq::hash_hex(code, codes[0].str(0)));
  auto invitations = db.query("SELECT token_hash FROM invitations");
  ASSERT_EQ(invitations.size(), 1u);
  // Invitation tokens are stored hashed like session tokens, without a salt.
  EXPECT_EQ(invitations[0].str(0), mq::hash_hex(invite));

  // The mail folder holds live codes and links.
  EXPECT_EQ(fs::status(dir_ / "mail").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Api, CodeWithLeadingZeroVerifiesAsText) {
  // The stored code is replaced by a known one. The salt is any hex text, and the hash is computed
  // here for the code "01234".
  ASSERT_EQ(call("POST", "/auth/request-code", json{{"email", "zero@example.com"}}).status, 204);
  const std::string salt = "00112233445566778899aabbccddeeff";
  sql("UPDATE sign_in_codes SET salt = ?1, code_hash = ?2 WHERE email = 'zero@example.com'", {salt, mq::hash_hex("01234", salt)});
  // "1234" is the same number as "01234" but different text. Its refusal shows that codes are
  // compared as text.
  EXPECT_EQ(call("POST", "/auth/verify", json{{"email", "zero@example.com"}, {"code", "1234"}}).status, 401);
  Answer a = call("POST", "/auth/verify", json{{"email", "zero@example.com"}, {"code", "01234"}});
  EXPECT_EQ(a.status, 200) << a.raw;
}

TEST_F(Api, UnusableCodesFail) {
  struct Case {
    const char *name;
    // Takes the fixture by reference because the cases live in an array of lambdas without
    // captures. Each returns the code to try after putting it out of use.
    std::function<std::string(Api &, const std::string &email)> prepare;  // gives the code to try
  } cases[] = {
      {"burned by wrong tries",
       [](Api &t, const std::string &email) {
         // Only wrong tries from where the account has signed in use its code up.
         EXPECT_EQ(t.call("POST", "/auth/verify", json{{"email", email}, {"code", t.latest_code(email)}}).status, 200);
         EXPECT_EQ(t.call("POST", "/auth/request-code", json{{"email", email}}).status, 204);
         std::string code = t.latest_code(email);
         // Any code other than the real one. Choosing between two values guarantees a wrong one
         // even when the real code happens to be 99999.
         std::string wrong = code == "99999" ? "00000" : "99999";
         // Exactly the service's limit of wrong tries, all from the default address where this
         // account has just signed in.
         for (int i = 0; i < kSignIn.code_tries; ++i)
           EXPECT_EQ(t.call("POST", "/auth/verify", json{{"email", email}, {"code", wrong}}).status, 401);
         return code;
       }},
      {"replaced by a newer code once expired",
       [](Api &t, const std::string &email) {
         std::string old = t.latest_code(email);
         // Every code row is made to expire, so the newly requested code replaces an expired one
         // instead of reusing it.
         t.sql("UPDATE sign_in_codes SET expires_at = ?1", {mq::now_ms() - 1});
         EXPECT_EQ(t.call("POST", "/auth/request-code", json{{"email", email}}).status, 204);
         EXPECT_NE(t.latest_code(email), old) << "codes repeat one time in 100000; rerun";
         return old;
       }},
      {"already used",
       [](Api &t, const std::string &email) {
         std::string code = t.latest_code(email);
         EXPECT_EQ(t.call("POST", "/auth/verify", json{{"email", email}, {"code", code}}).status, 200);
         return code;
       }},
      {"expired",
       [](Api &t, const std::string &email) {
         // The code still exists but is past its expiry.
         t.sql("UPDATE sign_in_codes SET expires_at = ?1", {mq::now_ms() - 1});
         return t.latest_code(email);
       }},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string email = "user" + std::to_string(n++) + "@example.com";
    ASSERT_EQ(call("POST", "/auth/request-code", json{{"email", email}}).status, 204);
    const std::string code = c.prepare(*this, email);
    Answer a = call("POST", "/auth/verify", json{{"email", email}, {"code", code}});
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(a.body["detail"], "invalid or expired code");
  }
}

TEST_F(Api, CodeMailsAreBoundedPerAddress) {
  // The service's own per-hour mail bound for one address.
  const std::size_t bound = kSignIn.mails_per_hour;
  for (std::size_t i = 0; i < bound; ++i) ASSERT_EQ(call("POST", "/auth/request-code", json{{"email", "t@example.com"}}).status, 204);
  // Past the bound a request is answered as sent and sends nothing.
  EXPECT_EQ(call("POST", "/auth/request-code", json{{"email", "T@example.com "}}).status, 204);
  EXPECT_EQ(mails_to(dir_ / "mail", "t@example.com").size(), bound);
  EXPECT_EQ(call("POST", "/auth/request-code", json{{"email", "other@example.com"}}).status, 204);
  // The bound is per address: another address still gets its mail.
  EXPECT_EQ(mails_to(dir_ / "mail", "other@example.com").size(), 1u);
}

TEST_F(Api, PasswordSignInAndSettings) {
  // A password sent with the sign-up code sets the account's first password.
  ASSERT_EQ(call("POST", "/auth/request-code", json{{"email", "pw@example.com"}}).status, 204);
  // The password is given at the first verify, and has_password below shows it was set.
  Answer signup = call("POST", "/auth/verify", json{{"email", "pw@example.com"}, {"code", latest_code("pw@example.com")},
                                                    {"landing_background_on_register", "#b6884f"}, {"password", "correct horse"}});
  ASSERT_EQ(signup.status, 200);
  EXPECT_EQ(signup.body["user"]["has_password"], true);
  const std::string token = signup.body["token"];

  // Login normalizes the address the same way as sign-in, so a leading space and upper case still
  // match.
  Answer login = call("POST", "/auth/login", json{{"email", " PW@example.com"}, {"password", "correct horse"}});
  ASSERT_EQ(login.status, 200) << login.raw;
  EXPECT_EQ(keys(login.body), (std::vector<std::string>{"token", "user"}));
  EXPECT_EQ(login.body["user"]["id"], signup.body["user"]["id"]);

  // Unknown address and wrong password look the same.
  Answer wrong = call("POST", "/auth/login", json{{"email", "pw@example.com"}, {"password", "wrong horse"}});
  Answer unknown = call("POST", "/auth/login", json{{"email", "nobody@example.com"}, {"password", "correct horse"}});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(unknown.status, 401);
  // The same status and the same body, so an answer does not reveal whether the address has an
  // account.
  EXPECT_EQ(wrong.body, unknown.body);

  // A five-character password is refused as invalid input, with 422.
  EXPECT_EQ(call("POST", "/auth/set-password", json{{"password", "short"}}, token).status, 422);
  Answer set = call("POST", "/auth/set-password", json{{"password", "battery staple"}}, token);
  ASSERT_EQ(set.status, 200);
  EXPECT_EQ(keys(set.body), kUserKeys);
  // After the change the new password signs in and the old one is refused.
  EXPECT_EQ(call("POST", "/auth/login", json{{"email", "pw@example.com"}, {"password", "battery staple"}}).status, 200);
  EXPECT_EQ(call("POST", "/auth/login", json{{"email", "pw@example.com"}, {"password", "correct horse"}}).status, 401);

  Answer mail = call("PATCH", "/auth/email-preferences", json{{"marketing_emails_enabled", false}}, token);
  EXPECT_EQ(mail.status, 200);
  EXPECT_EQ(mail.body["marketing_emails_enabled"], false);
  // 1, 7 and 30 days and null are accepted, and each is echoed back as stored.
  for (json days : {json(1), json(7), json(30), json(nullptr)}) {
    Answer a = call("PATCH", "/auth/archive-preferences", json{{"archive_done_after_days", days}}, token);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body["archive_done_after_days"], days);
  }
  // 2 is not one of the allowed values, "7" has the wrong type, and 7.5 is not an integer. All
  // three are refused.
  for (json bad : {json(2), json("7"), json(7.5)})
    EXPECT_EQ(call("PATCH", "/auth/archive-preferences", json{{"archive_done_after_days", bad}}, token).status, 422) << bad;
}

TEST_F(Api, ASessionEndsOnLogoutAndExpiry) {
  Account a = sign_in("a@example.com");
  Account b = sign_in("b@example.com");
  // Logout ends a's session only. b's session is ended afterwards by expiry.
  EXPECT_EQ(call("POST", "/auth/logout", std::nullopt, a.token).status, 204);
  EXPECT_EQ(call("GET", "/auth/me", std::nullopt, a.token).status, 401);
  EXPECT_EQ(call("GET", "/boards", std::nullopt, a.token).status, 401);

  // Every session row is moved into the past, so b's still-valid token now fails.
  sql("UPDATE sessions SET expires_at = ?1", {mq::now_ms() - 1});
  EXPECT_EQ(call("GET", "/auth/me", std::nullopt, b.token).status, 401);
  EXPECT_EQ(call("GET", "/auth/me", std::nullopt, "not-a-token").status, 401);
  // Only Bearer tokens are read, so Basic credentials are treated like no session.
  EXPECT_EQ(call("GET", "/auth/me", std::nullopt, "", "", {{"Authorization", "Basic Zm9vOmJhcg=="}}).status, 401);
}

// ---------------- boards and notes ----------------

TEST_F(Api, BoardsKeepThePageIdsAndFillDefaults) {
  Account a = sign_in("a@example.com");
  const std::string id = mq::random_uuid();
  // The id chosen by the client is kept, as the next checks show.
  Answer created = call("POST", "/boards", json{{"id", id}, {"name", "My board"}}, a.token);
  ASSERT_EQ(created.status, 201);
  EXPECT_EQ(keys(created.body), kBoardKeys);
  EXPECT_EQ(created.body["id"], id);
  EXPECT_EQ(created.body["user_id"], a.id());
  // Defaults filled in when the request gives no colors.
  EXPECT_EQ(created.body["color"], "#fdf07c");
  EXPECT_EQ(created.body["background_color"], "#b6884f");
  EXPECT_EQ(created.body["position"], 1.0);
  EXPECT_EQ(created.body["tickets"], json::array());

  // With no position given, the board goes after the highest existing one: 1.0 becomes 2.0. The
  // upper-case background is stored lower-cased.
  json second = make_board(a, "second", {{"background_color", "#7A8C6B"}});
  EXPECT_EQ(second["position"], 2.0);
  EXPECT_EQ(second["background_color"], "#7a8c6b");
  // An explicit position of 0.5 puts this board ahead of the other two.
  json moved = make_board(a, "guest board", {{"color", "#f9b1c5"}, {"background_color", "#3a3530"}, {"position", 0.5}});
  EXPECT_EQ(moved["position"], 0.5);

  // Listed by position, each with its notes.
  json t = make_ticket(a, id);
  // Listed in ascending position: 0.5, then 1.0, then 2.0.
  json boards = list(a);
  ASSERT_EQ(boards.size(), 3u);
  EXPECT_EQ(boards[0]["name"], "guest board");
  EXPECT_EQ(boards[1]["name"], "My board");
  EXPECT_EQ(boards[2]["name"], "second");
  ASSERT_EQ(boards[1]["tickets"].size(), 1u);
  EXPECT_EQ(boards[1]["tickets"][0], t);

  // Each PATCH changes one field and answers 204 with an empty body.
  for (json fields : {json{{"name", "renamed"}}, json{{"color", "#bbe09f"}}, json{{"background_color", "#6e7d8a"}},
                      json{{"position", 9.5}}}) {
    Answer a2 = call("PATCH", "/boards/" + id, fields, a.token);
    EXPECT_EQ(a2.status, 204) << fields;
    EXPECT_TRUE(a2.raw.empty());
  }
  // After the 9.5 move, the edited board sorts last.
  json last = list(a).back();
  EXPECT_EQ(last["name"], "renamed");
  EXPECT_EQ(last["color"], "#bbe09f");
  EXPECT_EQ(last["background_color"], "#6e7d8a");
  EXPECT_EQ(last["position"], 9.5);

  EXPECT_EQ(call("DELETE", "/boards/" + id, std::nullopt, a.token).status, 204);
  EXPECT_EQ(list(a).size(), 2u);
  // Once the board is deleted, its history is not found either.
  EXPECT_EQ(call("GET", "/tickets/history?board_id=" + id, std::nullopt, a.token).status, 404);
}

TEST_F(Api, NotesFollowTheirStatusTimes) {
  Account a = sign_in("a@example.com");
  json board = make_board(a);
  const std::string bid = board["id"];
  const std::string id = mq::random_uuid();
  json checklist = json::array({{{"id", mq::random_uuid()}, {"text", "step"}, {"done", false}}});
  Answer created = call("POST", "/tickets",
                        json{{"id", id}, {"board_id", bid}, {"name", "write"}, {"status", "todo"}, {"position", 2.5},
                             {"rotation", 1.75}, {"description", "long"}, {"color", "#9bd0e8"}, {"checklist", checklist}},
                        a.token);
  ASSERT_EQ(created.status, 201) << created.raw;
  const json &t = created.body;
  EXPECT_EQ(keys(t), kTicketKeys);
  EXPECT_EQ(t["id"], id);
  EXPECT_EQ(t["focus_count"], 0);
  EXPECT_EQ(t["position"], 2.5);
  EXPECT_EQ(t["rotation"], 1.75);
  EXPECT_EQ(t["checklist"], checklist);
  EXPECT_TRUE(t["assignee"].is_null());
  EXPECT_TRUE(t["drawing"].is_null());
  EXPECT_TRUE(t["done_at"].is_null());
  // On creation both times come from the same moment.
  EXPECT_EQ(t["created_at"], t["updated_at"]);

  // A short pause, so that the update below gets a later updated_at than the creation.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Answer done = call("PATCH", "/tickets/" + id, json{{"status", "done"}, {"position", 1}}, a.token);
  ASSERT_EQ(done.status, 200);
  EXPECT_EQ(done.body["status"], "done");
  EXPECT_FALSE(done.body["done_at"].is_null());
  // The times are compared as text, which orders them like time only when both use the same
  // format.
  EXPECT_GT(done.body["updated_at"].get<std::string>(), t["updated_at"].get<std::string>());
  const std::string done_at = done.body["done_at"];

  // Reordering inside "done" keeps the time it was finished.
  Answer reorder = call("PATCH", "/tickets/" + id, json{{"position", 0.5}}, a.token);
  EXPECT_EQ(reorder.body["done_at"], done_at);

  // A null clears a field, and an empty array empties the checklist.
  Answer edit = call("PATCH", "/tickets/" + id,
                     json{{"description", nullptr}, {"assignee", "sam"}, {"color", nullptr}, {"checklist", json::array()}}, a.token);
  ASSERT_EQ(edit.status, 200);
  EXPECT_TRUE(edit.body["description"].is_null());
  EXPECT_EQ(edit.body["assignee"], "sam");
  EXPECT_EQ(edit.body["checklist"], json::array());

  Answer binned = call("PATCH", "/tickets/" + id, json{{"status", "bin"}, {"position", 1}}, a.token);
  // Leaving "done" clears the finish time.
  EXPECT_TRUE(binned.body["done_at"].is_null());

  // Created straight into "done" (moved guest notes).
  json finished = make_ticket(a, bid, "done");
  // A note created already in "done" gets a finish time at once.
  EXPECT_FALSE(finished["done_at"].is_null());

  EXPECT_EQ(call("DELETE", "/tickets/" + id, std::nullopt, a.token).status, 204);
  // The deleted note is gone, and only the note created in "done" remains.
  EXPECT_EQ(list(a)[0]["tickets"].size(), 1u);
}

TEST_F(Api, ADuplicateIdIsRefusedAndOverwritesNothing) {
  Account a = sign_in("a@example.com");
  Account b = sign_in("b@example.com");
  json board = make_board(a, "mine");
  json ticket = make_ticket(a, board["id"]);
  json b_board = make_board(b, "theirs");

  struct Case {
    const char *path;
    json body;
  } cases[] = {
      {"/boards", {{"id", board["id"]}, {"name", "stolen"}}},
      {"/tickets", {{"id", ticket["id"]}, {"board_id", b_board["id"]}, {"name", "stolen"}, {"status", "todo"}, {"position", 1}, {"rotation", 0}}},
  };
  for (const auto &c : cases) {
    // Sent with b's token: neither record becomes b's, and the answer is a conflict.
    Answer r = call("POST", c.path, c.body, b.token);
    EXPECT_EQ(r.status, 409) << c.path;
    EXPECT_FALSE(r.body.value("detail", "").empty());
  }
  // a's board keeps its name and its note unchanged, and b's board gained no note.
  json boards = list(a);
  EXPECT_EQ(boards[0]["name"], "mine");
  EXPECT_EQ(boards[0]["tickets"][0], ticket);
  EXPECT_EQ(list(b)[0]["tickets"], json::array());
}

TEST_F(Api, BadInputIsRefusedAndChangesNothing) {
  Account a = sign_in("a@example.com");
  json board = make_board(a, "kept");
  json ticket = make_ticket(a, board["id"]);
  const std::string bid = board["id"], tid = ticket["id"];
  // Builds a valid ticket and applies the changes. The value "<drop>" removes that key instead of
  // setting it, so {{"status", "<drop>"}} gives a ticket with no status.
  auto good_ticket = [&](json changes) {
    json t = {{"id", mq::random_uuid()}, {"board_id", bid}, {"name", "n"}, {"status", "todo"}, {"position", 1}, {"rotation", 0}};
    for (auto it = changes.begin(); it != changes.end(); ++it) {
      if (it.value().is_string() && it.value() == "<drop>") t.erase(it.key());
      else t[it.key()] = it.value();
    }
    return t.dump();
  };
  struct Case {
    const char *method;
    std::string path;
    std::string body;
    int status;
  } cases[] = {
      {"POST", "/tickets", "{not json", 400},
      {"POST", "/tickets", "[1,2]", 400},
      {"POST", "/tickets", std::string(100, '[') + std::string(100, ']'), 400},
      {"POST", "/tickets", good_ticket({{"status", "archived"}}), 422},
      {"POST", "/tickets", good_ticket({{"name", 5}}), 422},
      {"POST", "/tickets", good_ticket({{"position", "1"}}), 422},
      {"POST", "/tickets", good_ticket({{"color", "red"}}), 422},
      {"POST", "/tickets", good_ticket({{"id", "1; DROP TABLE tickets"}}), 422},
      {"POST", "/tickets", good_ticket({{"checklist", {{"text", "x"}}}}), 422},
      {"POST", "/tickets", good_ticket({{"owner", "me"}}), 422},
      {"POST", "/tickets", good_ticket({{"status", "<drop>"}}), 422},
      {"POST", "/boards", json{{"id", mq::random_uuid()}, {"name", "   "}}.dump(), 422},
      {"POST", "/boards", json{{"id", mq::random_uuid()}, {"name", "x"}, {"colour", "#ffffff"}}.dump(), 422},
      {"PATCH", "/boards/" + bid, "{}", 422},
      {"PATCH", "/boards/" + bid, json{{"name", "new"}, {"bogus", 1}}.dump(), 422},
      {"PATCH", "/boards/" + bid, json{{"position", true}}.dump(), 422},
      {"PATCH", "/boards/not-a-uuid", json{{"name", "x"}}.dump(), 400},
      {"PATCH", "/tickets/" + tid, "{}", 422},
      {"PATCH", "/tickets/" + tid, json{{"name", nullptr}}.dump(), 422},
      {"PATCH", "/tickets/" + tid, json{{"name", "new"}, {"drawing", "<svg/>"}}.dump(), 422},
      {"PATCH", "/tickets/" + tid, json{{"name", "new"}, {"status", "gone"}}.dump(), 422},
      {"PATCH", "/tickets/" + tid, "\"name\"", 400},
      {"POST", "/boards/" + bid + "/notebook", json{{"title", std::string(121, 'x')}}.dump(), 422},
      {"POST", "/focus/sessions", json{{"duration_seconds", 1500}, {"started_at", "yesterday"}}.dump(), 422},
      {"POST", "/focus/sessions", json{{"duration_seconds", -5}, {"started_at", "2026-01-01T00:00:00.000Z"}}.dump(), 422},
      {"POST", "/focus/sessions", json{{"ticket_id", tid}, {"duration_seconds", 1500.5}, {"started_at", "2026-01-01T00:00:00.000Z"}}.dump(), 422},
  };
  // Taken before the bad requests, and compared again afterwards to show that none of them changed
  // anything.
  const json before = list(a);
  for (const auto &c : cases) {
    // The body goes as raw text, so malformed JSON reaches the service unchanged.
    Answer r = call(c.method, c.path, std::nullopt, a.token, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body.substr(0, 80);
    // Every refusal, whether 400 or 422, names its reason in a non-empty detail.
    EXPECT_FALSE(r.body.value("detail", "").empty()) << r.raw;
  }
  EXPECT_EQ(list(a), before);
  // The notebook is still empty, so the page with a 121-character title was not created.
  EXPECT_EQ(call("GET", "/boards/" + bid + "/notebook", std::nullopt, a.token).body, json::array());

  // The HTTP layer's own refusals have the same shape.
  Answer huge = call("POST", "/tickets", std::nullopt, a.token, good_ticket({{"drawing", std::string(5 * 1024 * 1024, 'x')}}));
  EXPECT_EQ(huge.status, 413);
  EXPECT_EQ(list(a), before);
  // Even an unknown route answers with a JSON detail.
  EXPECT_EQ(call("GET", "/nowhere", std::nullopt, a.token).body, (json{{"detail", "not found"}}));
}

TEST_F(Api, FinishedNotesLeaveTheBoardAfterTheThresholdAndStayInHistory) {
  Account a = sign_in("a@example.com");
  const std::string bid = make_board(a)["id"];
  const std::string other = make_board(a, "other")["id"];
  json fresh = make_ticket(a, bid, "done");
  json old = make_ticket(a, bid, "done");
  json open = make_ticket(a, bid, "todo");
  make_ticket(a, other, "done");
  const mq::Millis now = mq::now_ms();
  // Sets this note's finish time to ten days ago, counted in milliseconds.
  sql("UPDATE tickets SET done_at = ?2 WHERE id = ?1", {old["id"].get<std::string>(), now - 10 * 86400000LL});

  // Collects the ids of the notes on the first listed board, which is bid at position 1. The board
  // made second sorts after it.
  auto names_on_board = [&] {
    std::set<std::string> ids;
    const json boards = list(a);
    for (auto &t : boards[0]["tickets"]) ids.insert(t["id"]);
    return ids;
  };
  EXPECT_EQ(names_on_board().size(), 3u);  // "never" keeps everything
  call("PATCH", "/auth/archive-preferences", json{{"archive_done_after_days", 7}}, a.token);
  // With a 7-day threshold the ten-day-old note leaves the board, while the just-finished note and
  // the open one stay.
  EXPECT_EQ(names_on_board(), (std::set<std::string>{fresh["id"], open["id"]}));
  call("PATCH", "/auth/archive-preferences", json{{"archive_done_after_days", 30}}, a.token);
  EXPECT_EQ(names_on_board().size(), 3u);
  call("PATCH", "/auth/archive-preferences", json{{"archive_done_after_days", 7}}, a.token);

  // From thirty days ago until a second from now, which covers both finished notes.
  const std::string from = mq::iso_time(now - 30 * 86400000LL), to = mq::iso_time(now + 1000);
  Answer h = call("GET", "/tickets/history?board_id=" + bid + "&from=" + from + "&to=" + to, std::nullopt, a.token);
  ASSERT_EQ(h.status, 200);
  // History holds only finished notes of the board, so the open note is not listed.
  ASSERT_EQ(h.body.size(), 2u);
  EXPECT_EQ(h.body[0]["id"], fresh["id"]);  // newest first
  EXPECT_EQ(h.body[1]["id"], old["id"]);
  EXPECT_EQ(keys(h.body[0]), kTicketKeys);
  // Only the last seven days: the ten-day-old note falls outside.
  Answer week = call("GET", "/tickets/history?board_id=" + bid + "&from=" + mq::iso_time(now - 7 * 86400000LL) + "&to=" + to,
                     std::nullopt, a.token);
  EXPECT_EQ(week.body.size(), 1u);
  // With no board given, history covers all three finished notes on both boards.
  EXPECT_EQ(call("GET", "/tickets/history", std::nullopt, a.token).body.size(), 3u);
  // A "from" that is not a time is refused as invalid input.
  EXPECT_EQ(call("GET", "/tickets/history?board_id=" + bid + "&from=soon", std::nullopt, a.token).status, 422);

  // Brings the old note back to the board even though the threshold had hidden it.
  Answer restored = call("POST", "/tickets/" + old["id"].get<std::string>() + "/restore", std::nullopt, a.token);
  EXPECT_EQ(restored.status, 204);
  EXPECT_TRUE(restored.raw.empty());
  json back;
  const json boards = list(a);
  for (auto &t : boards[0]["tickets"])
    if (t["id"] == old["id"]) back = t;
  ASSERT_FALSE(back.is_null()) << "restored note is on the board";
  EXPECT_EQ(back["status"], "todo");
  EXPECT_TRUE(back["done_at"].is_null());
  EXPECT_EQ(back["position"], 2.0);  // after the open note
  // The note is no longer in "done", so a second restore conflicts.
  EXPECT_EQ(call("POST", "/tickets/" + old["id"].get<std::string>() + "/restore", std::nullopt, a.token).status, 409);
}

TEST_F(Api, FocusSessionsRaiseTheNoteCount) {
  Account a = sign_in("a@example.com");
  json t = make_ticket(a, make_board(a)["id"]);
  const std::string tid = t["id"];
  json session = {{"ticket_id", tid}, {"duration_seconds", 1500}, {"started_at", "2026-12-16T09:00:00.000Z"}};
  Answer first = call("POST", "/focus/sessions", session, a.token);
  ASSERT_EQ(first.status, 201) << first.raw;
  // The answer carries the note's new focus count.
  EXPECT_EQ(first.body, (json{{"ticket_focus_count", 1}}));
  EXPECT_EQ(call("POST", "/focus/sessions", session, a.token).body["ticket_focus_count"], 2);
  EXPECT_EQ(list(a)[0]["tickets"][0]["focus_count"], 2);

  // A session without a note is recorded, and a start time without milliseconds is accepted.
  Answer without = call("POST", "/focus/sessions", json{{"duration_seconds", 3000}, {"started_at", "2026-12-16T09:00:00Z"}}, a.token);
  EXPECT_EQ(without.status, 201);
  EXPECT_EQ(without.body, (json{{"ticket_focus_count", nullptr}}));

  Account stranger = sign_in("s@example.com");
  // A stranger cannot count sessions on the note, and gets 404 instead of 403.
  EXPECT_EQ(call("POST", "/focus/sessions", session, stranger.token).status, 404);
  EXPECT_EQ(list(a)[0]["tickets"][0]["focus_count"], 2);
}

TEST_F(Api, ParallelChangesAreNotLost) {
  Account a = sign_in("a@example.com");
  const std::string tid = make_ticket(a, make_board(a)["id"])["id"];
  const json session = {{"ticket_id", tid}, {"duration_seconds", 60}, {"started_at", "2026-12-16T09:00:00.000Z"}};
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  // 8 clients × 25 sessions = 200. Every one must succeed, and the count must reach 200, for no
  // increment to be lost between concurrent writers.
  for (int c = 0; c < 8; ++c)
    clients.emplace_back([&] {
      for (int i = 0; i < 25; ++i)
        if (call("POST", "/focus/sessions", session, a.token).status == 201) ok.fetch_add(1);
    });
  for (auto &t : clients) t.join();
  EXPECT_EQ(ok.load(), 200);
  EXPECT_EQ(list(a)[0]["tickets"][0]["focus_count"], 200);
}

TEST_F(Api, ListsFromManyClientsAtOnceAreTheSameBytes) {
  // Large enough that each answer goes out in many writes, interleaved with the others' on the I/O threads.
  Account a = sign_in("a@example.com");
  const std::string bid = make_board(a)["id"];
  // 60 notes with 19,000-character descriptions make a list of more than 1.14 MB. The check below
  // confirms it exceeds 1,000,000 bytes.
  for (int i = 0; i < 60; ++i) make_ticket(a, bid, "todo", {{"description", std::string(19000, static_cast<char>('a' + i % 26))}});
  const std::string expected = call("GET", "/boards", std::nullopt, a.token).raw;
  ASSERT_GT(expected.size(), 1000000u);
  std::vector<std::thread> clients;
  std::atomic<int> same{0};
  for (int c = 0; c < 8; ++c)
    clients.emplace_back([&] {
      // One keep-alive client per thread, so its ten requests reuse a connection while the other
      // threads' answers are being written.
      httplib::Client cli("127.0.0.1", proc_->port());
      cli.set_keep_alive(true);
      cli.set_read_timeout(10, 0);
      for (int i = 0; i < 10; ++i)
        if (auto r = cli.Get("/api/boards", {{"Authorization", "Bearer " + a.token}}); r && r->status == 200 && r->body == expected)
          same.fetch_add(1);
    });
  for (auto &t : clients) t.join();
  // 8 clients × 10 requests: every answer must match the first byte for byte.
  EXPECT_EQ(same.load(), 80);
}

TEST_F(Api, NotebookPagesGetServiceIds) {
  Account a = sign_in("a@example.com");
  const std::string bid = make_board(a)["id"];
  const std::string base = "/boards/" + bid + "/notebook";
  Answer first = call("POST", base, json::object(), a.token);
  ASSERT_EQ(first.status, 201) << first.raw;
  EXPECT_EQ(keys(first.body), kPageKeys);
  // Pages get ids from the service, unlike boards and notes.
  EXPECT_TRUE(mq::is_uuid(first.body["id"].get<std::string>()));
  EXPECT_EQ(first.body["title"], "notes");
  EXPECT_EQ(first.body["body"], "");
  // With no body at all the page still gets a default title, numbered after the existing page.
  EXPECT_EQ(call("POST", base, std::nullopt, a.token).body["title"], "page 2");  // no body at all
  Answer moved = call("POST", base, json{{"title", "ideas"}, {"body", "from the guest"}}, a.token);
  EXPECT_EQ(moved.body["body"], "from the guest");

  const std::string pid = first.body["id"];
  // A blank title leaves the old title in place, while the body is changed.
  Answer edited = call("PATCH", base + "/" + pid, json{{"title", "   "}, {"body", "hello"}}, a.token);
  ASSERT_EQ(edited.status, 200);
  EXPECT_EQ(edited.body["title"], "notes");
  EXPECT_EQ(edited.body["body"], "hello");

  Answer pages = call("GET", base, std::nullopt, a.token);
  ASSERT_EQ(pages.body.size(), 3u);
  // The pages come back in the order they were made.
  EXPECT_EQ(pages.body[0]["id"], pid);
  EXPECT_EQ(pages.body[2]["title"], "ideas");

  // A page is reached only through its own board.
  const std::string other = make_board(a, "other")["id"];
  // Even the owner of both boards gets 404 when reaching a page through a board it is not on.
  EXPECT_EQ(call("PATCH", "/boards/" + other + "/notebook/" + pid, json{{"body", "x"}}, a.token).status, 404);
  EXPECT_EQ(call("DELETE", "/boards/" + other + "/notebook/" + pid, std::nullopt, a.token).status, 404);
  EXPECT_EQ(call("DELETE", base + "/" + pid, std::nullopt, a.token).status, 204);
  EXPECT_EQ(call("GET", base, std::nullopt, a.token).body.size(), 2u);
}

// ---------------- sharing ----------------

TEST_F(Api, InvitedEditorJoinsSeesChangesAndLeaves) {
  Account owner = sign_in("owner@example.com");
  Account alice = sign_in("Alice@X.com");
  json board = make_board(owner, "team");
  const std::string bid = board["id"];
  // The invitation goes to the normalized form of the address the editor signed in with.
  ASSERT_EQ(call("POST", "/boards/" + bid + "/invitations", json{{"email", "alice@x.com"}, {"role", "editor"}}, owner.token).status, 204);
  auto [subject, body] = latest_mail("alice@x.com");
  // The invitation mail names the inviter's address.
  EXPECT_NE(body.find("owner@example.com"), std::string::npos);
  const std::string token = latest_invite("alice@x.com");

  Answer access = call("GET", "/boards/" + bid + "/access", std::nullopt, owner.token);
  ASSERT_EQ(access.status, 200);
  // Before acceptance, only the owner is a member and the invitation is pending.
  EXPECT_EQ(access.body["members"], json::array({{{"user_id", owner.id()}, {"email", "owner@example.com"}, {"role", "owner"}}}));
  ASSERT_EQ(access.body["invitations"].size(), 1u);
  EXPECT_EQ(keys(access.body["invitations"][0]), (std::vector<std::string>{"email", "expires_at", "id"}));
  const auto expires = mq::parse_iso_time(access.body["invitations"][0]["expires_at"].get<std::string>());
  ASSERT_TRUE(expires);
  // The invitation expires about seven days out, give or take a minute.
  EXPECT_NEAR(static_cast<double>(*expires - mq::now_ms()), 7 * 86400000.0, 60000.0);

  // Previewing an invitation needs no session.
  Answer preview = call("GET", "/invitations/" + token);
  ASSERT_EQ(preview.status, 200);
  EXPECT_EQ(preview.body, (json{{"email", "alice@x.com"}, {"inviter_email", "owner@example.com"}, {"board_name", "team"}}));

  Answer accepted = call("POST", "/invitations/accept", json{{"token", token}}, alice.token);
  ASSERT_EQ(accepted.status, 200) << accepted.raw;
  EXPECT_EQ(accepted.body, (json{{"board_id", bid}, {"board_name", "team"}}));
  // Accepting a second time changes nothing and still answers 200.
  EXPECT_EQ(call("POST", "/invitations/accept", json{{"token", token}}, alice.token).status, 200);  // idempotent

  // Two clients see each other's changes.
  json note = make_ticket(alice, bid);
  json owner_view = list(owner);
  ASSERT_EQ(owner_view[0]["tickets"].size(), 1u);
  EXPECT_EQ(owner_view[0]["tickets"][0]["id"], note["id"]);
  call("PATCH", "/tickets/" + note["id"].get<std::string>(), json{{"name", "renamed by owner"}}, owner.token);
  json alice_view = list(alice);
  ASSERT_EQ(alice_view.size(), 1u);
  // The editor sees the owner's board, with the owner as its user_id.
  EXPECT_EQ(alice_view[0]["user_id"], owner.id());
  EXPECT_EQ(alice_view[0]["tickets"][0]["name"], "renamed by owner");

  Answer after = call("GET", "/boards/" + bid + "/access", std::nullopt, alice.token);
  EXPECT_EQ(after.body["members"].size(), 2u);
  EXPECT_EQ(after.body["members"][1], (json{{"user_id", alice.id()}, {"email", "alice@x.com"}, {"role", "editor"}}));
  // Once accepted, the invitation is no longer pending.
  EXPECT_EQ(after.body["invitations"], json::array());

  // An editor orders their own tabs without moving the owner's.
  EXPECT_EQ(call("PATCH", "/boards/" + bid, json{{"position", 42}}, alice.token).status, 204);
  // Positions are kept per member, so the editor's move leaves the owner's order at 1.0.
  EXPECT_EQ(list(alice)[0]["position"], 42.0);
  EXPECT_EQ(list(owner)[0]["position"], 1.0);

  // An address that is already a member conflicts, even in other letter case. The owner's own
  // address is refused with 400.
  EXPECT_EQ(call("POST", "/boards/" + bid + "/invitations", json{{"email", "ALICE@x.com"}}, owner.token).status, 409);
  EXPECT_EQ(call("POST", "/boards/" + bid + "/invitations", json{{"email", "owner@example.com"}}, owner.token).status, 400);
  Answer invalid = call("POST", "/boards/" + bid + "/invitations", json{{"email", "not an address"}}, owner.token);
  EXPECT_EQ(invalid.status, 400);
  EXPECT_FALSE(invalid.body.value("detail", "").empty());

  // The editor leaves the board. The board then disappears from the editor's list, and its access
  // listing is hidden.
  EXPECT_EQ(call("DELETE", "/boards/" + bid + "/members/" + alice.id(), std::nullopt, alice.token).status, 204);
  EXPECT_EQ(list(alice), json::array());
  EXPECT_EQ(call("GET", "/boards/" + bid + "/access", std::nullopt, alice.token).status, 404);
}

TEST_F(Api, InvitationsThatCannotBeUsed) {
  Account owner = sign_in("owner@example.com");
  Account bob = sign_in("bob@example.com");
  Account eve = sign_in("eve@example.com");
  const std::string bid = make_board(owner, "team")["id"];
  // Invites an address to the owner's board and returns the token from the newest mail to it.
  auto invite = [&](const std::string &email) {
    EXPECT_EQ(call("POST", "/boards/" + bid + "/invitations", json{{"email", email}}, owner.token).status, 204);
    return latest_invite(email);
  };
  // Finds the pending invitation's id for an address in the owner's access listing. An empty
  // string is returned when none is pending.
  auto invitation_id = [&](const std::string &email) {
    const json access = call("GET", "/boards/" + bid + "/access", std::nullopt, owner.token).body;
    for (auto &i : access["invitations"])
      if (i["email"] == email) return i["id"].get<std::string>();
    return std::string();
  };

  struct Case {
    const char *name;
    std::function<std::string()> token;
    int preview, accept;
  } cases[] = {
      {"unknown", [] { return mq::random_token(); }, 404, 404},
      {"expired",
       [&] {
         std::string t = invite("bob@example.com");
         sql("UPDATE invitations SET expires_at = ?1", {mq::now_ms() - 1});
         return t;
       },
       410, 410},
      {"revoked",
       [&] {
         std::string t = invite("bob@example.com");
         EXPECT_EQ(call("DELETE", "/boards/" + bid + "/invitations/" + invitation_id("bob@example.com"), std::nullopt, owner.token).status, 204);
         return t;
       },
       410, 410},
      {"replaced by a newer invitation",
       [&] {
         std::string t = invite("bob@example.com");
         invite("bob@example.com");
         return t;
       },
       410, 410},
      {"for another address", [&] { return invite("carol@example.com"); }, 200, 403},
      {"used by someone else",
       [&] {
         std::string t = invite("eve@example.com");
         EXPECT_EQ(call("POST", "/invitations/accept", json{{"token", t}}, eve.token).status, 200);
         return t;
       },
       410, 410},
  };
  // Each token is previewed without a session and then accepted with the second account's session.
  // "for another address" previews fine but is forbidden to that account.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string token = c.token();
    EXPECT_EQ(call("GET", "/invitations/" + token).status, c.preview);
    Answer a = call("POST", "/invitations/accept", json{{"token", token}}, bob.token);
    EXPECT_EQ(a.status, c.accept);
    EXPECT_FALSE(a.body.value("detail", "").empty());
  }
  // No case put the second account on the board.
  EXPECT_EQ(list(bob), json::array());
}

// Every board-scoped operation, by who asks: members pass, others learn nothing, no session is 401.
TEST_F(Api, AccessMatrix) {
  Shared s = share();
  Account former = sign_in("former@example.com");
  Account stranger = sign_in("stranger@example.com");
  const std::string bid = s.board["id"];
  // This account joins and is then removed by the owner, so it stands for a former member.
  call("POST", "/boards/" + bid + "/invitations", json{{"email", "former@example.com"}}, s.owner.token);
  call("POST", "/invitations/accept", json{{"token", latest_invite("former@example.com")}}, former.token);
  ASSERT_EQ(call("DELETE", "/boards/" + bid + "/members/" + former.id(), std::nullopt, s.owner.token).status, 204);

  // These values index both want[] in each case and accounts[]. Nobody maps to nullptr, which
  // sends no token.
  enum Who { Owner, Editor, Former, Stranger, Nobody };
  const Account *accounts[] = {&s.owner, &s.editor, &former, &stranger, nullptr};

  // Each case makes its own target records so one row's success cannot disturb the next.
  struct Case {
    const char *name;
    std::function<std::pair<std::string, std::string>()> target;  // method, path
    std::function<std::optional<json>()> body;
    // Expected statuses in the order of Who. -1 skips that caller for that case.
    int want[5];
  };
  // These helpers make a new record as the owner on each call, so every caller in a row acts on a
  // record of its own.
  auto fresh_ticket = [&] { return std::string(make_ticket(s.owner, bid)["id"]); };
  auto done_ticket = [&] { return std::string(make_ticket(s.owner, bid, "done")["id"]); };
  auto fresh_page = [&] { return std::string(call("POST", "/boards/" + bid + "/notebook", json::object(), s.owner.token).body["id"]); };
  // Invites a random address, then takes the last pending invitation in the access listing as the
  // new one.
  auto fresh_invitation = [&] {
    call("POST", "/boards/" + bid + "/invitations", json{{"email", "x" + mq::random_hex(3) + "@example.com"}}, s.owner.token);
    return std::string(call("GET", "/boards/" + bid + "/access", std::nullopt, s.owner.token).body["invitations"].back()["id"]);
  };
  auto none = [] { return std::optional<json>(); };
  // The owner's cell in "delete shared board" is -1 because the owner would succeed and remove the
  // board that every later case needs.
  const std::vector<Case> cases = {
      {"rename board", [&] { return std::pair{std::string("PATCH"), "/boards/" + bid}; }, [] { return json{{"name", "n"}}; }, {204, 403, 404, 404, 401}},
      {"move board", [&] { return std::pair{std::string("PATCH"), "/boards/" + bid}; }, [] { return json{{"position", 3}}; }, {204, 204, 404, 404, 401}},
      {"delete board", [&] { return std::pair{std::string("DELETE"), "/boards/" + make_board(s.owner, "spare")["id"].get<std::string>()}; }, none, {204, 404, 404, 404, 401}},
      {"delete shared board", [&] { return std::pair{std::string("DELETE"), "/boards/" + bid}; }, none, {-1, 403, 404, 404, 401}},
      {"create note", [] { return std::pair{std::string("POST"), std::string("/tickets")}; },
       [&] { return json{{"id", mq::random_uuid()}, {"board_id", bid}, {"name", "n"}, {"status", "todo"}, {"position", 1}, {"rotation", 0}}; },
       {201, 201, 404, 404, 401}},
      {"update note", [&] { return std::pair{std::string("PATCH"), "/tickets/" + fresh_ticket()}; }, [] { return json{{"name", "x"}}; }, {200, 200, 404, 404, 401}},
      {"delete note", [&] { return std::pair{std::string("DELETE"), "/tickets/" + fresh_ticket()}; }, none, {204, 204, 404, 404, 401}},
      {"restore note", [&] { return std::pair{std::string("POST"), "/tickets/" + done_ticket() + "/restore"}; }, none, {204, 204, 404, 404, 401}},
      {"history", [&] { return std::pair{std::string("GET"), "/tickets/history?board_id=" + bid}; }, none, {200, 200, 404, 404, 401}},
      {"focus on note", [] { return std::pair{std::string("POST"), std::string("/focus/sessions")}; },
       [&] { return json{{"ticket_id", fresh_ticket()}, {"duration_seconds", 60}, {"started_at", "2026-01-01T00:00:00Z"}}; },
       {201, 201, 404, 404, 401}},
      {"list notebook", [&] { return std::pair{std::string("GET"), "/boards/" + bid + "/notebook"}; }, none, {200, 200, 404, 404, 401}},
      {"create page", [&] { return std::pair{std::string("POST"), "/boards/" + bid + "/notebook"}; }, [] { return json::object(); }, {201, 201, 404, 404, 401}},
      {"update page", [&] { return std::pair{std::string("PATCH"), "/boards/" + bid + "/notebook/" + fresh_page()}; }, [] { return json{{"body", "b"}}; }, {200, 200, 404, 404, 401}},
      {"delete page", [&] { return std::pair{std::string("DELETE"), "/boards/" + bid + "/notebook/" + fresh_page()}; }, none, {204, 204, 404, 404, 401}},
      {"access", [&] { return std::pair{std::string("GET"), "/boards/" + bid + "/access"}; }, none, {200, 200, 404, 404, 401}},
      {"invite", [&] { return std::pair{std::string("POST"), "/boards/" + bid + "/invitations"}; },
       [] { return json{{"email", "n" + mq::random_hex(3) + "@example.com"}, {"role", "editor"}}; }, {204, 403, 404, 404, 401}},
      {"revoke", [&] { return std::pair{std::string("DELETE"), "/boards/" + bid + "/invitations/" + fresh_invitation()}; }, none, {204, 403, 404, 404, 401}},
      {"remove the owner", [&] { return std::pair{std::string("DELETE"), "/boards/" + bid + "/members/" + s.owner.id()}; }, none, {403, 403, 404, 404, 401}},
  };
  for (const auto &c : cases) {
    for (int who = Owner; who <= Nobody; ++who) {
      if (c.want[who] < 0) continue;
      // Both target and body are built anew for each caller, so a success such as a delete leaves
      // the next caller a fresh record.
      auto [method, path] = c.target();
      Answer a = call(method, path, c.body(), accounts[who] ? accounts[who]->token : "");
      EXPECT_EQ(a.status, c.want[who]) << c.name << " as " << who << ": " << a.raw;
      // Every 204 has an empty body, and every refusal names a reason.
      if (a.status == 204) EXPECT_TRUE(a.raw.empty()) << c.name;
      if (a.status >= 400) EXPECT_FALSE(a.body.value("detail", "").empty()) << c.name;
    }
  }
  // The owner removes an editor; the editor is then a stranger.
  EXPECT_EQ(call("DELETE", "/boards/" + bid + "/members/" + s.editor.id(), std::nullopt, s.editor.token).status, 204);
  // Once the editor has left the board, its access listing answers 404 as it would for a stranger.
  EXPECT_EQ(call("GET", "/boards/" + bid + "/access", std::nullopt, s.editor.token).status, 404);
  // Nested ids must belong to the board in the path.
  const std::string own = make_board(stranger, "own")["id"];
  // The stranger owns the board in the path, but the page, invitation and member belong to the
  // shared board, so each delete is not found.
  EXPECT_EQ(call("DELETE", "/boards/" + own + "/notebook/" + fresh_page(), std::nullopt, stranger.token).status, 404);
  EXPECT_EQ(call("DELETE", "/boards/" + own + "/invitations/" + fresh_invitation(), std::nullopt, stranger.token).status, 404);
  EXPECT_EQ(call("DELETE", "/boards/" + own + "/members/" + s.owner.id(), std::nullopt, stranger.token).status, 404);
}

// ---------------- the service as a whole ----------------

TEST_F(Api, DataAndSessionsSurviveARestart) {
  Account a = sign_in("a@example.com");
  json board = make_board(a, "durable");
  make_ticket(a, board["id"]);
  call("POST", "/boards/" + board["id"].get<std::string>() + "/notebook", json{{"title", "kept"}}, a.token);
  const json before = list(a);
  // The data is kept in the database and the session is still valid after the process is replaced.
  restart();
  // The whole board list, notes included, is unchanged across the restart.
  EXPECT_EQ(list(a), before);
  Answer pages = call("GET", "/boards/" + board["id"].get<std::string>() + "/notebook", std::nullopt, a.token);
  EXPECT_EQ(pages.body[0]["title"], "kept");
}

TEST_F(Api, CorsForThePageOrigins) {
  struct Case {
    const char *method;
    std::string origin;
    bool allowed;
  } cases[] = {{"OPTIONS", kOrigin, true}, {"GET", kOrigin, true}, {"OPTIONS", "http://evil.example", false},
               {"GET", "http://evil.example", false}};
  for (const auto &c : cases) {
    httplib::Headers h = {{"Origin", c.origin}};
    // A preflight names the method and headers the page wants to use.
    if (std::string(c.method) == "OPTIONS")
      h.emplace("Access-Control-Request-Method", "PATCH"), h.emplace("Access-Control-Request-Headers", "authorization,content-type");
    Answer a = call(c.method, "/boards", std::nullopt, "", "", h);
    // Preflights answer 204 whatever the origin. The GET has no session, so it answers 401.
    EXPECT_EQ(a.status, std::string(c.method) == "OPTIONS" ? 204 : 401) << c.origin;
    auto allow = a.headers.find("Access-Control-Allow-Origin");
    // The allow header is present, and equal to the origin, only for the allowed origin.
    EXPECT_EQ(allow != a.headers.end() && allow->second == c.origin, c.allowed) << c.method << " " << c.origin;
    if (c.allowed && std::string(c.method) == "OPTIONS") {
      // The allowed methods must cover PATCH and DELETE, and the allowed headers Authorization and
      // Content-Type.
      const std::string methods = a.headers.find("Access-Control-Allow-Methods")->second;
      const std::string headers = a.headers.find("Access-Control-Allow-Headers")->second;
      EXPECT_NE(methods.find("PATCH"), std::string::npos);
      EXPECT_NE(methods.find("DELETE"), std::string::npos);
      EXPECT_NE(headers.find("Authorization"), std::string::npos);
      EXPECT_NE(headers.find("Content-Type"), std::string::npos);
    }
  }
}


TEST_F(Api, CorsAlsoOnTheServersOwnRefusals) {
  // Without these headers the page could read none of these answers, only a network failure.
  const std::string origin = std::string("Origin: ") + kOrigin + "\r\n";
  struct Case {
    const char *name;
    std::string request;
    int status;
  } cases[] = {
      {"body too large", request_text("POST", "/tickets", std::string(5 * 1024 * 1024, ' '), "", origin), 413},
      {"two lengths",
       "POST /api/boards HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + origin +
           "Content-Type: application/json\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}",
       400},
      {"not JSON", request_text("POST", "/auth/request-code", "email=a@example.com", "", origin, "text/plain"), 415},
      {"no such route", request_text("GET", "/nowhere", "", "", origin), 404},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Sent as raw bytes, so malformed requests such as the one with two Content-Length lines reach
    // the service unchanged.
    const std::string answer = raw_exchange(proc_->port(), c.request);
    EXPECT_EQ(status_of(answer), c.status) << answer.substr(0, 300);
    // Header names are case-insensitive, so the head is lower-cased before searching for the allow
    // header.
    const std::string head = mq::lower_ascii(answer.substr(0, answer.find("\r\n\r\n")));
    EXPECT_NE(head.find(std::string("access-control-allow-origin: ") + kOrigin), std::string::npos) << head;
  }
}

// ---------------- hostile clients ----------------

TEST_F(Api, HostileRequestsGetTheirStatusAndLeaveTheServiceWhole) {
  Account a = sign_in("a@example.com");
  const std::string bid = make_board(a)["id"];
  make_ticket(a, bid, "todo", {{"description", std::string(20000, 'd')}});
  // The list's exact text, for comparison with the answer to the many-ranges request.
  const std::string list_text = call("GET", "/boards", std::nullopt, a.token).raw;
  // A valid note with the given fields merged in, as JSON text.
  auto note = [&](json changes) {
    json t = {{"id", mq::random_uuid()}, {"board_id", bid}, {"name", "n"}, {"status", "todo"}, {"position", 1}, {"rotation", 0}};
    t.update(changes);
    return t.dump();
  };
  // One Range header with 500 ranges. The expected answer is the whole list with status 200, not a
  // partial answer.
  std::string ranges = "Range: bytes=0-0";
  for (int i = 1; i < 500; ++i) ranges += "," + std::to_string(i * 10) + "-" + std::to_string(i * 10 + 5);
  std::string chunked = "POST /api/tickets HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " + a.token +
                        "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunk size "10000" is hexadecimal 65,536. 80 chunks make 5,242,880 bytes, which is over the
  // body limit, so the answer is 413.
  for (int i = 0; i < 80; ++i) chunked += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  chunked += "0\r\n\r\n";
  // Upper-case as given is refused on create. In a path, the lower-cased id with only its first
  // character upper-case is refused with 400.
  const std::string upper = "A1B2C3D4-0000-4000-8000-00000000000F";

  struct Case {
    const char *name;
    std::string request;
    int status;
  } cases[] = {
      {"many ranges", request_text("GET", "/boards", "", a.token, ranges + "\r\n"), 200},
      {"two lengths",
       "POST /api/boards HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
       "Content-Length: 2\r\n\r\n{}",
       400},
      {"chunked over the limit", chunked, 413},
      {"text/plain from another page", request_text("POST", "/auth/request-code", R"({"email":"victim@example.com"})", "", "", "text/plain"), 415},
      {"form from another page", request_text("POST", "/auth/request-code", "email=victim@example.com", "", "", "application/x-www-form-urlencoded"), 415},
      {"note name", request_text("POST", "/tickets", note({{"name", std::string(1001, 'n')}}), a.token), 422},
      {"description", request_text("POST", "/tickets", note({{"description", std::string(20001, 'd')}}), a.token), 422},
      {"assignee", request_text("POST", "/tickets", note({{"assignee", std::string(201, 'a')}}), a.token), 422},
      {"drawing", request_text("POST", "/tickets", note({{"drawing", std::string(512 * 1024 + 1, 's')}}), a.token), 422},
      {"checklist steps", request_text("POST", "/tickets", note({{"checklist", json(std::vector<json>(201, {{"id", "s"}, {"text", "t"}, {"done", false}}))}}), a.token), 422},
      {"board name", request_text("POST", "/boards", json{{"id", mq::random_uuid()}, {"name", std::string(201, 'b')}}.dump(), a.token), 422},
      {"board name of no-break spaces", request_text("POST", "/boards", json{{"id", mq::random_uuid()}, {"name", "\u00a0\u00a0\u3000"}}.dump(), a.token), 422},
      {"rotation 1e308", request_text("POST", "/tickets", [&] { std::string t = note(json::object()); return t.replace(t.find("\"rotation\":0"), 12, "\"rotation\":1e308"); }(), a.token), 422},
      {"rotation past 3", request_text("POST", "/tickets", note({{"rotation", 3.5}}), a.token), 422},
      {"NEL in an address", request_text("POST", "/auth/request-code", json{{"email", "a\u0085b@example.com"}}.dump()), 422},
      {"line separator in an address", request_text("POST", "/auth/request-code", json{{"email", "a@example.com\u2028Bcc: e@x.com"}}.dump()), 422},
      {"upper-case id on create", request_text("POST", "/boards", json{{"id", upper}, {"name", "x"}}.dump(), a.token), 422},
      {"upper-case id in a path", request_text("PATCH", "/boards/" + mq::lower_ascii(upper).replace(0, 1, "A"), R"({"name":"x"})", a.token), 400},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = raw_exchange(proc_->port(), c.request);
    EXPECT_EQ(status_of(answer), c.status) << answer.substr(0, 300);
    // Every answer, refusals included, has a JSON body.
    EXPECT_FALSE(json::parse(body_of(answer), nullptr, false).is_discarded()) << answer.substr(0, 300);
    if (std::string(c.name) == "many ranges") EXPECT_EQ(body_of(answer), list_text);
    // After each hostile request the session still works and the database passes SQLite's
    // integrity check.
    EXPECT_EQ(call("GET", "/auth/me", std::nullopt, a.token).status, 200);
    EXPECT_EQ(integrity(), "ok");
  }
  // None of the hostile requests added a board or a note.
  EXPECT_EQ(list(a).size(), 1u);
  EXPECT_EQ(list(a)[0]["tickets"].size(), 1u);
  // No mail mentions the victim's address, so neither cross-page request with a non-JSON content
  // type sent a code.
  EXPECT_FALSE(fs::exists(dir_ / "mail") && std::any_of(fs::directory_iterator(dir_ / "mail"), fs::directory_iterator(), [&](auto &e) {
    std::ifstream f(e.path());
    return std::string((std::istreambuf_iterator<char>(f)), {}).find("victim@") != std::string::npos;
  }));
}

TEST_F(Api, CountsPerBoardAndAccountAreBounded) {
  Account a = sign_in("a@example.com");
  const std::string bid = make_board(a)["id"];
  {
    mq::Db db((dir_ / "board.db").string());
    // 1,999 notes and 198 boards are written in one transaction directly into the database, so the
    // test reaches the bounds without 2,000 API calls. The transaction commits before the service
    // is asked.
    mq::Tx tx(db);
    for (int i = 0; i < 1999; ++i)
      db.run("INSERT INTO tickets (id, board_id, status, name, position, rotation, created_at, updated_at) VALUES (?1, ?2, 'todo', 'n', ?3, 0, 0, 0)",
             {mq::random_uuid(), bid, static_cast<double>(i)});
    for (int i = 0; i < 198; ++i)
      db.run("INSERT INTO boards (id, user_id, name, position, created_at) VALUES (?1, ?2, 'b', ?3, 0)", {mq::random_uuid(), a.id(), static_cast<double>(i + 2)});
    tx.commit();
  }
  make_ticket(a, bid);  // the 2,000th
  // One more note on that board is refused.
  EXPECT_EQ(call("POST", "/tickets", json{{"id", mq::random_uuid()}, {"board_id", bid}, {"name", "n"}, {"status", "todo"}}, a.token).status, 422);
  // The board from make_board in the setup, the 198 inserted and this one make 200. Another is
  // refused.
  make_board(a, "the 200th");
  EXPECT_EQ(call("POST", "/boards", json{{"id", mq::random_uuid()}, {"name", "one more"}}, a.token).status, 422);
}

TEST_F(Api, TricklingClientsDoNotKeepOthersOut) {
  // Ten client addresses with ten connections each, every one sending a header byte at a time and never finishing.
  std::vector<int> slow;
  for (int i = 0; i < 100; ++i) {
    int fd = connect_from(proc_->port(), "127.0.0." + std::to_string(2 + i / 10));
    ASSERT_GE(fd, 0);
    slow.push_back(fd);
  }
  std::atomic<bool> done{false};
  // Sends one byte on every slow connection every 50 ms, for at most 100 rounds (about 5 s), and
  // stops early once done is set.
  std::thread trickle([&] {
    const std::string head = "POST /api/auth/request-code HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    for (std::size_t i = 0; !done && i < 100; ++i) {
      // The request line and a header line that never ends.
      for (int fd : slow) send(fd, i < head.size() ? &head[i] : "a", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // A new client from the default address with 1 s timeouts. It must be served while all the slow
  // connections are held open.
  httplib::Client cli("127.0.0.1", proc_->port());
  cli.set_connection_timeout(1, 0);
  cli.set_read_timeout(1, 0);
  auto asked = cli.Post("/api/auth/request-code", json{{"email", "fresh@example.com"}}.dump(), "application/json");
  EXPECT_TRUE(asked && asked->status == 204) << (asked ? asked->status : -1);
  if (asked) {
    // Signing in is tried only if the code was requested, since otherwise no code was mailed.
    auto signed_in = cli.Post("/api/auth/verify", json{{"email", "fresh@example.com"}, {"code", latest_code("fresh@example.com")}}.dump(),
                              "application/json");
    EXPECT_TRUE(signed_in && signed_in->status == 200) << (signed_in ? signed_in->status : -1);
  }
  // Stops the trickling thread before the sockets it writes to are closed.
  done = true;
  trickle.join();
  for (int fd : slow) close(fd);

  // One address can't hold more than its share of connections.
  std::vector<int> many;
  // Forty connections from one address, which is more than one address is allowed. The last one is
  // refused, and reads a 503 without sending anything.
  for (int i = 0; i < 40; ++i) many.push_back(connect_from(proc_->port(), "127.0.0.99"));
  std::string last;
  char buf[512];
  ssize_t n = recv(many.back(), buf, sizeof buf, 0);
  if (n > 0) last.assign(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(status_of(last), 503) << last;
  for (int fd : many) close(fd);
}

TEST_F(Api, GuessedCodesFromManyAddressesNeitherGetInNorVoidTheOwnersCode) {
  // Signing in here makes the default address one the account has signed in from.
  sign_in("owner@example.com");  // the owner's address is now known to the account
  ASSERT_EQ(call("POST", "/auth/request-code", json{{"email", "owner@example.com"}}).status, 204);
  const std::string code = latest_code("owner@example.com");
  const std::string wrong = code == "11111" ? "22222" : "11111";
  for (int i = 0; i < 3 * kSignIn.stranger_checks_per_day; ++i)
    EXPECT_EQ(call_from("127.0.1." + std::to_string(i + 1), "POST", "/auth/verify", {{"email", "owner@example.com"}, {"code", wrong}}).status, 401);
  // Even the right code is refused from a stranger's address now; the owner's address still signs in with it.
  EXPECT_EQ(call_from("127.0.1.200", "POST", "/auth/verify", {{"email", "owner@example.com"}, {"code", code}}).status, 401);
  // From the default address, where the owner signed in, the same code still works.
  Answer owner = call("POST", "/auth/verify", json{{"email", "owner@example.com"}, {"code", code}});
  EXPECT_EQ(owner.status, 200) << owner.raw;
}

TEST_F(Api, AnAddressThatKeepsFailingPausesForLongerEachTime) {
  for (const char *email : {"x@example.com", "y@example.com"})
    ASSERT_EQ(call("POST", "/auth/request-code", json{{"email", email}}).status, 204);
  const std::string code = latest_code("y@example.com");
  const std::string from = "127.0.2.1";
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(call_from(from, "POST", "/auth/login", {{"email", "x@example.com"}, {"password", "guess " + std::to_string(i)}}).status, 401);
  // The right code for another account, sent from the same address, is paused as well: the pause
  // belongs to the client address.
  Answer paused = call_from(from, "POST", "/auth/verify", {{"email", "y@example.com"}, {"code", code}});
  EXPECT_EQ(paused.status, 429);
  EXPECT_EQ(paused.body["detail"], "too many wrong tries — try again in 1 minute");
  // Once the pause is over the next failure doubles it.
  sql("UPDATE auth_failures SET failed_at = failed_at - 61000");
  EXPECT_EQ(call_from(from, "POST", "/auth/login", {{"email", "x@example.com"}, {"password", "guess again"}}).status, 401);
  EXPECT_EQ(call_from(from, "POST", "/auth/verify", {{"email", "y@example.com"}, {"code", code}}).body["detail"],
            "too many wrong tries — try again in 2 minutes");
  // Other addresses are not held up.
  EXPECT_EQ(call_from("127.0.2.2", "POST", "/auth/verify", {{"email", "y@example.com"}, {"code", code}}).status, 200);
}

TEST_F(Api, ANewPasswordEndsTheAccountsOtherSessions) {
  Account first = sign_in("pw@example.com");
  Account second = sign_in("pw@example.com");
  // The password is set through the second session.
  ASSERT_EQ(call("POST", "/auth/set-password", json{{"password", "a long password"}}, second.token).status, 200);
  EXPECT_EQ(call("GET", "/auth/me", std::nullopt, first.token).status, 401);
  EXPECT_EQ(call("GET", "/auth/me", std::nullopt, second.token).status, 200);
}

TEST_F(Api, DatabaseFilesArePrivate) {
  // A nested folder that does not exist yet, so the service must create it, and the mail folder
  // the test waits for inside it.
  const fs::path data = dir_ / "fresh" / "data";
  const std::string db = (data / "board.db").string();
  std::string port_text;
  pid_t pid = fork();
  if (pid == 0) {
    // The child's announcement is discarded. This test never reads the port.
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    execl(MQ_SERVICE_BIN, MQ_SERVICE_BIN, "--port", "0", "--db", db.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  // Waits up to 100 × 50 ms = 5 s for the write-ahead log and the mail folder to appear.
  for (int i = 0; i < 100 && !(fs::exists(db + "-wal") && fs::exists(data / "mail")); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Folders owner-only (rwx), files owner read and write only, with no group or other bits.
  for (const fs::path &p : {data, data / "mail"}) EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all) << p;
  for (const std::string &p : {db, db + "-wal"})
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << p;
  // Ends the second service without checking its exit status.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

TEST_F(Api, ASecondServiceOnATakenPortExitsWithAnError) {
  const std::string port = std::to_string(proc_->port());
  const std::string db = (dir_ / "other.db").string();
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // Only standard error is captured. The message about the taken port is expected there.
    dup2(err[1], STDERR_FILENO);
    close(err[0]);
    execl(MQ_SERVICE_BIN, MQ_SERVICE_BIN, "--port", port.c_str(), "--db", db.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(err[1]);
  std::string text;
  char buf[256];
  // Reads until end of file, which comes when the child exits and its end of the pipe closes.
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(text.find("cannot listen on 127.0.0.1:" + port), std::string::npos) << text;
  // With no session, 401 shows the first service is still answering on the port.
  EXPECT_EQ(call("GET", "/auth/me").status, 401);  // the first one still answers
}

// ---------------- the cached board list ----------------

TEST_F(Api, AnyMembersWriteChangesTheOthersCachedList) {
  Shared s = share();
  const std::string bid = s.board["id"];
  struct Step {
    const char *name;
    std::function<void()> change;
  } steps[] = {
      {"editor adds a note", [&] { make_ticket(s.editor, bid); }},
      {"owner renames the board", [&] { call("PATCH", "/boards/" + bid, json{{"name", "renamed"}}, s.owner.token); }},
      {"editor moves a note", [&] {
         // The editor's first note on the first board, which is the only note there at this step.
         const std::string tid = list(s.editor)[0]["tickets"][0]["id"];
         call("PATCH", "/tickets/" + tid, json{{"status", "doing"}, {"position", 9}}, s.editor.token);
       }},
      {"owner records focus on it", [&] {
         const std::string tid = list(s.owner)[0]["tickets"][0]["id"];
         call("POST", "/focus/sessions", json{{"ticket_id", tid}, {"duration_seconds", 60}, {"started_at", "2026-12-16T09:00:00Z"}}, s.owner.token);
       }},
      {"editor deletes it", [&] {
         const std::string tid = list(s.editor)[0]["tickets"][0]["id"];
         call("DELETE", "/tickets/" + tid, std::nullopt, s.editor.token);
       }},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.name);
    // Both lists are asked for first, so each member has a cached list before the change.
    const json owner_before = list(s.owner), editor_before = list(s.editor);  // both cached now
    step.change();
    const json owner_after = list(s.owner), editor_after = list(s.editor);
    // The owner's list reflects the change even when the editor made it, and both members see the
    // same list.
    EXPECT_NE(owner_after, owner_before);
    EXPECT_EQ(owner_after, editor_after);
  }
  // Leaving takes the board out of the editor's list at once, and the owner's stays.
  call("DELETE", "/boards/" + bid + "/members/" + s.editor.id(), std::nullopt, s.editor.token);
  // After the editor leaves, the editor's list is empty at once, while the owner keeps the board.
  EXPECT_EQ(list(s.editor), json::array());
  EXPECT_EQ(list(s.owner).size(), 1u);
}

TEST_F(Api, CachedListsAreByteForByteWhatAFreshBuildGives) {
  Shared s = share();
  const std::string shared = s.board["id"];
  make_board(s.owner, "empty");
  // Quotes, a backslash and non-ASCII letters in the name, and an upper-case color, must come out
  // identically from the cache and from a fresh build.
  const std::string full = make_board(s.owner, "full \"quoted\" \\ \u00e9\u2603", {{"color", "#A1B2C3"}})["id"];
  // A newline, a tab and a control character must be escaped the same way by both paths.
  make_ticket(s.owner, full, "todo", {{"drawing", "<svg viewBox=\"0 0 10 10\"><path d=\"M0 0L10 10\"/></svg>"}, {"description", "line\nnext\t\u0001"}});
  make_ticket(s.owner, full, "doing", {{"checklist", {{{"id", "s1"}, {"text", "first"}, {"done", true}}, {{"id", "s2"}, {"text", ""}, {"done", false}}}}, {"assignee", "me"}});
  make_ticket(s.owner, full, "done", {{"position", 0.125}, {"rotation", -2.99}});
  make_ticket(s.editor, shared, "bin", {{"color", "#ffffff"}});
  // The editor's own position for the shared board, which shows only in the editor's list.
  call("PATCH", "/boards/" + shared, json{{"position", -1.5}}, s.editor.token);
  // With the 7-day threshold set, both builds must apply the same filter to finished notes.
  call("PATCH", "/auth/archive-preferences", json{{"archive_done_after_days", 7}}, s.owner.token);

  auto raw_list = [&](const Account &who) { return call("GET", "/boards", std::nullopt, who.token).raw; };
  // The first calls build each list, and the repeats below are served from the cache.
  const std::string owner_fresh = raw_list(s.owner), editor_fresh = raw_list(s.editor);
  EXPECT_EQ(raw_list(s.owner), owner_fresh);  // from the cache
  EXPECT_EQ(raw_list(s.editor), editor_fresh);
  restart();  // an empty cache: built again from the database
  EXPECT_EQ(raw_list(s.owner), owner_fresh);
  EXPECT_EQ(raw_list(s.editor), editor_fresh);
  // The owner has three boards: the shared one, the empty one and the full one.
  EXPECT_EQ(json::parse(owner_fresh).size(), 3u);
}

TEST_F(Api, ACachedListStillDropsFinishedNotesAsTheyAge) {
  Account a = sign_in("a@example.com");
  const std::string bid = make_board(a)["id"];
  const std::string done = make_ticket(a, bid, "done")["id"];
  call("PATCH", "/auth/archive-preferences", json{{"archive_done_after_days", 1}}, a.token);
  // Finished just under a day ago: listed now, gone a moment later without any write. The moment is long
  // enough for a restart on a slow (sanitizer) build.
  const mq::Millis ages_at = mq::now_ms() + 8000;
  // With done_at set 24 hours before ages_at, the note turns older than one day eight seconds from
  // now.
  sql("UPDATE tickets SET done_at = ?2 WHERE id = ?1", {done, ages_at - 86400000});
  // The direct SQL change bypassed the service, so a restart makes the first list below read the
  // new finish time.
  restart();
  EXPECT_EQ(list(a)[0]["tickets"].size(), 1u);
  // Sleeps until ages_at plus 100 ms, or just the 100 ms if that moment has already passed. No
  // write happens in between.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::max<mq::Millis>(0, ages_at - mq::now_ms()) + 100));
  EXPECT_EQ(list(a)[0]["tickets"].size(), 0u);
}

}  // namespace

// ---------------- accounts made by the earlier release ----------------

// That release stored addresses trimmed of ASCII white space and ASCII lower-cased only. Each account below
// holds a board; typed exactly as it is stored, an address reaches that account whatever today's rule makes of
// it, and the plain twin stays an account of its own.
TEST_F(Api, AccountsMadeBeforeTheAddressRuleKeepTheirOwners) {
  // The service is stopped, and its database files are removed, so the schema of the earlier
  // release can be built in their place.
  proc_->stop();
  const std::string db_path = (dir_ / "board.db").string();
  for (const char *suffix : {"", "-wal", "-shm"}) fs::remove(db_path + suffix);
  {
    std::ifstream f(fs::path(MQ_TEST_DATA) / "earlier_release.sql");
    const std::string schema((std::istreambuf_iterator<char>(f)), {});
    sqlite3 *db = nullptr;
    // Opened with SQLite itself. sqlite3_exec runs every statement in the schema file.
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  struct Stored {
    const char *name, *email;
  } stored[] = {
      {"full-width letters", "\uff46ull@\uff58.org"},
      {"a Kelvin sign", "\u212aelvin@x.org"},
      {"a ligature", "\ufb01le@x.org"},
      {"a long s", "\u017fam@x.org"},
      {"a trailing no-break space", "nbsp@x.org\u00a0"},
      {"a no-break space inside", "in\u00a0side@x.org"},
      {"an em space inside", "em\u2003space@x.org"},
      {"a decomposed \u00e9", "jose\u0301@x.org"},
      {"a composed \u00e9", "jos\u00e9@x.org"},
      // Plain twins of some of the above.
      {"plain full", "full@x.org"},
      {"plain file", "file@x.org"},
      {"plain nbsp", "nbsp@x.org"},
  };
  // Keyed by the address exactly as stored.
  std::map<std::string, std::string> id_of, board_of;  // by stored address
  {
    mq::Db db(db_path, mq::Db::Mode::read);  // as it stands: the service migrates it when it starts
    for (const Stored &s : stored) {
      id_of[s.email] = mq::random_uuid();
      board_of[s.email] = mq::random_uuid();
      // Each account owns one board named after its case, so the board list later shows which
      // account was reached.
      db.run("INSERT INTO users (id, email, created_at) VALUES (?1, ?2, 0)", {id_of[s.email], std::string(s.email)});
      db.run("INSERT INTO boards (id, user_id, name, position, created_at) VALUES (?1, ?2, ?3, 1, 0)",
             {board_of[s.email], id_of[s.email], std::string(s.name)});
    }
    // Only this account has a password, for the login checks at the end.
    db.run("UPDATE users SET password_hash = ?2 WHERE email = ?1", {std::string("\u212aelvin@x.org"), mq::hash_password("kelvin-pass")});
    db.run("INSERT INTO tickets (id, board_id, status, name, drawing, position, rotation, created_at, updated_at) "
           "VALUES (?1, ?2, 'todo', '\u00e9', '<svg/>', 1, 0, 0, 0)", {mq::random_uuid(), board_of["full@x.org"]});
  }
  // Starting the service migrates the earlier schema.
  proc_->start();
  // What the boards held before counts toward their owners' bound from the start: "é" is two bytes.
  {
    mq::Db db(db_path, mq::Db::Mode::read);
    // "é" is 2 bytes and "<svg/>" is 6, so the board starts with 8 bytes counted.
    EXPECT_EQ(db.one("SELECT bytes FROM board_bytes WHERE board_id = ?1", {board_of["full@x.org"]})->i64(0), 2 + 6);
  }

  const Account owner = sign_in("owner@x.org");
  const std::string owners_board = make_board(owner, "to share")["id"];
  for (const Stored &s : stored) {
    SCOPED_TRACE(s.name);
    // Each account's code mail must be sent, so the per-hour request log is cleared first.
    sql("DELETE FROM code_requests");
    ASSERT_EQ(call("POST", "/auth/request-code", json{{"email", s.email}}).status, 204);
    const auto codes = mails_to(dir_ / "mail", s.email);
    ASSERT_FALSE(codes.empty());
    Answer in = call("POST", "/auth/verify", json{{"email", s.email}, {"code", code_in(codes.back().body)}});
    ASSERT_EQ(in.status, 200) << in.raw;
    // The address typed as stored reaches the stored account, and its email is returned unchanged.
    EXPECT_EQ(in.body["user"]["id"], id_of[s.email]);
    EXPECT_EQ(in.body["user"]["email"], s.email);
    const Account me{in.body["token"], in.body["user"]};
    const json boards = list(me);
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0]["id"], board_of[s.email]);

    // An invitation typed as the address is stored reaches that account.
    ASSERT_EQ(call("POST", "/boards/" + owners_board + "/invitations", json{{"email", s.email}}, owner.token).status, 204);
    EXPECT_EQ(latest_mail(s.email).first, "You're invited to a board on Marblequill");
    EXPECT_EQ(call("POST", "/invitations/accept", json{{"token", latest_invite(s.email)}}, me.token).status, 200);
    // The shared board joins the account's own board.
    EXPECT_EQ(list(me).size(), 2u);
  }
  // The stored address with its stored password signs in.
  Answer login = call("POST", "/auth/login", json{{"email", "\u212aelvin@x.org"}, {"password", "kelvin-pass"}});
  ASSERT_EQ(login.status, 200) << login.raw;
  EXPECT_EQ(login.body["user"]["id"], id_of["\u212aelvin@x.org"]);
  // Today's rule for what is typed otherwise: the Kelvin account's look-alike in plain letters is a new account.
  EXPECT_EQ(call("POST", "/auth/login", json{{"email", "kelvin@x.org"}, {"password", "kelvin-pass"}}).status, 401);

  mq::Db db((dir_ / "board.db").string());
  // One account per stored address plus the owner: none of the calls above created a new one.
  EXPECT_EQ(db.one("SELECT COUNT(*) FROM users")->i64(0), static_cast<std::int64_t>(std::size(stored)) + 1);
}

// Whether an account holds a look-alike address is nobody's business: asking a code for one answers the same
// either way, and only the account's owner gets a mail. Addresses no account can hold are still refused.
TEST_F(Api, AskingACodeTellsNoStrangerWhichLookAlikesHaveAnAccount) {
  // An account holding an address with a no-break space inside, inserted directly.
  sql("INSERT INTO users (id, email, created_at) VALUES (?1, ?2, 0)", {mq::random_uuid(), std::string("in\u00a0side@x.org")});
  auto mail_count = [&] { return std::distance(fs::directory_iterator(dir_ / "mail"), fs::directory_iterator()); };
  struct Case {
    const char *name, *email;
    int status;
    bool mailed;
  } cases[] = {
      {"held by an account", "in\u00a0side@x.org", 204, true},
      {"held by none", "out\u00a0side@x.org", 204, false},
      {"a new one of other letters", "ren\u00e9@x.org", 204, false},
      {"no domain", "in\u00a0side@", 422, false},
      {"two addresses", "a@x.org b@x.org", 422, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = mail_count();
    Answer a = call("POST", "/auth/request-code", json{{"email", c.email}});
    EXPECT_EQ(a.status, c.status) << a.raw;
    // Malformed addresses are refused with this fixed detail.
    if (c.status == 422) EXPECT_EQ(a.body["detail"], "enter a valid email address");
    // Only the address an account holds gets a mail. The other accepted cases send nothing.
    EXPECT_EQ(mail_count(), before + (c.mailed ? 1 : 0));
  }
}

// ---------------- mail only for what was stored ----------------

// A database that refuses writes (its files may not grow past a few bytes, as on a full disk): the invitation
// and the code request fail, and neither mails a link or code that would never work. Once writes go through
// again, both work without a restart.
TEST_F(Api, NoMailForAWriteTheDatabaseRefused) {
  signal(SIGXFSZ, SIG_IGN);  // inherited by the service: a refused write fails instead of ending it
  // The service is started again, so that the new process inherits the ignored SIGXFSZ.
  restart();
  const Account owner = sign_in("owner@x.org");
  const std::string board = make_board(owner)["id"];
  auto mail_count = [&] { return std::distance(fs::directory_iterator(dir_ / "mail"), fs::directory_iterator()); };
  rlimit unlimited{};
  // The current limits, taken from the test process.
  getrlimit(RLIMIT_FSIZE, &unlimited);
  auto limit_files = [&](rlim_t bytes) {
    // A limit above the original soft limit is lowered to it, so RLIM_INFINITY below restores that
    // limit.
    const rlimit l{std::min(bytes, unlimited.rlim_cur), unlimited.rlim_max};  // the soft limit only: it goes back up
    // Changes the running service's limit from outside, without a restart.
    ASSERT_EQ(prlimit(proc_->pid(), RLIMIT_FSIZE, &l, nullptr), 0) << std::strerror(errno);
  };
  // Room for a mail (under 1 KB), none for a database page.
  limit_files(2048);
  const auto before = mail_count();
  // Both writes fail with 500, and the mail count stays the same.
  EXPECT_EQ(call("POST", "/boards/" + board + "/invitations", json{{"email", "ed@x.org"}}, owner.token).status, 500);
  EXPECT_EQ(call("POST", "/auth/request-code", json{{"email", "new@x.org"}}).status, 500);
  EXPECT_EQ(mail_count(), before);

  // Writes go through again, and the same invitation now works without a restart.
  limit_files(RLIM_INFINITY);
  const Account ed = sign_in("ed@x.org");
  ASSERT_EQ(call("POST", "/boards/" + board + "/invitations", json{{"email", "ed@x.org"}}, owner.token).status, 204);
  EXPECT_EQ(call("POST", "/invitations/accept", json{{"token", latest_invite("ed@x.org")}}, ed.token).status, 200);
  // The refused writes did not leave the database damaged.
  EXPECT_EQ(integrity(), "ok");
}

// ---------------- what one account stores ----------------

// The bound counts the bytes of text in notes and notebook pages on the boards an account owns, whoever wrote
// them; past it a write that adds is refused, one that takes away goes through.
TEST_F(Api, AnAccountsStoredBytesAreBounded) {
  // 100 MiB: 104,857,600 bytes.
  constexpr std::int64_t kBound = 100 * 1024 * 1024;
  const std::string refusal = "an account can hold at most 100 MB of notes";
  Shared s = share();
  const std::string shared_board = s.board["id"], own = make_board(s.owner, "own")["id"];
  const std::string editors_own = make_board(s.editor, "editor's")["id"];
  // A drawing as long as a note may have, in characters, is three times that in bytes.
  const std::string euros = [] {
    std::string e;
    // 524,288 euro signs, 3 bytes each in UTF-8: 1,572,864 bytes.
    for (int i = 0; i < 512 * 1024; ++i) e += "\u20ac";
    return e;
  }();
  const json big_note = make_ticket(s.owner, own, "todo", {{"drawing", euros}});
  const std::int64_t used = 512 * 1024 * 3 + 4;  // and the name "note"
  // The rest of the bound, less 1,000 bytes, in one note written straight into the database.
  const std::string filler = mq::random_uuid();
  // The filler's name 'filler' is 6 bytes and its drawing is kBound - used - 1000 - 6 bytes, so
  // the owner's boards then hold kBound - 1000 bytes.
  sql("INSERT INTO tickets (id, board_id, status, name, drawing, position, rotation, created_at, updated_at) "
      "VALUES (?1, ?2, 'todo', 'filler', ?3, 1, 0, 0, 0)",
      {filler, own, std::string(static_cast<std::size_t>(kBound - used - 1000 - 6), 'x')});
  const std::string small = mq::random_uuid();
  // A name of 'n' takes one more byte, leaving 999.
  sql("INSERT INTO tickets (id, board_id, status, name, position, rotation, created_at, updated_at) "
      "VALUES (?1, ?2, 'todo', 'n', 1, 0, 0, 0)", {small, own});  // 999 bytes left

  // 1,000 bytes is one more than is left. 999 bytes fills the bound exactly.
  const std::string kilobyte(1000, 'd'), less(999, 'd');
  struct Case {
    const char *name;
    const Account *who;
    std::string method, path;
    json body;
    int status;
  } cases[] = {
      {"a note past the bound", &s.owner, "POST", "/tickets",
       {{"id", mq::random_uuid()}, {"board_id", own}, {"name", kilobyte}, {"status", "todo"}}, 422},
      {"an editor's note on the owner's board", &s.editor, "POST", "/tickets",
       {{"id", mq::random_uuid()}, {"board_id", shared_board}, {"name", kilobyte}, {"status", "todo"}}, 422},
      {"a notebook page past it", &s.owner, "POST", "/boards/" + own + "/notebook", {{"body", kilobyte}}, 422},
      {"the editor's own account", &s.editor, "POST", "/tickets",
       {{"id", mq::random_uuid()}, {"board_id", editors_own}, {"name", kilobyte}, {"status", "todo"}}, 201},
      {"a change that fills it to the byte", &s.owner, "PATCH", "/tickets/" + small, {{"description", less}}, 200},
      {"one byte more", &s.owner, "PATCH", "/tickets/" + small, {{"assignee", "a"}}, 422},
      {"a change that only moves", &s.owner, "PATCH", "/tickets/" + small, {{"position", 7}}, 200},
  };
  // The editor's note counts against the owner, who owns the board it was written to. A note on
  // the editor's own board counts against the editor. Moving a note changes no bytes, so it goes
  // through.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = call(c.method, c.path, c.body, c.who->token);
    EXPECT_EQ(a.status, c.status) << a.raw.substr(0, 200);
    if (c.status == 422) EXPECT_EQ(a.body["detail"], refusal);
  }
  // Past the bound (as a database from before it may be), what shrinks goes through and what grows does not.
  sql("UPDATE tickets SET name = ?2 WHERE id = ?1", {filler, std::string(2000, 'f')});
  EXPECT_EQ(call("PATCH", "/tickets/" + small, json{{"description", "dd"}}, s.owner.token).status, 200);
  EXPECT_EQ(call("PATCH", "/tickets/" + small, json{{"description", "ddd"}}, s.owner.token).status, 422);
  // Deleting a note, or a board with its notes, gives its bytes back.
  EXPECT_EQ(call("DELETE", "/tickets/" + std::string(big_note["id"]), std::nullopt, s.owner.token).status, 204);
  make_ticket(s.owner, own, "todo", {{"description", kilobyte}});
  EXPECT_EQ(call("DELETE", "/boards/" + own, std::nullopt, s.owner.token).status, 204);
  make_ticket(s.owner, shared_board, "todo", {{"drawing", euros}});
  mq::Db db((dir_ / "board.db").string());
  // The per-board counts add up to the byte lengths of the text columns of all remaining notes,
  // after direct SQL, deletes and a deleted board.
  EXPECT_EQ(db.one("SELECT SUM(bytes) FROM board_bytes")->i64(0),
            db.one("SELECT SUM(length(CAST(name AS BLOB)) + ifnull(length(CAST(description AS BLOB)), 0) + "
                   "ifnull(length(CAST(assignee AS BLOB)), 0) + ifnull(length(CAST(drawing AS BLOB)), 0) + "
                   "ifnull(length(CAST(checklist AS BLOB)), 0)) FROM tickets")->i64(0));
}

// A list too large to keep is written out as it is read: the same answer, in parts, from one snapshot.
TEST_F(Api, AListTooLargeToKeepIsWrittenOutWhole) {
  const Account a = sign_in("big@x.org");
  std::vector<std::string> boards;
  // Three boards, listed in the order they were made.
  for (int i = 0; i < 3; ++i) boards.push_back(make_board(a, "board " + std::to_string(i))["id"]);
  // 12 MB of drawings with characters that must be escaped, spread over the boards.
  const std::string drawing = std::string(400 * 1024, '"') + "\u20ac\n\\";
  // Note i goes to board i mod 3 at position i, so each board gets ten notes.
  for (int i = 0; i < 30; ++i)
    sql("INSERT INTO tickets (id, board_id, status, name, drawing, position, rotation, created_at, updated_at) "
        "VALUES (?1, ?2, 'todo', ?3, ?4, ?5, 0, 0, 0)",
        {mq::random_uuid(), boards[static_cast<std::size_t>(i) % boards.size()], "n" + std::to_string(i), drawing,
         static_cast<double>(i)});
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Answer got = call("GET", "/boards", std::nullopt, a.token);
    ASSERT_EQ(got.status, 200);
    // No Content-Length: the answer is sent as it is built, with no known length in advance.
    EXPECT_EQ(got.headers.find("Content-Length"), got.headers.end());
    ASSERT_TRUE(got.body.is_array()) << got.raw.substr(0, 200);
    ASSERT_EQ(got.body.size(), boards.size());
    std::size_t drawn = 0, plain = 0;
    for (std::size_t b = 0; b < boards.size(); ++b) {
      EXPECT_EQ(got.body[b]["id"], boards[b]);
      for (const json &t : got.body[b]["tickets"]) {
        EXPECT_EQ(t["board_id"], boards[b]);
        // Notes without a drawing are the ones made by make_ticket at the end of each round: none
        // in round 0 and one in round 1.
        if (t["drawing"].is_null()) ++plain;
        else if (t["drawing"] == drawing) ++drawn;  // (not printed: 400 KB)
      }
    }
    EXPECT_EQ(drawn, 30u);
    EXPECT_EQ(plain, static_cast<std::size_t>(round));
    // Round 1 must list this note, so its answer cannot come from a copy of round 0's list.
    make_ticket(a, boards[0]);  // seen by the next one: nothing of it is kept
  }
  EXPECT_EQ(call("GET", "/auth/me", std::nullopt, a.token).status, 200);  // the connection's answers go on
}
