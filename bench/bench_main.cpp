// The benchmark of varnel: generates declaration folders in a temporary
// directory, runs the tool and the floor program on them side by side and
// prints a table of figures against their targets.
//
//   varnel_bench [--quick] [--reps N]
//
// --quick shrinks every folder tenfold, for a check that the benchmark runs.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "data_gen.h"

extern char** environ;

namespace varnel::bench {
namespace {

std::atomic<bool> g_interrupted{false};

void OnSignal(int) { g_interrupted = true; }

void CheckInterrupted() {
  if (g_interrupted) throw std::runtime_error("interrupted");
}

std::runtime_error SysError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

struct Options {
  bool quick = false;
  int reps = 7;
};

// The temporary directory of the run; removed however the run ends.
class Scratch {
 public:
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/varnel-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw SysError("mkdtemp " + pattern);
    root_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

void SyncFileSystemOf(const std::string& dir) {
  // Pending write-back would otherwise land inside a timed run.
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    syncfs(fd);
    close(fd);
  }
}

// A master folder, written once; each run gets a copy made of hard links, so
// that making it costs no data and every copy lists its names in the same
// order of creation.
struct Master {
  std::string dir;
  std::vector<Entry> entries;
  std::vector<std::string> expected;  // names after a run
  std::string tablePath;              // the floor's rename table
};

Master MakeMaster(const std::string& root, const std::string& label, const FolderPlan& plan,
                  std::size_t fileBytes) {
  Master m;
  m.dir = root + "/" + label;
  if (mkdir(m.dir.c_str(), 0755) != 0) throw SysError("mkdir " + m.dir);
  m.entries = PlanFolder(plan);
  WriteFolder(m.dir, m.entries, fileBytes, plan.seed + 1);
  m.expected = ExpectedAfterRun(m.entries);
  m.tablePath = root + "/" + label + ".table";
  const std::string table = RenameTable(m.entries);
  FILE* f = std::fopen(m.tablePath.c_str(), "wb");
  if (f == nullptr || std::fwrite(table.data(), 1, table.size(), f) != table.size())
    throw SysError("write " + m.tablePath);
  std::fclose(f);
  return m;
}

std::string LinkCopy(const Master& m, const std::string& root) {
  static unsigned counter = 0;
  const std::string dir = root + "/run-" + std::to_string(++counter);
  if (mkdir(dir.c_str(), 0755) != 0) throw SysError("mkdir " + dir);
  for (const Entry& e : m.entries) {
    const std::string from = m.dir + "/" + e.name, to = dir + "/" + e.name;
    if (link(from.c_str(), to.c_str()) != 0) throw SysError("link " + to);
  }
  return dir;
}

void RemoveDir(const std::string& dir) { std::filesystem::remove_all(dir); }

std::vector<std::string> ListSorted(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void ExpectNames(const std::string& dir, const std::vector<std::string>& expected,
                 const char* who) {
  if (ListSorted(dir) != expected)
    throw std::runtime_error(std::string(who) + " left " + dir +
                             " with other names than the canonical ones");
}

struct RunResult {
  double seconds = 0;
  unsigned long long rchar = 0;  // bytes the child asked read() and its kin for
};

unsigned long long RcharOf(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/io";
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return 0;
  unsigned long long value = 0;
  char key[64];
  unsigned long long v;
  while (std::fscanf(f, "%63[^:]: %llu\n", key, &v) == 2)
    if (std::strcmp(key, "rchar") == 0) value = v;
  std::fclose(f);
  return value;
}

// Runs a program in `dir` with its output discarded; the time is from the
// spawn to the child's exit, and its counters are read before it is reaped.
RunResult RunIn(const std::string& dir, const std::vector<std::string>& args) {
  CheckInterrupted();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  RunResult result;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    throw SysError("spawn " + args[0]);
  }
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0)
    if (errno != EINTR) throw SysError("waitid");
  const auto end = std::chrono::steady_clock::now();
  result.seconds = std::chrono::duration<double>(end - start).count();
  result.rchar = RcharOf(pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw SysError("waitpid");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(args[0] + " failed in " + dir + " (status " +
                             std::to_string(status) + ")");
  return result;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

const std::string kTool = VARNEL_BENCH_TOOL;
const std::string kFloor = VARNEL_BENCH_FLOOR;

struct Pair {
  std::vector<double> tool, floor;
};

// Row 1: fresh copies, the tool and the floor renaming every file, in
// alternating order.
Pair MeasureRename(const Master& m, const std::string& root, int reps) {
  Pair p;
  for (int r = -1; r < reps; ++r) {  // r = -1 warms up and checks the outcome
    const std::string a = LinkCopy(m, root), b = LinkCopy(m, root);
    SyncFileSystemOf(root);
    const bool toolFirst = r % 2 == 0;
    const auto runTool = [&] { return RunIn(a, {kTool}).seconds; };
    const auto runFloor = [&] { return RunIn(b, {kFloor, "rename", m.tablePath}).seconds; };
    double t, f;
    if (toolFirst) { t = runTool(); f = runFloor(); }
    else { f = runFloor(); t = runTool(); }
    if (r < 0) {
      ExpectNames(a, m.expected, "varnel");
      ExpectNames(b, m.expected, "the floor");
    } else {
      p.tool.push_back(t);
      p.floor.push_back(f);
    }
    RemoveDir(a);
    RemoveDir(b);
  }
  return p;
}

// Row 2: a folder in which every file already bears its name.
Pair MeasureSteady(const Master& m, const std::string& root, int reps) {
  Pair p;
  const std::string dir = LinkCopy(m, root);
  RunIn(dir, {kTool});
  ExpectNames(dir, m.expected, "varnel");
  SyncFileSystemOf(root);
  for (int r = -1; r < reps; ++r) {
    const bool toolFirst = r % 2 == 0;
    double t, f;
    if (toolFirst) { t = RunIn(dir, {kTool}).seconds; f = RunIn(dir, {kFloor, "read"}).seconds; }
    else { f = RunIn(dir, {kFloor, "read"}).seconds; t = RunIn(dir, {kTool}).seconds; }
    if (r >= 0) {
      p.tool.push_back(t);
      p.floor.push_back(f);
    }
  }
  ExpectNames(dir, m.expected, "varnel");
  RemoveDir(dir);
  return p;
}

struct LargeResult {
  std::vector<double> largePerFile, smallPerFile, rcharPerFile;
};

// Row 3: the tool on large files and on row 1's folder, alternately.
LargeResult MeasureLarge(const Master& large, const Master& small, const std::string& root,
                         int reps, unsigned long long baseRchar) {
  LargeResult out;
  const double nl = static_cast<double>(large.entries.size());
  const double ns = static_cast<double>(small.entries.size());
  for (int r = -1; r < reps; ++r) {
    const std::string a = LinkCopy(large, root), b = LinkCopy(small, root);
    SyncFileSystemOf(root);
    RunResult big, little;
    if (r % 2 == 0) { big = RunIn(a, {kTool}); little = RunIn(b, {kTool}); }
    else { little = RunIn(b, {kTool}); big = RunIn(a, {kTool}); }
    if (r < 0) {
      ExpectNames(a, large.expected, "varnel");
    } else {
      out.largePerFile.push_back(big.seconds / nl);
      out.smallPerFile.push_back(little.seconds / ns);
      const unsigned long long own = big.rchar > baseRchar ? big.rchar - baseRchar : 0;
      out.rcharPerFile.push_back(static_cast<double>(own) / nl);
    }
    RemoveDir(a);
    RemoveDir(b);
  }
  return out;
}

// Row 4: the tool on folders of growing size, the sizes taken in turn.
std::vector<std::vector<double>> MeasureGrowth(const std::vector<Master>& masters,
                                               const std::string& root, int reps) {
  std::vector<std::vector<double>> perFile(masters.size());
  for (int r = -1; r < reps; ++r) {
    for (std::size_t k = 0; k < masters.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(r + 1)) % masters.size();
      const std::string dir = LinkCopy(masters[i], root);
      SyncFileSystemOf(root);
      const double t = RunIn(dir, {kTool}).seconds;
      if (r < 0) ExpectNames(dir, masters[i].expected, "varnel");
      else perFile[i].push_back(t / static_cast<double>(masters[i].entries.size()));
      RemoveDir(dir);
    }
  }
  return perFile;
}

const char* Verdict(bool pass) { return pass ? "PASS" : "MISS"; }

std::string Fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

std::string Count(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

void Row(const std::string& what, const std::string& tool, const std::string& base,
         const std::string& figure, const std::string& target, bool pass) {
  std::printf("%-40s %12s %12s %10s %10s  %s\n", what.c_str(), tool.c_str(), base.c_str(),
              figure.c_str(), target.c_str(), Verdict(pass));
}

void Progress(const char* what) {
  std::fprintf(stderr, "varnel_bench: %s\n", what);
}

int Main(const Options& opt) {
  const std::size_t scale = opt.quick ? 10 : 1;
  const std::size_t smallCount = 20000 / scale, largeCount = 200 / scale;
  const std::vector<std::size_t> growthCounts = {1000 / scale, 10000 / scale, 100000 / scale};
  constexpr std::size_t kSmallBytes = 2 * 1024, kLargeBytes = 8 * 1024 * 1024;

  Scratch scratch;
  const std::string& root = scratch.root();
  Progress(("generating data in " + root).c_str());
  const Master small = MakeMaster(root, "small", {smallCount, 0, 0, 11}, kSmallBytes);
  const Master large = MakeMaster(root, "large", {largeCount, 0, 0, 22}, kLargeBytes);
  std::vector<Master> growth;
  for (std::size_t i = 0; i < growthCounts.size(); ++i)
    growth.push_back(MakeMaster(root, "growth" + std::to_string(i),
                                {growthCounts[i], 0.04, 0.01, 33 + i}, kSmallBytes));
  const std::string empty = root + "/empty";
  if (mkdir(empty.c_str(), 0755) != 0) throw SysError("mkdir " + empty);
  SyncFileSystemOf(root);

  // What the tool reads before it meets any file (its loader's reads).
  unsigned long long baseRchar = ~0ull;
  for (int i = 0; i < 3; ++i) baseRchar = std::min(baseRchar, RunIn(empty, {kTool}).rchar);

  Progress("row 1: renaming");
  const Pair rename = MeasureRename(small, root, opt.reps);
  Progress("row 2: steady state");
  const Pair steady = MeasureSteady(small, root, opt.reps);
  Progress("row 3: large files");
  const LargeResult big = MeasureLarge(large, small, root, opt.reps, baseRchar);
  Progress("row 4: growth");
  const auto perFile = MeasureGrowth(growth, root, opt.reps);

  const double r1t = Median(rename.tool), r1f = Median(rename.floor);
  const double r2t = Median(steady.tool), r2f = Median(steady.floor);
  const double r3l = Median(big.largePerFile), r3s = Median(big.smallPerFile);
  const double r3b = Median(big.rcharPerFile);
  std::vector<double> growthMedians;
  for (const auto& v : perFile) growthMedians.push_back(Median(v));
  const double gmax = *std::max_element(growthMedians.begin(), growthMedians.end());
  const double gmin = *std::min_element(growthMedians.begin(), growthMedians.end());

  std::printf("\nvarnel benchmark: nproc %ld, median of %d runs each, data under %s\n\n",
              sysconf(_SC_NPROCESSORS_ONLN), opt.reps,
              std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  std::printf("%-40s %12s %12s %10s %10s  %s\n", "row", "varnel", "baseline", "ratio",
              "target", "");
  Row("1 " + Count(smallCount) + " x 2 KiB, all renamed", Fixed(r1t * 1e3, 1) + " ms",
      Fixed(r1f * 1e3, 1) + " ms", Fixed(r1t / r1f, 2) + "x", "<= 1.30x", r1t / r1f <= 1.3);
  Row("2 same folder, all named already", Fixed(r2t * 1e3, 1) + " ms",
      Fixed(r2f * 1e3, 1) + " ms", Fixed(r2t / r2f, 2) + "x", "<= 1.30x", r2t / r2f <= 1.3);
  Row("3 " + Count(largeCount) + " x 8 MiB, time per file", Fixed(r3l * 1e6, 1) + " us",
      Fixed(r3s * 1e6, 1) + " us", Fixed(r3l / r3s, 2) + "x", "<= 2.00x", r3l / r3s <= 2.0);
  Row("  bytes read per file (rchar)", Fixed(r3b / 1024, 1) + " KiB", "", "", "< 128 KiB",
      r3b < 128 * 1024);
  for (std::size_t i = 0; i < growthCounts.size(); ++i)
    Row("4 " + Count(growthCounts[i]) + " files, time per file",
        Fixed(growthMedians[i] * 1e6, 1) + " us", "", "", "", true);
  Row("  growth, slowest / fastest per file", "", "", Fixed(gmax / gmin, 2) + "x", "<= 1.50x",
      gmax / gmin <= 1.5);
  std::printf(
      "\nbaseline: rows 1-2 the floor program (list, open, one read, close%s), row 3 the tool\n"
      "on row 1's folder in the same run. Folders of row 4 hold 4%% files the tool leaves\n"
      "alone and 1%% second exports of a declaration.\n",
      ", rename in row 1");
  if (opt.quick)
    std::printf("--quick: start-up weighs on so few files; the targets hold for the full run.\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace varnel::bench

int main(int argc, char** argv) {
  varnel::bench::Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") opt.quick = true;
    else if (a == "--reps" && i + 1 < argc) opt.reps = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: varnel_bench [--quick] [--reps N]\n");
      return 2;
    }
  }
  struct sigaction sa {};
  sa.sa_handler = varnel::bench::OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  try {
    return varnel::bench::Main(opt);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varnel_bench: %s\n", e.what());
    return 1;
  }
}
