// Start-up refusals of the service binary: a database another service holds, and one it cannot write.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "db.h"
#include "util.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

// The service binary run with `args`, its output collected.
class Child {
 public:
  explicit Child(const std::vector<std::string> &args, bool as_nobody = false) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
      // The order matters: groups and group id must be dropped while still root, because once
      // setuid gives up root the other two calls would fail. Exit code 126 marks a failed switch,
      // 127 a failed exec, and neither matches the 1 the tests expect from a refusal.
      if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(126);
      // argv[0] is the binary's own path; the strings in args stay valid until execv because the
      // forked child still holds its copy of them.
      std::vector<char *> argv{const_cast<char *>(MQ_SERVICE_BIN)};
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(MQ_SERVICE_BIN, argv.data());
      _exit(127);
    }
    // The parent closes its write ends so that a read returns 0 once the child's copies close;
    // otherwise the pipes would never reach end of file.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  // A child that has not yet been waited for is killed and reaped here; after wait() sets pid_ to
  // -1 this does nothing. If a pipe failed in the constructor, pid_ is still -1 and only the open
  // descriptors are closed.
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
    for (int fd : {out_, err_})
      if (fd >= 0) close(fd);
  }

  // Reads until it listens or ends (at most 15 s); true when it listens.
  bool listening() {
    read_until([&] { return out.find("listening on ") != std::string::npos; });
    // read_until may also stop at the deadline or when both pipes close, so the text is checked
    // again rather than trusted to the loop's exit.
    return out.find("listening on ") != std::string::npos;
  }
  // Its exit status once it has ended on its own; -1 when it hung or was stopped by a signal.
  int exit_status() {
    // The condition is never met, so this reads until both pipes close or 15 s pass; whatever was
    // collected stays in out and err.
    read_until([] { return false; });
    return wait();
  }
  // Returns 0 only when the service ends on its own after SIGTERM; if it hangs, wait kills it and
  // the result is -1.
  int stop() {
    kill(pid_, SIGTERM);
    return exit_status();
  }
  pid_t pid() const { return pid_; }

  std::string out, err;

 private:
  void read_until(const std::function<bool()> &done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // poll ignores a negative descriptor, so a pipe that has already closed is set to -1 and
    // skipped while the other is still read.
    while (!done() && (out_ >= 0 || err_ >= 0) && std::chrono::steady_clock::now() < until) {
      pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      // The 200 ms poll timeout lets the deadline and done() be checked again even when no output
      // comes; an interrupted poll is simply retried.
      if (poll(fds, 2, 200) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        // POLLHUP is included so that a closed pipe is read once more, gets 0 and is closed.
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[512];
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        // This is a reference so that closing also sets the member to -1, which ends the loop once
        // both pipes are closed.
        int &fd = i == 0 ? out_ : err_;
        if (n <= 0) {
          close(fd);
          fd = -1;
        } else {
          (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
        }
      }
    }
  }
  int wait() {
    if (pid_ <= 0) return -1;
    // Open pipes mean the child may still be running, so waitpid could block forever; SIGKILL
    // makes it end, and the result is then -1.
    if (out_ >= 0 || err_ >= 0) kill(pid_, SIGKILL);  // still running after the reading gave up
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // For example, a child killed by SIGKILL is not WIFEXITED, so the result is -1 rather than its
    // signal number.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
};

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("mq-startup-test-" + mq::random_hex(6));
    fs::create_directories(dir_);
    // Reachable by the unprivileged user some cases run the service as.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    db_ = (dir_ / "board.db").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Every child gets the same port argument; only the database path differs between calls.
  std::vector<std::string> args(const std::string &db) const { return {"--port", "0", "--db", db}; }

  fs::path dir_;
  std::string db_;
};

