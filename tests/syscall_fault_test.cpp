// The built tool under strace, over a few folders: each call it makes to the
// file system is failed in turn with EIO, and in another run the tool is
// killed at it. Whichever call it is, nothing is lost: a failed call ends in a
// diagnostic and the printed renames still account for the folder; a killed
// run leaves every file in the folder but one a rename may replace.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/lines.h"
#include "tests/declarations.h"
#include "tests/no_loss_checks.h"
#include "tests/tool_runner.h"

namespace varnel {
namespace {

using namespace testing_support;

// The calls by which a run meets the file system. "?" lets strace pass over a
// name this architecture does not have; those it has and the tool does not
// make are never met, so only what the run really calls is injected.
constexpr const char* kFileCalls =
    "openat,?open,?read,?pread64,?fstat,?newfstatat,?fstatat64,?statx,?lstat,?stat,"
    "?getdents64,?getdents,?rename,?renameat,?renameat2,close,write";

struct Entry {
  enum Kind { File, ReadOnlyFile, Directory, Link, OutsideLink } kind;
  std::string value;  // a file's text, a link's target
};
struct Folder {
  const char* what;
  std::map<std::string, Entry> entries;
};

Entry File(const std::string& text) { return {Entry::File, text}; }
Entry ReadOnly(const std::string& text) { return {Entry::ReadOnlyFile, text}; }

// Folders in which every rule of a rename is met: duplicates, holders that
// belong elsewhere or are no declaration, a read-only holder, links and a
// directory at new names, a name the tool refuses, chains and a cycle.
const std::vector<Folder>& Folders() {
  static const std::vector<Folder> folders = {
      {"duplicates and holders",
       {{"a.xml", File(Declaration("3", "2009-02"))},
        {"b.xml", File(Declaration("3", "2009-02", "", "2"))},
        {"infd_2009-02.xml", File(Declaration("31", "2009-04"))},
        {"wnu_2009-04.xml", File("notatka bez naglowka\n")},
        {"x_WND2_1.xml", File(Declaration("8", "2009-01"))},
        {"notatka.xml", File("luzna notatka\n")},
        {"infdp_2009-03_80010112345.xml", File(Declaration("5", "2009-03", "80010112345"))}}},
      {"a read-only holder, links, a directory and a refused name",
       {{"c.xml", File(Declaration("30", "2009-01", "91121254321"))},
        {"infup_2009-01_91121254321.xml", ReadOnly("notatka tylko do odczytu\n")},
        {"d.xml", File(Declaration("3", "2009-03"))},
        {"infd_2009-03.xml", {Entry::OutsideLink, "o1"}},
        {"e.xml", File(Declaration("31", "2009-05"))},
        {"wnu_2009-05.xml", {Entry::Directory, {}}},
        {"f.xml", File(Declaration("3", "2009|07"))},
        {"g.xml", ReadOnly(Declaration("32", "2009-06"))},
        {"INFD_2009-04.XML", File(Declaration("3", "2009-04"))},
        {"link.xml", {Entry::Link, "c.xml"}}}},
      {"a chain and a cycle of holders",
       {{"a.xml", File(Declaration("3", "2009-c0"))},
        {"infd_2009-c0.xml", File(Declaration("3", "2009-c1"))},
        {"infd_2009-c1.xml", File(Declaration("3", "2009-c2"))},
        {"infd_2009-c2.xml", File(Declaration("3", "2009-c3"))},
        {"infd_2009-c3.xml", File("koniec lancucha\n")},
        {"infd_2009-d1.xml", File(Declaration("3", "2009-d2"))},
        {"infd_2009-d2.xml", File(Declaration("3", "2009-d1"))}}},
  };
  return folders;
}

// Stages are made on the runs' threads, where no assertion may stop the test.
void Made(int result) {
  if (result != 0)
    throw std::runtime_error(std::string("cannot make the folder: ") + std::strerror(errno));
}

// A folder made afresh, and beside it the folder its outside links point to.
struct Stage {
  ScratchDir dir, outside;
  Listing start, outsideStart;
  std::set<std::string> readOnly;

