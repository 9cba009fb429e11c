// The built tool through each SMB client at a moment chosen in its run:
// strace stops the tool after one of its calls (found by the path it names
// and its kind), and while it is stopped the server's side changes the
// folder, as another office machine does; then the tool goes on. A client
// shows the change late in its own way (the file it opened, a size or a
// number kept with the name); whatever it shows, the run ends as on the
// local disk, or says what it could not tell: no file is lost, and none
// ends under a name another text gives without a diagnostic.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/declarations.h"
#include "tests/share_fixtures.h"
#include "tests/tool_runner.h"

namespace varnel {
namespace {

using namespace testing_support;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (end > start && access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

// The name the tool gives `text`, as it renames it on the local disk; "" for
// a text it leaves alone.
std::string NameGiven(const std::string& text) {
  const ScratchDir dir;
  dir.Write("x.xml", text);
  RunTool(dir.path());
  const auto after = dir.Listing();
  return after.size() == 1 && after.begin()->first != "x.xml" ? after.begin()->first : "";
}

// What the server's side puts at `name` in place of what is there: written
// aside and renamed over it, as a program saving a file does; with
// `sameTime`, given the modification time of the file it replaces.
void Replace(const ScratchDir& dir, const std::string& name, const std::string& text,
             bool sameTime = false) {
  struct stat old {};
  ASSERT_EQ(stat((dir / name).c_str(), &old), 0) << name;
  dir.Write(".zamiana.tmp", text);
  if (sameTime) {
    const timespec times[2] = {old.st_atim, old.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / ".zamiana.tmp").c_str(), times, 0), 0);
  }
  ASSERT_EQ(std::rename((dir / ".zamiana.tmp").c_str(), (dir / name).c_str()), 0);
}

// A correction of the declaration of `pesel`, longer than it, that names
// its version after the PESEL: a start of it as long as the first has none.
std::string Correction(const std::string& pesel) {
  std::string text = Declaration("5", "2009-01", pesel, "7");
  const std::string version = " wersjaTypu=\"7\"";
  text.erase(text.find(version), version.size());
  const std::string after = "pesel=\"" + pesel + "\"";
  text.insert(text.find(after) + after.size(), std::string(80, ' ') + version);
  return text;
}

const std::string kNote = "notatka 11\n";  // 11 bytes, no declaration
const std::string kFirst = Declaration("5", "2009-01", "80010112345");

struct Case {
  const char* what;
  std::map<std::string, std::string> before;
  // The call after which the tool is stopped: its kinds as strace names
  // them, and the path it names.
  const char* kinds;
  std::string path;
  // The server's change, made while the tool is stopped.
  std::function<void(const ScratchDir&)> change;
};

const Case kCases[] = {
    // The holder opened: what the tool reads of it and what it looks at
    // after its read are the client's to give.
    {"the holder of the new name replaced by a declaration once the tool has opened it",
     {{"eksport.xml", Declaration("3", "2009-01")}, {"infd_2009-01.xml", kNote}},
     "openat",
     "infd_2009-01.xml",
     [](const ScratchDir& dir) { Replace(dir, "infd_2009-01.xml", Declaration("31", "2009-01")); }},
    // Opened, not yet read: a client reads the file it opened, or the new
    // one cut to the size it was shown at the open; either way without the
    // version, which comes after that size.
    {"a declaration replaced by a longer correction, its version after the PESEL, once opened",
     {{"plik.xml", kFirst}},
     "openat",
     "plik.xml",
     [](const ScratchDir& dir) { Replace(dir, "plik.xml", Correction("80010112345")); }},
    // Read and closed, not yet renamed: the file at the name after the
    // rename has the size and the time of the one read.
    {"a declaration replaced by a note of its size and time between its read and its rename",
     {{"eksport.xml", Declaration("3", "2009-01")}},
     "close",
     "eksport.xml",
     [](const ScratchDir& dir) {
       const std::string text = Declaration("3", "2009-01");
       std::string note = "notatka ";
       note += std::string(text.size() - note.size() - 1, 'x') + "\n";
       Replace(dir, "eksport.xml", note, true);
     }},
};

struct Outcome {
  ToolRun run;
  std::map<std::string, std::string> after;
  bool held = false;  // the tool was stopped at the call, and the change made then
};

// The tool run with -v in `runIn` under strace, which stops it (SIGSTOP) at
// the end of the first call of `c` that names its path; the change is made
// in `served` while it is stopped, and then it goes on. No time is waited:
// the tool goes on as soon as the change is made.
Outcome RunHeld(const Case& c, const std::string& runIn, const ScratchDir& served) {
  const ScratchDir logs;
  const std::string log = logs / "calls";
  std::vector<std::string> prefix = {"strace", "-f", "-qq", "-o", log,
                                     "-P", c.path,
                                     "-e", std::string("trace=") + c.kinds,
                                     "-e", std::string("inject=") + c.kinds + ":signal=STOP:when=1"};
  // LeakSanitizer cannot stop a traced process.
  if (const char* asan = std::getenv("ASAN_OPTIONS"); asan != nullptr && *asan != '\0')
    prefix.insert(prefix.end(), {"-E", std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0"});
  auto run = std::async(std::launch::async, [&] { return RunToolUnder(prefix, runIn, {"-v"}); });
  Outcome o;
  // strace logs the stop, after the call, with the number of the thread.
  const std::string stopped = " --- stopped by SIGSTOP ---";
  std::string logged;
  for (;;) {
    logged = Slurp(log);
    if ((o.held = logged.find(stopped) != std::string::npos) ||
        run.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready)
      break;
  }
  if (o.held) {
    c.change(served);
    const std::size_t line = logged.rfind('\n', logged.find(stopped));
    const pid_t tool = static_cast<pid_t>(
        std::stol(logged.substr(line == std::string::npos ? 0 : line + 1)));
    kill(tool, SIGCONT);
  }
  o.run = run.get();
  // strace says how it read the path to follow: not the tool's.
  if (o.run.err.starts_with("strace: Requested path"))
    o.run.err.erase(0, o.run.err.find('\n') + 1);
  o.after = served.Listing();
  return o;
}

class ThroughClient : public testing::TestWithParam<SmbClient> {
 protected:
  void SetUp() override {
    if (const std::string why = SambaShare::Unavailable(GetParam()); !why.empty())
      GTEST_SKIP() << why;
    ASSERT_TRUE(OnPath("strace")) << "apt-get install strace";
  }
};

TEST_P(ThroughClient, AChangeOnTheServerAtAChosenMomentLosesNoFileAndMisnamesNoneUnsaid) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const ScratchDir local;
    for (const auto& [name, text] : c.before) local.Write(name, text);
    const Outcome onDisk = RunHeld(c, local.path(), local);
    ASSERT_TRUE(onDisk.held) << "the tool was never stopped on the local disk";

    const SambaShare share(GetParam());
    for (const auto& [name, text] : c.before) share.served().Write(name, text);
    const Outcome o = RunHeld(c, share.mounted(), share.served());
    ASSERT_FALSE(o.run.hung);
    ASSERT_TRUE(o.held) << "the tool was never stopped:\n" << o.run.out << o.run.err;
    const std::string told = "stdout:\n" + o.run.out + "stderr:\n" + o.run.err;

    // Every text the local disk keeps is kept.
    std::map<std::string, int> texts;
    for (const auto& [name, text] : o.after) ++texts[text];
    for (const auto& [name, text] : onDisk.after)
      EXPECT_GT(texts[text]--, 0) << "lost: the text of local " << name << ":\n" << text << told;
    // A name the tool gives holds a text that gives it, or the run says so.
    std::map<std::string, std::string> given;  // text -> the name it gives
    for (const auto* listing : {&c.before, &o.after, &onDisk.after})
      for (const auto& [name, text] : *listing) given.emplace(text, NameGiven(text));
    for (const auto& [name, text] : o.after) {
      bool canonical = false;
      for (const auto& [t, n] : given) canonical |= n == name;
      if (canonical && given[text] != name && o.run.err.find(name) == std::string::npos)
        ADD_FAILURE() << name << " holds a text that gives "
                      << (given[text].empty() ? "no name" : given[text]) << ", unsaid:\n"
                      << text << told;
    }
    // Unless the run says what it could not tell, it ends as on the local disk.
    if (o.run.err.empty()) {
      EXPECT_EQ(o.run.out, onDisk.run.out);
      EXPECT_EQ(o.run.status, onDisk.run.status);
      EXPECT_EQ(o.after, onDisk.after) << told;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Samba, ThroughClient,
                         testing::Values(SmbClient::Smbnetfs, SmbClient::SmbnetfsDefaults,
                                         SmbClient::Gvfs, SmbClient::Rclone),
                         [](const testing::TestParamInfo<SmbClient>& param) {
                           return std::string(NameOf(param.param));
                         });

}  // namespace
}  // namespace varnel