TEST_F(Startup, ASecondServiceOnOneDatabaseIsRefusedUntilTheFirstHasEnded) {
  Child first(args(db_));
  ASSERT_TRUE(first.listening()) << first.err;
  Child second(args(db_));
  EXPECT_EQ(second.exit_status(), 1);
  EXPECT_EQ(second.err, "marblequill-service: the database " + db_ + " is in use by another service (process " +
                            std::to_string(first.pid()) + ")\n");
  EXPECT_EQ(second.out, "");

  // A service that was killed leaves nothing that keeps the next one out.
  kill(first.pid(), SIGKILL);
  // Reaps the killed first service before the third starts; its result, -1 for a signal, is not
  // checked.
  first.exit_status();
  Child third(args(db_));
  EXPECT_TRUE(third.listening()) << third.err;
  EXPECT_EQ(third.stop(), 0);
}

TEST_F(Startup, ADatabaseItCannotWriteIsRefusedNamingTheFile) {
  const bool root = geteuid() == 0;
  // Opens and at once closes an mq::Db at the path, so later cases find a database made by the
  // test's own user.
  auto make_db = [](const std::string &path) { mq::Db db(path); };
  struct Case {
    const char *name;
    std::function<std::string(const fs::path &dir)> prepare;  // gives the database path
    bool as_nobody;  // root may write anything: these cases need a process that truly cannot
    std::string why;
  } cases[] = {
      {"a database file its owner made read-only",
       [&](const fs::path &d) {
         make_db((d / "board.db").string());
         fs::permissions(d / "board.db", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         return (d / "board.db").string();
       },
       false, "the file is read-only"},
      {"a read-only journal beside it",
       [&](const fs::path &d) {
         make_db((d / "board.db").string());
         // An empty journal file, made read-only on the next line, so that only it and not the
         // database blocks writing.
         std::ofstream((d / "board.db-wal").string());
         fs::permissions(d / "board.db-wal", fs::perms::owner_read);
         return (d / "board.db").string();
       },
       false, "$DB-wal is read-only"},
      {"another user's database file",
       [&](const fs::path &d) {
         make_db((d / "board.db").string());
         return (d / "board.db").string();
       },
       true, "the file is not writable (Permission denied)"},
      {"a folder it cannot write",
       [&](const fs::path &d) {
         fs::create_directories(d);
         // No write bit for others, so the unprivileged child can look inside but cannot create
         // the database there.
         fs::permissions(d, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
         return (d / "board.db").string();
       },
       true, "its folder $DIR is not writable (Permission denied)"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Without root, the switch to kNobody would fail and the child would exit with 126, so these
    // cases are reported and skipped.
    if (c.as_nobody && !root) {
      std::cout << "not run without root: " << c.name << "\n";
      continue;
    }
    const fs::path d = dir_ / std::to_string(++n);
    fs::create_directories(d);
    // Each case gets its own subfolder, which others can enter and read; the fourth case's prepare
    // sets the same bits again.
    fs::permissions(d, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const std::string db = c.prepare(d);
    // Sorted pairs of path and permission bits, so the before-and-after comparison does not depend
    // on directory order.
    auto listing = [&] {
      std::vector<std::pair<std::string, fs::perms>> files;
      for (auto &e : fs::directory_iterator(d)) files.emplace_back(e.path().string(), fs::status(e.path()).permissions());
      std::sort(files.begin(), files.end());
      return files;
    };
    const auto before = listing();

    Child service(args(db), c.as_nobody);
    EXPECT_EQ(service.exit_status(), 1);
    std::string why = c.why;
    // The placeholders stand for this case's database and folder paths, which are known only after
    // prepare runs.
    if (auto at = why.find("$DB"); at != std::string::npos) why.replace(at, 3, db);
    if (auto at = why.find("$DIR"); at != std::string::npos) why.replace(at, 4, d.string());
    EXPECT_EQ(service.err, "marblequill-service: cannot write the database " + db + ": " + why + "\n");
    // Refused as found: nothing made writable, nothing created.
    EXPECT_EQ(listing(), before);
  }
}

}  // namespace