  explicit Stage(const Folder& folder) {
    for (const auto& [name, entry] : folder.entries) {
      // Every file's text is its own, so that the listing shows where each went.
      const std::string text = "<!-- " + name + " -->\n" + entry.value;
      switch (entry.kind) {
        case Entry::File: dir.Write(name, text); break;
        case Entry::ReadOnlyFile:
          dir.Write(name, text, 0444);
          readOnly.insert(text);
          break;
        case Entry::Directory: Made(mkdir((dir / name).c_str(), 0755)); break;
        case Entry::Link: Made(symlink(entry.value.c_str(), (dir / name).c_str())); break;
        case Entry::OutsideLink:
          outside.Write(entry.value, "outside " + entry.value);
          Made(symlink((outside / entry.value).c_str(), (dir / name).c_str()));
          break;
      }
    }
    start = dir.Listing();
    outsideStart = outside.Listing();
    dir.Settle();
  }
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// A run of the tool under strace in a folder made afresh: the folder and the
// one outside it before and after, and the log of the calls of the traced set.
struct Outcome {
  ToolRun run;
  Listing start, after, outsideStart, outsideAfter;
  std::set<std::string> readOnly;
  std::string log;
  // The tool run again, untraced, with `then` (where asked), and the folder
  // after that.
  ToolRun then;
  Listing afterThen;
};

// A listing whose links out of the folder lead into `outside`, a folder of
// each run's own: their targets are named as the same in every run.
Listing Outward(Listing listing, const ScratchDir& outside) {
  const std::string prefix = "-> " + outside.path() + "/";
  for (auto& [name, value] : listing)
    if (value.starts_with(prefix)) value = "-> <outside>/" + value.substr(prefix.size());
  return listing;
}

// `inject`, when given, tampers with a call of `trace`; `args` are the
// tool's, and `then`, when given, those of a run after it.
Outcome Traced(const Folder& folder, const std::string& trace, const std::string& inject = {},
               const std::vector<std::string>& args = {},
               const std::vector<std::string>& then = {}) {
  const Stage stage(folder);
  const ScratchDir logs;
  const std::string log = logs / "calls";
  // No --seccomp-bpf: with it, strace 6.1 lets a signal injected at a call's
  // entry go undelivered.
  std::vector<std::string> prefix = {"strace", "-f", "-qq", "-o", log, "-e", "trace=" + trace};
  if (!inject.empty()) prefix.insert(prefix.end(), {"-e", "inject=" + inject});
  // LeakSanitizer stops the world by tracing the process, which a process
  // already traced cannot be: the sanitized tool checks no leaks here.
  // (Where ASAN_OPTIONS is not set, so that a sanitized tool run by hand
  // under this test checks none either; an unsanitized one reads nothing.)
  const char* asan = std::getenv("ASAN_OPTIONS");
  prefix.insert(prefix.end(), {"-E", std::string("ASAN_OPTIONS=") +
                                         (asan != nullptr && *asan != '\0'
                                              ? std::string(asan) + ":" : std::string()) +
                                         "detect_leaks=0"});
  Outcome o;
  o.run = RunToolUnder(prefix, stage.dir.path(), args);
  o.start = Outward(stage.start, stage.outside);
  o.after = Outward(stage.dir.Listing(), stage.outside);
  o.outsideStart = stage.outsideStart;
  o.outsideAfter = stage.outside.Listing();
  o.readOnly = stage.readOnly;
  o.log = Slurp(log);
  if (!then.empty()) {
    o.then = RunTool(stage.dir.path(), RunAs::Self, Output::Captured, 0, then);
    o.afterThen = Outward(stage.dir.Listing(), stage.outside);
  }
  return o;
}

// One call of the run: its system call, which of that call's invocations it is
// counted as strace counts them (per process, from the start), and its line.
struct Call {
  std::string name;
  int nth = 0;
  std::string line;
};

// What a call returned, or -1.
long Result(const std::string& text) {
  const std::size_t equals = text.rfind(") = ");
  return equals == std::string::npos ? -1 : std::strtol(text.c_str() + equals + 4, nullptr, 10);
}

// The calls the tool makes itself: from the opening of the working directory
// on, those that name an entry of it (a relative name) or use a descriptor of
// its own or a standard stream. What comes before is the loader's and the C
// library's; what names an absolute path or a descriptor the tool never
// opened (a sanitizer's pipe) is the runtime's.
std::vector<Call> OwnCalls(const std::string& log,
                           std::string_view startsAt = "openat(AT_FDCWD, \".\",") {
  std::vector<Call> calls;
  std::map<std::string, std::map<std::string, int>> counts;  // per process, per call
  std::set<std::string> working;  // processes that have opened "."
  std::set<long> descriptors = {1, 2};
  std::map<std::string, bool> opening;  // a process's own open, not yet returned
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    // The process, padded to a width.
    const std::size_t start = line.find_first_not_of(' ', blank);
    if (start == std::string::npos) continue;
    const std::string pid = line.substr(0, blank), text = line.substr(start);
    // The second half of a call that another process's call interrupted.
    if (text.rfind("<...", 0) == 0) {
      if (opening[pid] && Result(text) >= 0) descriptors.insert(Result(text));
      opening[pid] = false;
      continue;
    }
    const std::size_t paren = text.find('(');
    if (paren == std::string::npos || text.rfind("---", 0) == 0 || text.rfind("+++", 0) == 0)
      continue;
    const std::string name = text.substr(0, paren);
    const int nth = ++counts[pid][name];
    if (text.starts_with(startsAt)) working.insert(pid);
    if (!working.count(pid)) continue;
    std::string first = text.substr(paren + 1);
    if (first.rfind("AT_FDCWD, ", 0) == 0) first = first.substr(10);
    const bool own = first.starts_with('"')
                         ? !first.starts_with("\"/")
                         : descriptors.count(std::strtol(first.c_str(), nullptr, 10)) > 0;
    if (!own) continue;
    calls.push_back({name, nth, text});
    if (name == "openat" || name == "open") {
      if (text.ends_with("<unfinished ...>")) opening[pid] = true;
      else if (Result(text) >= 0) descriptors.insert(Result(text));
    }
    if (name == "close") descriptors.erase(std::strtol(first.c_str(), nullptr, 10));
  }
  return calls;
}

// A run with a call failed or killed at its N-th time. Within a run the
// tool reads a file again whose change time is not yet behind the coarse
// clock, and its own renames change that time: how many calls of a kind a
// run makes can differ between runs, and the N-th may not come. Such a run
// tells nothing and is made again, a few times at most.
Outcome TracedAt(const Folder& folder, const std::string& at, const std::string& inject,
                 const std::vector<std::string>& args = {},
                 const std::vector<std::string>& then = {}) {
  Outcome o;
  for (int attempt = 0; attempt < 4; ++attempt) {
    o = Traced(folder, at, inject, args, then);
    if (o.run.hung || o.run.status == -1 || o.log.find("(INJECTED)") != std::string::npos)
      break;
  }
  return o;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A write that fails changes nothing in the folder; what it was to write is
// lost, and the run says so unless the lost text was itself a diagnostic.
void CheckFailedWrite(const Call& call, const ToolRun& clean, const Listing& cleanAfter,
                      const ToolRun& r, const Listing& after) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(after, cleanAfter);
  if (call.line.rfind("write(1,", 0) == 0) {
    // Once standard output has failed, the rest of it is dropped.
    EXPECT_LT(r.out.size(), clean.out.size());
    EXPECT_EQ(clean.out.rfind(r.out, 0), 0u) << r.out;
    EXPECT_TRUE(r.out.empty() || r.out.ends_with("\n")) << r.out;
    EXPECT_EQ(r.err,
              clean.err + "varnel: cannot write standard output: " + std::strerror(EIO) + "\n");
  } else {
    // A diagnostic that cannot be written is lost; the others and the status stay.
    ASSERT_EQ(call.line.rfind("write(2,", 0), 0u) << "a write to neither standard stream";
    EXPECT_EQ(r.out, clean.out);
    const std::vector<std::string> cleanErr = Lines(clean.err), err = Lines(r.err);
    bool oneLost = false;
    for (std::size_t i = 0; i < cleanErr.size() && !oneLost; ++i) {
      std::vector<std::string> without = cleanErr;
      without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
      oneLost = without == err;
    }
    EXPECT_TRUE(oneLost) << "not one diagnostic lost:\n" << r.err << "instead of\n" << clean.err;
  }
}

void CheckFailedCall(const Call& call, const Outcome& clean, const Outcome& o) {
  const ToolRun& r = o.run;
  ASSERT_FALSE(r.hung);
  EXPECT_EQ(o.outsideAfter, o.outsideStart) << "a file outside the folder changed";
  ASSERT_NE(o.log.find("(INJECTED)"), std::string::npos) << "no call failed:\n" << o.log;
  if (call.name == "write") return CheckFailedWrite(call, clean.run, clean.after, r, o.after);
  CheckRun(o.start, o.readOnly, r.out, r.err, r.status, o.after, "\n");
  // A close that fails has done what it was for, and the tool does not ask
  // how it went: it may go unreported.
  if (call.name == "close") return;
  EXPECT_EQ(r.status, 1) << "a failed call went unreported";
  // The system's reason is given, unless the call changed nothing: the look
  // that follows a refused rename only decides whether the name is reported
  // occupied as well.
  const bool unchanged = r.out == clean.run.out && r.err == clean.run.err && o.after == clean.after;
  EXPECT_TRUE(unchanged || r.err.find(std::strerror(EIO)) != std::string::npos)
      << "no reason given:\n" << r.err;
}

void CheckKilledAt(const Outcome& clean, const Outcome& o) {
  const ToolRun& r = o.run;
  ASSERT_FALSE(r.hung);
  EXPECT_EQ(r.status, -1) << "the tool was not killed\n" << r.err;
  // What it wrote before it was killed, it would have written anyway.
  EXPECT_EQ(clean.run.out.rfind(r.out, 0), 0u) << r.out;
  EXPECT_EQ(clean.run.err.rfind(r.err, 0), 0u) << r.err;
  CheckNothingLost(o.start, o.readOnly, o.after);
  EXPECT_EQ(o.outsideAfter, o.outsideStart) << "a file outside the folder changed";
}

// Runs under strace wait mostly on the tracer, so the runs of a few calls go
// at once.
constexpr std::size_t kCallsAtOnce = 4;

TEST(SyscallFault, EveryFailedOrKilledFileSystemCallOfTheToolLosesNothing) {
  ASSERT_TRUE(OnPath("strace"))
      << "strace is needed to fail the tool's system calls: apt-get install strace";
  int injected = 0;
  std::map<std::string, int> injectedAt;
  for (const Folder& folder : Folders()) {
    SCOPED_TRACE(folder.what);
    const Outcome clean = Traced(folder, kFileCalls);
    ASSERT_FALSE(clean.run.hung);
    ASSERT_TRUE(clean.run.status == 0 || clean.run.status == 1)
        << "strace could not run the tool (it needs ptrace):\n" << clean.run.err;
    CheckRun(clean.start, clean.readOnly, clean.run.out, clean.run.err, clean.run.status,
             clean.after, "\n");
    const std::vector<Call> calls = OwnCalls(clean.log);
    std::map<std::string, int> seen;
    for (const Call& call : calls) ++seen[call.name], ++injectedAt[call.name];
    // The log is read as it should be: the run lists, opens and renames.
    ASSERT_TRUE(seen.count("getdents64") || seen.count("getdents")) << clean.log;
    ASSERT_TRUE(seen.count("rename") || seen.count("renameat") || seen.count("renameat2"))
        << clean.log;
    ASSERT_GE(seen["openat"], 2) << clean.log;

    for (std::size_t first = 0; first < calls.size(); first += kCallsAtOnce) {
      const std::size_t end = std::min(calls.size(), first + kCallsAtOnce);
      std::vector<std::future<Outcome>> failed, killed;
      for (std::size_t i = first; i < end; ++i) {
        const std::string at = calls[i].name, when = ":when=" + std::to_string(calls[i].nth);
        failed.push_back(std::async(std::launch::async, [&folder, at, when] {
          return TracedAt(folder, at, at + ":error=EIO" + when);
        }));
        killed.push_back(std::async(std::launch::async, [&folder, at, when] {
          return TracedAt(folder, at, at + ":signal=KILL" + when);
        }));
      }
      for (std::size_t i = first; i < end; ++i) {
        const Call& call = calls[i];
        SCOPED_TRACE(call.name + " #" + std::to_string(call.nth) + ": " + call.line);
        CheckFailedCall(call, clean, failed[i - first].get());
        CheckKilledAt(clean, killed[i - first].get());
        injected += 2;
      }
      if (HasFailure()) return;
    }
  }
  RecordProperty("injected_runs", injected);
  std::string at;
  for (const auto& [name, count] : injectedAt) at += name + ":" + std::to_string(count) + " ";
  RecordProperty("calls", at);
}

// The calls of a run kept with -k besides: its records' folder, lock,
// record and the links of the holders it keeps.
constexpr const char* kKeepCalls =
    "openat,?open,?read,?pread64,?fstat,?newfstatat,?fstatat64,?statx,?lstat,?stat,"
    "?getdents64,?getdents,?rename,?renameat,?renameat2,close,write,?mkdir,?mkdirat,?linkat,"
    "?link,?unlink,?unlinkat,?rmdir,fsync";


// A run kept with -k, killed at each of its calls in turn, then undone with
// --undo: whatever the run came to, the undo gives back every name and every
// file, and tells nothing it could not do.
TEST(SyscallFault, ARunKeptAndKilledAtAnyCallIsUndoneWhole) {
  ASSERT_TRUE(OnPath("strace")) << "apt-get install strace";
  int killed = 0;
  for (const Folder& folder : {Folders()[0], Folders()[2]}) {
    SCOPED_TRACE(folder.what);
    const Outcome clean = Traced(folder, kKeepCalls, {}, {"-k"}, {"--undo"});
    ASSERT_EQ(clean.run.status, 0) << clean.run.err;
    ASSERT_EQ(clean.then.status, 0) << clean.then.err;
    ASSERT_EQ(WithoutRecords(clean.afterThen), clean.start);
    // From the records' folder on: the lock, the record, the run, the end.
    const std::vector<Call> calls = OwnCalls(clean.log, "mkdir(\".varnel\"");
    ASSERT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [](const Call& c) { return c.name == "linkat"; }))
        << "no holder was kept:\n" << clean.log;
    for (std::size_t first = 0; first < calls.size(); first += kCallsAtOnce) {
      const std::size_t end = std::min(calls.size(), first + kCallsAtOnce);
      std::vector<std::future<Outcome>> runs;
      for (std::size_t i = first; i < end; ++i) {
        const std::string at = calls[i].name;
        const std::string inject = at + ":signal=KILL:when=" + std::to_string(calls[i].nth);
        runs.push_back(std::async(std::launch::async, [&folder, at, inject] {
          return TracedAt(folder, at, inject, {"-k"}, {"--undo"});
        }));
      }
      for (std::size_t i = first; i < end; ++i) {
        const Call& call = calls[i];
        SCOPED_TRACE(call.name + " #" + std::to_string(call.nth) + ": " + call.line);
        const Outcome o = runs[i - first].get();
        ASSERT_FALSE(o.run.hung);
        EXPECT_EQ(o.run.status, -1) << "the tool was not killed\n" << o.run.err;
        ASSERT_FALSE(o.then.hung);
        EXPECT_EQ(o.then.err, "");
        EXPECT_EQ(o.then.status, 0);
        EXPECT_EQ(WithoutRecords(o.afterThen), o.start);
        EXPECT_EQ(o.outsideAfter, o.outsideStart) << "a file outside the folder changed";
        ++killed;
      }
      if (HasFailure()) return;
    }
  }
  RecordProperty("killed_runs", killed);
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

using namespace testing_support;

// Waits until an event of the watch comes for `name`: false when none does
// within a minute.
bool WaitForEvent(int inotify, const std::string& name) {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    pollfd ready = {inotify, POLLIN, 0};
    if (poll(&ready, 1, 60'000) != 1) return false;
    const ssize_t n = read(inotify, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && name == event->name) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// strace that holds the tool at one call, as `calls` say, for 5 s: time
// enough for a change made on an event that comes before it.
std::vector<std::string> Held(std::vector<std::string> calls) {
  std::vector<std::string> prefix = {"strace", "-f", "-qq", "-o", "/dev/null"};
  prefix.insert(prefix.end(), calls.begin(), calls.end());
  // LeakSanitizer cannot stop a traced process.
  // (Where ASAN_OPTIONS is not set, so that a sanitized tool run by hand
  // under this test checks none either; an unsanitized one reads nothing.)
  const char* asan = std::getenv("ASAN_OPTIONS");
  prefix.insert(prefix.end(), {"-E", std::string("ASAN_OPTIONS=") +
                                         (asan != nullptr && *asan != '\0'
                                              ? std::string(asan) + ":" : std::string()) +
                                         "detect_leaks=0"});
  return prefix;
}

// Read ahead, the last of 130 files is replaced twice once its reader has
// closed it: written anew and renamed over the name, twice, so that ext4
// gives the second new file the number of the file read. The driver's first
// rename waits meanwhile (strace delays it by 5 s). The file read is known by
// its birth time besides its number, so the file at its name by its turn is
// not taken for it: that one is put back, as the run says, and named from its
// own text.
TEST(SyscallFault, AFileReplacedTwiceAfterItsReadAheadIsReadAgain) {
  ASSERT_TRUE(OnPath("strace")) << "apt-get install strace";
  const ScratchDir dir;
  for (int i = 0; i < 129; ++i) {
    const std::string number = std::to_string(1000 + i);
    dir.Write("a" + number + ".xml", Declaration("3", "2001-" + number));
  }
  dir.Write("z.xml", Declaration("3", "2009-01"));
  const int inotify = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(inotify, 0) << std::strerror(errno);
  ASSERT_GE(inotify_add_watch(inotify, dir.path().c_str(), IN_CLOSE_NOWRITE), 0)
      << std::strerror(errno);
  const std::vector<std::string> prefix =
      Held({"-e", "trace=renameat2", "-e", "inject=renameat2:delay_enter=5000000:when=1"});
  auto run = std::async(std::launch::async, [&] { return RunToolUnder(prefix, dir.path()); });
  const bool closed = WaitForEvent(inotify, "z.xml");
  close(inotify);
  for (const char* period : {"2009-02", "2009-03"}) {
    dir.Write("z.tmp", Declaration("3", period));
    ASSERT_EQ(std::rename((dir / "z.tmp").c_str(), (dir / "z.xml").c_str()), 0);
  }
  const ToolRun r = run.get();
  ASSERT_FALSE(r.hung);
  EXPECT_TRUE(closed) << "no reader read z.xml";
  EXPECT_EQ(r.err,
            "varnel: z.xml changed while it was being renamed: moved to infd_2009-01.xml and back\n");
  EXPECT_NE(r.out.find("z.xml -> infd_2009-03.xml\n"), std::string::npos) << r.out;
  const Listing after = dir.Listing();
  EXPECT_EQ(after.count("infd_2009-01.xml"), 0u);
  ASSERT_EQ(after.count("infd_2009-03.xml"), 1u);
  EXPECT_EQ(after.at("infd_2009-03.xml"), Declaration("3", "2009-03"));
}

// Another program changes the folder at one chosen moment of the built
// tool's run: the tool is held at the call after that moment, and the change
// is made on the event that marks it. Nothing is lost or replaced unjudged,
// and every move is told.
TEST(SyscallFault, AChangeAtAChosenMomentIsHandledAsItMust) {
  ASSERT_TRUE(OnPath("strace")) << "apt-get install strace";
  const std::string note = "notatka\n";
  const std::string holder = Declaration("3", "2009-05");
  const std::string arrived = "<!-- nowa -->" + Declaration("3", "2009-07");
  const struct {
    const char* what;
    Listing before;
    std::vector<std::string> held;  // which call waits, named as strace names it
    std::uint32_t event;            // and the event the change waits for
    const char* on;
    std::function<void(const ScratchDir&)> change;
    std::string out, err;
    Listing after;
    std::function<void(const ScratchDir&)> setUp = nullptr;  // what is no file
  } rows[] = {
      {"a declaration put at the name its holder freed, before the rename that takes it",
       {{"a.xml", Declaration("3", "2009-01")}, {"infd_2009-01.xml", holder}},
       {"-e", "trace=renameat2", "-e", "inject=renameat2:delay_enter=5000000:when=3"},
       IN_MOVED_FROM, "infd_2009-01.xml",
       [&](const ScratchDir& dir) { dir.Write("infd_2009-01.xml", arrived); },
       "infd_2009-01.xml -> infd_2009-05.xml\ninfd_2009-01.xml istnieje !!!\n", "",
       {{"a.xml", Declaration("3", "2009-01")},
        {"infd_2009-01.xml", arrived},
        {"infd_2009-05.xml", holder}}},
      {"a note put at the new name after the rename, before the look after it",
       {{"x.xml", Declaration("3", "2009-02")}},
       {"-P", "infd_2009-02.xml", "-e", "trace=statx", "-e",
        "inject=statx:delay_enter=5000000:when=1"},
       IN_MOVED_TO, "infd_2009-02.xml",
       [&](const ScratchDir& dir) {
         dir.Write("notatka.tmp", note);
         ASSERT_EQ(std::rename((dir / "notatka.tmp").c_str(), (dir / "infd_2009-02.xml").c_str()),
                   0);
       },
       "", "varnel: x.xml changed while it was being renamed: moved to infd_2009-02.xml and back\n",
       {{"x.xml", note}}},
      // The look just before the rename that replaces it: a look, the
      // holder's own after its read, then that one.
      {"a note judged replaceable, written anew as a declaration before the rename over it",
       {{"a.xml", Declaration("3", "2009-02")}, {"infd_2009-02.xml", note}},
       {"-P", "infd_2009-02.xml", "-e", "trace=statx", "-e",
        "inject=statx:delay_enter=5000000:when=3"},
       IN_CLOSE_NOWRITE, "infd_2009-02.xml",
       [&](const ScratchDir& dir) {
         std::ofstream(dir / "infd_2009-02.xml", std::ios::binary | std::ios::trunc) << arrived;
       },
       "infd_2009-02.xml -> infd_2009-07.xml\na.xml -> infd_2009-02.xml\n", "",
       {{"infd_2009-02.xml", Declaration("3", "2009-02")}, {"infd_2009-07.xml", arrived}}},
      // The holder written to once it was read, and its look after its read
      // held: that look shows a change made since the open, and the holder
      // is read again for what it is now. The note is longer than the
      // declaration written into it, so that its read ends where it did.
      // (a.xml has its turn first, so that the first read of the note is as
      // a holder: the look at it, then its own after its read.)
      {"a note written as a declaration while it is read",
       {{"a.xml", Declaration("3", "2009-01")},
        {"infd_2009-01.xml", "notatka " + std::string(600, 'x') + "\n"}},
       {"-P", "infd_2009-01.xml", "-e", "trace=statx", "-e",
        "inject=statx:delay_enter=5000000:when=2"},
       IN_ACCESS, "infd_2009-01.xml",
       [&](const ScratchDir& dir) {
         std::ofstream(dir / "infd_2009-01.xml", std::ios::binary | std::ios::trunc) << arrived;
       },
       "infd_2009-01.xml -> infd_2009-07.xml\na.xml -> infd_2009-01.xml\n", "",
       {{"infd_2009-01.xml", Declaration("3", "2009-01")}, {"infd_2009-07.xml", arrived}}},
      // The look that finds a directory at the new name held on its way back
      // (the run reaches it within microseconds of the close): meanwhile
      // the directory goes and a note takes its place. Nothing but a free
      // name is taken, so the note stays.
      {"a directory at the new name replaced by a note after it was looked at",
       {{"x.xml", Declaration("3", "2009-01")}},
       {"-P", "infd_2009-01.xml", "-e", "trace=statx", "-e",
        "inject=statx:delay_exit=3000000:when=1"},
       IN_CLOSE_NOWRITE, "x.xml",
       [&](const ScratchDir& dir) {
         std::this_thread::sleep_for(std::chrono::seconds(1));
         ASSERT_EQ(rmdir((dir / "infd_2009-01.xml").c_str()), 0);
         dir.Write("infd_2009-01.xml", note);
       },
       "", "varnel: cannot rename x.xml -> infd_2009-01.xml: " + std::string(std::strerror(EISDIR)) +
               "\n",
       {{"x.xml", Declaration("3", "2009-01")}, {"infd_2009-01.xml", note}},
       [](const ScratchDir& dir) {
         ASSERT_EQ(mkdir((dir / "infd_2009-01.xml").c_str(), 0755), 0);
       }},
      // The rename that replaces the judged note held; meanwhile the note is
      // replaced by another name of the file to move, so the rename between
      // two names of one file changes nothing. It is told as that.
      {"the judged holder replaced by a hard link of the file, before the rename over it",
       {{"x.xml", Declaration("3", "2009-01")}, {"infd_2009-01.xml", note}},
       {"-e", "trace=rename", "-e", "inject=rename:delay_enter=5000000:when=1"},
       IN_CLOSE_NOWRITE, "infd_2009-01.xml",
       [&](const ScratchDir& dir) {
         std::this_thread::sleep_for(std::chrono::seconds(1));
         ASSERT_EQ(link((dir / "x.xml").c_str(), (dir / "x.tmp").c_str()), 0);
         ASSERT_EQ(std::rename((dir / "x.tmp").c_str(), (dir / "infd_2009-01.xml").c_str()), 0);
       },
       "",
       "varnel: x.xml changed while it was being renamed: infd_2009-01.xml is another name of the "
       "same file now; left as it is\n",
       {{"x.xml", Declaration("3", "2009-01")}, {"infd_2009-01.xml", Declaration("3", "2009-01")}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const ScratchDir dir;
    for (const auto& [name, text] : row.before) dir.Write(name, text);
    if (row.setUp) row.setUp(dir);
    dir.Settle();
    const int inotify = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify, 0) << std::strerror(errno);
    ASSERT_GE(inotify_add_watch(inotify, dir.path().c_str(), row.event), 0) << std::strerror(errno);
    auto run =
        std::async(std::launch::async, [&] { return RunToolUnder(Held(row.held), dir.path()); });
    const bool seen = WaitForEvent(inotify, row.on);
    close(inotify);
    if (seen) row.change(dir);
    const ToolRun r = run.get();
    ASSERT_FALSE(r.hung);
    ASSERT_TRUE(seen) << "the moment never came";
    const int renames = static_cast<int>(std::count(row.out.begin(), row.out.end(), '>'));
    EXPECT_EQ(r.out, std::string(lines::kBanner) + " \n" + row.out + std::string(lines::kClosing) +
                         std::to_string(renames) + "\n");
    // strace says how it read a path to follow that exists: not the tool's.
    std::string err = r.err;
    if (err.starts_with("strace: Requested path")) err.erase(0, err.find('\n') + 1);
    EXPECT_EQ(err, row.err);
    EXPECT_EQ(dir.Listing(), row.after);
  }
}

}  // namespace
}  // namespace varnel
