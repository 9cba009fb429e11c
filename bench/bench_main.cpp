// The benchmark of varnel: makes folders of made-up declarations under
// $TMPDIR, has hyperfine time whole runs of the tool and of the floor program
// side by side, and prints the figures against their targets, on the whole
// machine and pinned to two cores.
//
//   varnel_bench [--quick] [--reps N] [--rows 1,3c,...] [--json DIR]
//                [--baseline PATH [--baseline-name NAME]]
//   varnel_bench copy MASTER DIR [--cold]
//
// --quick shrinks every folder tenfold and runs 3 rounds a row, for a check
// that the benchmark runs.
// --baseline is an earlier build of the tool, the yardstick of the cold-cache
// row. --json keeps hyperfine's exports and report in DIR. "copy" is the step
// hyperfine runs before each timed run: a fresh copy of a folder made of hard
// links, written back to disk, and with --cold its files dropped from the
// page cache.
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
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "data_gen.h"
#include "hyperfine.h"

extern char** environ;

namespace varnel::bench {
namespace {

// The only thing the signal handler touches. The work goes on until the next CheckInterrupted sees
// it, so that folders are removed by ordinary unwinding.
std::atomic<bool> g_interrupted{false};

void OnSignal(int) { g_interrupted = true; }

// Not derived from std::exception, so that the handler in Main that turns a runtime_error into a
// failed row lets it through to main.
struct Interrupted {};

// Called before a folder is written, before the tool is spawned and from the callback of each
// row's rounds; a long step between these is not cut short.
void CheckInterrupted() {
  if (g_interrupted) throw Interrupted{};
}

// Takes its reason from errno, so a caller whose function returns the error number instead must
// store it there first.
std::runtime_error SysError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

// The three paths are macros set by the build, so the benchmark times the programs it was built
// with.
const std::string kTool = VARNEL_BENCH_TOOL;
const std::string kFloor = VARNEL_BENCH_FLOOR;
const std::string kIn = VARNEL_BENCH_IN;  // starts a program in a folder

// ---------------------------------------------------------------------------
// Folders

void SyncFileSystemOf(const std::string& dir) {
  // Pending write-back would otherwise land inside a timed run.
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened is passed over: the sync steadies the timings, and no result
  // depends on it.
  if (fd >= 0) {
    // Writes back the whole file system that holds the folder, not just the folder.
    syncfs(fd);
    close(fd);
  }
}

// Directory order is unspecified; sorting lets two folders be compared name by name.
std::vector<std::string> ListSorted(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh copy of `master` at `dir`, made of hard links: it costs no data,
// and the file contents stay in the page cache that the master's are in.
void CopyFolder(const std::string& master, const std::string& dir, bool cold) {
  // Removes what the last run left. Only the copy's links go; the master's links keep the contents
  // alive.
  std::filesystem::remove_all(dir);
  // The copy is a real directory with links of its own, so renames made in it leave the master's
  // names as they were.
  if (mkdir(dir.c_str(), 0755) != 0) throw SysError("mkdir " + dir);
  const std::vector<std::string> names = ListSorted(master);
  for (const std::string& name : names) {
    const std::string from = master + "/" + name, to = dir + "/" + name;
    if (link(from.c_str(), to.c_str()) != 0) throw SysError("link " + to);
  }
  // Has to come before the pages are dropped below, since dirty pages would stay cached.
  SyncFileSystemOf(dir);
  if (!cold) return;
  // Written back, the pages are clean, and a clean page is dropped.
  for (const std::string& name : names) {
    // The links share their inodes with the master, so this drops the master's cached pages too,
    // and those of any other copy of it.
    const std::string path = dir + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw SysError("open " + path);
    // Offset 0 with length 0 means the whole file, up to its end.
    const int rc = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    if (rc != 0) {
      // posix_fadvise returns its error number and leaves errno alone, while SysError reads errno.
      // It is set after close, which could change it.
      errno = rc;
      throw SysError("posix_fadvise " + path);
    }
  }
}

// A folder as generated, never run in; runs get copies of it.
struct Master {
  std::string dir;
  // The divisor for times per file.
  std::size_t files = 0;
  // Compared element by element with ListSorted, so it has to be in that same order.
  std::vector<std::string> expected;  // names after a run
  // The path of the table file, not its text; it is handed to the floor as an argument.
  std::string table;                  // the floor's rename table
};

// Writes the folder and, from the same entries, what a run must make of it: the expected names for
// the check and the table for the floor. Fails if the folder exists already, so each label can be
// used once under a root.
Master MakeMaster(const std::string& root, const std::string& label,
                  const std::vector<Entry>& entries, std::uint64_t fileBytes, bool sizesVary,
                  std::uint64_t seed) {
  CheckInterrupted();
  Master m;
  m.dir = root + "/" + label;
  if (mkdir(m.dir.c_str(), 0755) != 0) throw SysError("mkdir " + m.dir);
  WriteFolder(m.dir, entries, fileBytes, sizesVary, seed);
  m.files = entries.size();
  m.expected = ExpectedAfterRun(entries);
  // Stands beside the folder, not in it, so that neither a run nor the check of names meets it.
  m.table = root + "/" + label + ".table";
  const std::string table = RenameTable(entries);
  FILE* f = std::fopen(m.table.c_str(), "wb");
  // A short write counts as a failure too; a table cut short would give the floor less work.
  if (f == nullptr || std::fwrite(table.data(), 1, table.size(), f) != table.size())
    throw SysError("write " + m.table);
  std::fclose(f);
  SyncFileSystemOf(m.dir);
  return m;
}

void ExpectNames(const std::string& dir, const std::vector<std::string>& expected,
                 const std::string& who) {
  // A missing, additional or misspelt name fails the comparison. It looks at names alone, not at
  // contents.
  if (ListSorted(dir) != expected)
    throw std::runtime_error(who + " left " + dir + " with other names than the canonical ones");
}

// Runs the tool once in `dir`, its output discarded, outside any timing.
void RunToolOnce(const std::string& dir) {
  CheckInterrupted();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is discarded; what the tool writes to standard error still shows.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The starter takes the folder first, then the program to run in it, the same order that Rounds
  // uses.
  const char* argv[] = {kIn.c_str(), dir.c_str(), kTool.c_str(), nullptr};
  pid_t pid;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn returns its error number, so it goes into errno for SysError.
    errno = rc;
    throw SysError("spawn " + kIn);
  }
  int status = 0;
  // The signal handlers are installed without SA_RESTART, so a signal ends the wait with EINTR.
  // Waiting again collects the child; the interrupt is noticed at the next check.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw SysError("waitpid");
  // The status in the message is the raw wait status: an exit with 1 is shown as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("varnel failed in " + dir + " (status " + std::to_string(status) +
                             ")");
}

// ---------------------------------------------------------------------------
// Figures

double Median(std::vector<double> v) {
  // Sorts its own copy, since the argument is taken by value; the caller's samples keep their
  // order.
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  // Without this an empty list would index before its start. Callers for which no samples is an
  // error check that themselves.
  if (n == 0) return 0;
  // For 1, 2, 3, 4 the middle pair is v[1] and v[2], giving 2.5; for 1, 2, 3 it is v[1], giving 2.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

using Results = std::map<std::string, Samples>;

// The gate to a command's samples: a command without results, or with a single run that exited
// with other than 0, throws, and Main shows the row as failed instead of printing a figure from
// the runs that worked.
const Samples& Runs(const Results& results, const std::string& name) {
  const auto it = results.find(name);
  if (it == results.end()) throw std::runtime_error("no runs of " + name);
  for (const int status : it->second.exits)
    if (status != 0)
      throw std::runtime_error(name + " exited with status " + std::to_string(status));
  return it->second;
}

// The median time of one command; a run that failed makes the row fail.
double Med(const Results& results, const std::string& name) {
  return Median(Runs(results, name).seconds);
}

std::string Fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// A comma goes in wherever the digits still to come are a multiple of three: in 20000, at i = 2
// three digits are left, giving 20,000. The test for i > 0 keeps 100000 from starting with a
// comma.
std::string Count(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Takes seconds, as the samples are; so does Us.
std::string Ms(double seconds) { return Fixed(seconds * 1e3, 1) + " ms"; }
std::string Us(double seconds) { return Fixed(seconds * 1e6, 1) + " us"; }
std::string Times(double ratio) { return Fixed(ratio, 2) + "x"; }

struct Figure {
  std::string value;
  // Three states: met, missed, or no target at all, for which Cell shows the value without a
  // verdict.
  std::optional<bool> met;  // none: no target to hold it to
  std::string detail;
};

// A ratio equal to the target meets it. The unrounded ratio is compared, while two decimals are
// shown: 0.804 against 0.8 reads 0.80x and is a miss.
Figure AtMost(double ratio, double target, std::string detail) {
  return {Times(ratio), ratio <= target, std::move(detail)};
}

// ---------------------------------------------------------------------------
// The rows

struct Options {
  bool quick = false;
  // Stays 0 until main has read all arguments, which is how main tells that --reps was not given.
  int reps = 0;                // 9, or 3 with --quick
  // Holds line ids such as 3c, or a first character that stands for several lines, such as 5 for
  // 5m and 5t.
  std::set<std::string> rows;  // empty: all
  std::string jsonDir;
  // The path of the other build, empty when there is none; the name is used only in the printed
  // text.
  std::string baseline, baselineName = "the baseline";
};

// A command of a row: `argv` run in `dir`, after `prepare` before each run;
// with a `peakFile`, each run's peak memory is appended to it.
struct Job {
  // Lets the rows write a job as a braced list with the peak file left out.
  Job(std::string jobName, std::string jobDir, std::vector<std::string> jobArgv,
      std::string jobPrepare, std::string jobPeakFile = "")
      : name(std::move(jobName)),
        dir(std::move(jobDir)),
        argv(std::move(jobArgv)),
        prepare(std::move(jobPrepare)),
        peakFile(std::move(jobPeakFile)) {}
  // The name is the key the results are looked up by, so it must differ between the jobs of a row.
  std::string name, dir;
  std::vector<std::string> argv;
  // An empty prepare means that the command runs in a folder that lasts; Rounds deletes the folder
  // of any job that has one.
  std::string prepare, peakFile;
};

// One public method per measurement: it gets its master folders, made on first use and kept for
// later rows, lets Rounds time the commands, and turns medians into figures. A method returns its
// figures in the order of the lines of its RowGroup in Main. Folders of runs, unlike masters, last
// for one row.
class Bench {
 public:
  // Keeps a reference to the options, which must outlive it. The root must not exist yet, though
  // its parent must, because mkdir makes one level and fails on an existing directory.
  Bench(const Options& opt, std::string self, std::string root, std::string results)
      : opt_(opt),
        self_(std::move(self)),
        root_(std::move(root)),
        results_(std::move(results)),
        scale_(opt.quick ? 10 : 1) {
    // Runs in this folder measure start-up alone, which PerFile takes off. It has to stay empty.
    empty_ = root_ + "/empty";
    if (mkdir(root_.c_str(), 0755) != 0) throw SysError("mkdir " + root_);
    if (mkdir(empty_.c_str(), 0755) != 0) throw SysError("mkdir " + empty_);
  }

  // Division by 10 with --quick: 20000 becomes 2000 and 200 becomes 20.
  std::size_t Scaled(std::size_t n) const { return n / scale_; }
  // Text only; the size itself is chosen in BigFolder, and the two must be changed together.
  std::string BigSize() const { return opt_.quick ? "128 MiB" : "1 GiB"; }

  // Row 1: every file of a folder renamed.
  std::vector<Figure> RenamePass(bool pinned) {
    const Master& m = RenameFolder();
    // Each command gets a folder of its own, so the commands can take turns without meeting each
    // other's renames.
    const std::string a = Run("varnel"), b = Run("floor");
    // A run renames everything and so uses up its folder, which is why both commands have a fresh
    // copy made before each run.
    const Results r = Rounds("row1", pinned,
                             {{"varnel", a, {kTool}, Fresh(m, a)},
                              {"floor", b, {kFloor, "rename", m.table}, Fresh(m, b)}},
                             [&] {
                               ExpectNames(a, m.expected, "varnel");
                               ExpectNames(b, m.expected, "the floor");
                             });
    const double v = Med(r, "varnel"), f = Med(r, "floor");
    // This number decides whether the target is met; the table in Main repeats it as text, so a
    // change belongs in both places. The same goes for the other rows.
    return {AtMost(v / f, 0.8,
                   "varnel " + Ms(v) + ", the floor (list, open, read, close, rename) " + Ms(f) +
                       SampleCount(r, "varnel"))};
  }

  // Row 2: the same folder once every file bears its name.
  std::vector<Figure> SteadyPass(bool pinned) {
    const Master& m = RenameFolder();
    const std::string dir = root_ + "/steady";
    // Made once and kept, so the pass on two cores finds the folder that the full one made.
    if (!std::filesystem::exists(dir)) {
      CopyFolder(m.dir, dir, false);
      // The first run does the renaming outside any timing, and the check after it makes sure that
      // the timed runs have nothing left to rename.
      RunToolOnce(dir);
      ExpectNames(dir, m.expected, "varnel");
      // The renames just made are written back first, so that their write-back does not fall into
      // the timed runs.
      SyncFileSystemOf(dir);
    }
    // No prepare step: neither command is to change anything, the folder serves all runs, and
    // Rounds leaves it in place.
    const Results r =
        Rounds("row2", pinned, {{"varnel", dir, {kTool}, ""}, {"floor", dir, {kFloor, "read"}, ""}},
               [&] { ExpectNames(dir, m.expected, "a steady pass"); });
    const double v = Med(r, "varnel"), f = Med(r, "floor");
    // The target is looser when pinned to two cores.
    return {AtMost(v / f, pinned ? 0.85 : 0.6,
                   "varnel " + Ms(v) + ", the floor (list, open, read, close) " + Ms(f) +
                       SampleCount(r, "varnel"))};
  }

  // Row 3: an 8 MiB file whose header comes first against a 2 KiB one, per
  // file, with what a run in an empty folder costs taken off both.
  std::vector<Figure> LargeFiles(bool pinned) {
    const Master& small = SmallFolder();
    const Master& large = LargeFolder();
    // Four folders, since each of the two programs works on both sizes.
    const std::string vs = Run("varnel-small"), vl = Run("varnel-large"), fs = Run("floor-small"),
                      fl = Run("floor-large");
    // The empty runs give each program its own start-up time. These runs are short, so the last
    // argument triples the rounds: 27 with the default of 9.
    const Results r = Rounds(
        "row3", pinned,
        {{"varnel-empty", empty_, {kTool}, ""},
         {"varnel-small", vs, {kTool}, Fresh(small, vs)},
         {"varnel-large", vl, {kTool}, Fresh(large, vl)},
         {"floor-empty", empty_, {kFloor, "rename", small.table}, ""},
         {"floor-small", fs, {kFloor, "rename", small.table}, Fresh(small, fs)},
         {"floor-large", fl, {kFloor, "rename", large.table}, Fresh(large, fl)}},
        [&] {
          ExpectNames(vs, small.expected, "varnel");
          ExpectNames(vl, large.expected, "varnel");
          ExpectNames(fs, small.expected, "the floor");
          ExpectNames(fl, large.expected, "the floor");
        },
        3);
    const double ve = Med(r, "varnel-empty"), fe = Med(r, "floor-empty");
    // Start-up is taken off before dividing. Left in, it would weigh on both sizes alike and pull
    // the ratio towards 1, hiding the cost of size.
    const double vL = PerFile(Med(r, "varnel-large"), ve, large);
    const double vS = PerFile(Med(r, "varnel-small"), ve, small);
    const double fL = PerFile(Med(r, "floor-large"), fe, large);
    const double fS = PerFile(Med(r, "floor-small"), fe, small);
    // Only the tool's ratio is held to the target; the floor's is printed beside it for
    // comparison.
    return {AtMost(vL / vS, 1.1,
                   "varnel " + Us(vL) + " per 8 MiB file, " + Us(vS) +
                       " per 2 KiB file (start-up " + Ms(ve) + " taken off); the floor " +
                       Times(fL / fS) + " (" + Us(fL) + " / " + Us(fS) + ")" +
                       SampleCount(r, "varnel-large"))};
  }

  // Row 3c: the same large files with none of their pages cached, against
  // the baseline build.
  std::vector<Figure> ColdLargeFiles(bool pinned) {
    const Master& large = LargeFolder();
    // The baseline's folder is only a name at this point; nothing is made there unless its jobs
    // are added below.
    const std::string vl = Run("varnel-cold"), bl = Run("baseline-cold"), fl = Run("floor-cold");
    // A vector rather than a list in the call, because the baseline's jobs may follow. The copies
    // are made with --cold, so each timed run starts without the files' pages.
    std::vector<Job> jobs = {
        {"varnel-empty", empty_, {kTool}, ""},
        {"varnel-cold", vl, {kTool}, Fresh(large, vl, true)},
        {"floor-empty", empty_, {kFloor, "rename", large.table}, ""},
        {"floor-cold", fl, {kFloor, "rename", large.table}, Fresh(large, fl, true)}};
    const bool baseline = !opt_.baseline.empty();
    if (baseline) {
      // The baseline has a start-up time of its own, so it needs its own runs in the empty folder.
      jobs.push_back({"baseline-empty", empty_, {opt_.baseline}, ""});
      jobs.push_back({"baseline-cold", bl, {opt_.baseline}, Fresh(large, bl, true)});
    }
    const Results r = Rounds(
        "row3c", pinned, jobs,
        [&] {
          ExpectNames(vl, large.expected, "varnel");
          if (baseline) ExpectNames(bl, large.expected, opt_.baseline);
        },
        3);
    const double v = PerFile(Med(r, "varnel-cold"), Med(r, "varnel-empty"), large);
    const double f = PerFile(Med(r, "floor-cold"), Med(r, "floor-empty"), large);
    const std::string rest = "the floor " + Us(f) + SampleCount(r, "varnel-cold");
    // Without a baseline there is nothing to compare with: the time is shown with no verdict, and
    // the row does not count as failed.
    if (!baseline)
      return {{Us(v), std::nullopt, "varnel " + Us(v) + " per file; " + rest + "; no --baseline"}};
    const double b = PerFile(Med(r, "baseline-cold"), Med(r, "baseline-empty"), large);
    return {AtMost(v / b, 0.5,
                   "per file, start-up taken off: varnel " + Us(v) + ", " + opt_.baselineName +
                       " " + Us(b) + ", " + rest)};
  }

  // Row 4: time per file from a small folder to a very large one.
  std::vector<Figure> Growth(bool pinned) {
    // The pointers stay good while the later folders are made, because each Master sits in a slot
    // of its own on the heap.
    const std::vector<const Master*> folders = {&RealFolder(0), &RealFolder(1), &RealFolder(2)};
    std::vector<Job> jobs = {{"varnel-empty", empty_, {kTool}, ""},
                             {"floor-empty", empty_, {kFloor, "rename", folders[0]->table}, ""}};
    std::vector<std::string> vDirs, fDirs;
    for (const Master* m : folders) {
      // The file count is part of the names, which are built again the same way below to look the
      // results up; the three counts must therefore differ.
      const std::string n = std::to_string(m->files);
      vDirs.push_back(Run("varnel-" + n));
      fDirs.push_back(Run("floor-" + n));
      jobs.push_back({"varnel-" + n, vDirs.back(), {kTool}, Fresh(*m, vDirs.back())});
      jobs.push_back(
          {"floor-" + n, fDirs.back(), {kFloor, "rename", m->table}, Fresh(*m, fDirs.back())});
    }
    // At least five rounds, however long the largest folder takes, unless --reps asks for fewer.
    const Results r = Rounds(
        "row4", pinned, jobs,
        [&] {
          for (std::size_t i = 0; i < folders.size(); ++i) {
            ExpectNames(vDirs[i], folders[i]->expected, "varnel");
            ExpectNames(fDirs[i], folders[i]->expected, "the floor");
          }
        },
        1, 5);
    const double ve = Med(r, "varnel-empty"), fe = Med(r, "floor-empty");
    std::vector<double> v, f;
    std::string vText, fText;
    for (const Master* m : folders) {
      const std::string n = std::to_string(m->files);
      v.push_back(PerFile(Med(r, "varnel-" + n), ve, *m));
      f.push_back(PerFile(Med(r, "floor-" + n), fe, *m));
      vText += (vText.empty() ? "" : " / ") + Us(v.back());
      fText += (fText.empty() ? "" : " / ") + Us(f.back());
    }
    // Slowest over fastest, whichever folders they are: 10, 9 and 12 us per file give 12 / 9, or
    // 1.33x. It must not be given an empty list.
    const auto spread = [](const std::vector<double>& x) {
      return *std::max_element(x.begin(), x.end()) / *std::min_element(x.begin(), x.end());
    };
    return {AtMost(spread(v), 1.2,
                   "per file at " + Count(folders[0]->files) + " / " + Count(folders[1]->files) +
                       " / " + Count(folders[2]->files) + " files, start-up taken off: varnel " +
                       vText + "; the floor " + fText + " (" + Times(spread(f)) + ")" +
                       SampleCount(r, "varnel-empty"))};
  }

  // Row 5: one file without a header, of 1 GiB: peak memory against that in
  // an empty folder, time against the floor reading it whole.
  std::vector<Figure> BigFile(bool pinned) {
    const Master& big = BigFolder();
    // Keeps the peak files of the two configurations apart, as they may share one results folder.
    const std::string label = pinned ? "2cores" : "full";
    const std::string inEmpty = results_ + "/" + label + "-row5-empty.peaks",
                      inBig = results_ + "/" + label + "-row5-big.peaks";
    // Peaks are appended run by run, so a file kept from an earlier benchmark in the same --json
    // folder would mix its values into the median.
    std::filesystem::remove(inEmpty);
    std::filesystem::remove(inBig);
    // The runs take place in the master itself: a file without a header keeps its name, and the
    // check proves that it did. No copy is needed.
    const Results r = Rounds("row5", pinned,
                             {{"varnel-empty", empty_, {kTool}, "", inEmpty},
                              {"varnel", big.dir, {kTool}, "", inBig},
                              {"floor", big.dir, {kFloor, "read-whole"}, ""}},
                             [&] { ExpectNames(big.dir, big.expected, "varnel"); });
    const double v = Med(r, "varnel"), f = Med(r, "floor");
    const double e = MedianPeakKiB(inEmpty), b = MedianPeakKiB(inBig);
    // The peaks are in KiB: 10240 against 8192 in the empty folder gives 2.0, shown as +2.0 MiB. A
    // negative difference brings its own sign and meets the target.
    const double more = (b - e) / 1024.0;
    return {{(more >= 0 ? "+" : "") + Fixed(more, 1) + " MiB", more <= 4.0,
             "peak resident " + Fixed(b / 1024, 1) + " MiB with the " + BigSize() + " file, " +
                 Fixed(e / 1024, 1) + " MiB in an empty folder"},
            AtMost(v / f, 1.5,
                   "varnel " + Ms(v) + ", the floor reading it whole " + Ms(f) +
                       SampleCount(r, "varnel"))};
  }

  // Row 6: many files without a header, against the floor reading them whole.
  std::vector<Figure> PlainFiles(bool pinned) {
    const Master& plain = PlainFolder();
    // As in row 5, the commands run in the master, since nothing there is to be renamed.
    const Results r = Rounds("row6", pinned,
                             {{"varnel-empty", empty_, {kTool}, ""},
                              {"varnel", plain.dir, {kTool}, ""},
                              {"floor-empty", empty_, {kFloor, "read-whole"}, ""},
                              {"floor", plain.dir, {kFloor, "read-whole"}, ""}},
                             [&] { ExpectNames(plain.dir, plain.expected, "varnel"); });
    const double v = PerFile(Med(r, "varnel"), Med(r, "varnel-empty"), plain);
    const double f = PerFile(Med(r, "floor"), Med(r, "floor-empty"), plain);
    return {AtMost(v / f, 1.5,
                   "per file, start-up taken off: varnel " + Us(v) +
                       ", the floor reading it whole " + Us(f) + SampleCount(r, "varnel"))};
  }

 private:
  // A row runs its least rounds, the rest of its rounds only while they stay
  // within this many seconds.
  static constexpr double kRowBudgetSeconds = 40;

  // 30 ms for 200 files with 10 ms of start-up gives 20 ms / 200, or 100 us per file.
  static double PerFile(double seconds, double startUp, const Master& m) {
    return (seconds - startUp) / static_cast<double>(m.files);
  }

  // Goes through Runs, so it throws for a command that failed or is unknown.
  static std::string SampleCount(const Results& r, const std::string& name) {
    return "; " + std::to_string(Runs(r, name).seconds.size()) + " runs each";
  }

  static double MedianPeakKiB(const std::string& path) {
    std::ifstream in(path);
    std::vector<double> peaks;
    // The file holds pairs of a peak and an exit status. The status is read only to step over it;
    // failed runs are found through Runs.
    long kib;
    int status;
    while (in >> kib >> status) peaks.push_back(static_cast<double>(kib));
    // A file that is missing or empty ends up here, where Median would have returned a plausible
    // 0.
    if (peaks.empty()) throw std::runtime_error("no peak memory in " + path);
    return Median(peaks);
  }

  // Only builds the path; the folder comes into being through the prepare step.
  std::string Run(const std::string& name) const { return root_ + "/run-" + name; }

  // The prepare step of a command that runs in a fresh copy of `m` at `dir`.
  std::string Fresh(const Master& m, const std::string& dir, bool cold = false) const {
    // A shell command that starts this same program as "copy MASTER DIR [--cold]"; main takes the
    // arguments by position, so the order matters. The paths are quoted because a temporary
    // directory may hold spaces or other characters the shell would act on.
    return ShellQuoted(self_) + " copy " + ShellQuoted(m.dir) + " " + ShellQuoted(dir) +
           (cold ? " --cold" : "");
  }

  // --reps rounds, `factor` times as many for rows whose runs last a few ms;
  // at least `least` (or --reps, if fewer) however long they take.
  Results Rounds(const std::string& row, bool pinned, const std::vector<Job>& jobs,
                 const std::function<void()>& check, int factor = 1, int least = 3) {
    // Names the results, so that the same row on the full machine and on two cores does not share
    // a label.
    const std::string label = std::string(pinned ? "2cores-" : "full-") + row;
    std::vector<Command> commands;
    for (const Job& j : jobs) {
      Command c{j.name, {kIn}, j.prepare};
      // An option of the starter, so it stands before the folder and the program; after them it
      // would be passed to the program.
      if (!j.peakFile.empty()) c.argv.insert(c.argv.end(), {"--peak-to", j.peakFile});
      c.argv.push_back(j.dir);
      c.argv.insert(c.argv.end(), j.argv.begin(), j.argv.end());
      commands.push_back(std::move(c));
    }
    // With --reps 9 and factor 3 this is at least 3 and at most 27 rounds. With --reps 2 the
    // minimum falls to 2, so it never exceeds what was asked for.
    const RoundPlan plan{std::min(opt_.reps, least), factor * opt_.reps, kRowBudgetSeconds};
    Results r =
        RunRounds(label, commands, plan, pinned, results_, results_ + "/hyperfine.log", [&] {
          // Looks for an interrupt first: one that stopped a run halfway would otherwise be
          // reported as wrong names.
          CheckInterrupted();
          check();
        });
    // Copies are made afresh for each run; the last ones are not kept.
    for (const Job& j : jobs)
      if (!j.prepare.empty()) std::filesystem::remove_all(j.dir);
    return r;
  }

  // Goes to standard error, leaving standard output to the table and its notes.
  void Progress(const std::string& what) const {
    std::fprintf(stderr, "varnel_bench: %s\n", what.c_str());
  }

  const Master& Make(std::unique_ptr<Master>& slot, const std::string& label,
                     const std::vector<Entry>& entries, std::uint64_t bytes, bool vary,
                     std::uint64_t seed) {
    // Only the first call for a slot writes anything; later ones return the same folder whatever
    // the other arguments say. A slot must therefore go with one label and one set of arguments.
    if (!slot) {
      Progress("writing " + label + " (" + Count(entries.size()) + " files)");
      slot = std::make_unique<Master>(MakeMaster(root_, label, entries, bytes, vary, seed));
    }
    return *slot;
  }

  // Shared by rows 1 and 2, and written by whichever of them runs first.
  const Master& RenameFolder() {
    return Make(rename_, "rename", PlanFolder({Scaled(20000), Mix::Renamed, 11}), 2 * KiB, true,
                12);
  }
  const Master& SmallFolder() {
    // As many files as the folder of 8 MiB files: what a file's size costs is
    // measured, not what a larger folder costs (row 4), nor what reading on
    // threads saves in a larger folder.
    return Make(small_, "small", PlanFolder({Scaled(200), Mix::Renamed, 21}), 2 * KiB, true, 22);
  }
  // Shared by rows 3 and 3c. At full scale 200 files of 8 MiB take about 1.6 GiB of disk, which
  // the copies do not add to, being hard links.
  const Master& LargeFolder() {
    return Make(large_, "large", PlanFolder({Scaled(200), Mix::Renamed, 23}), 8 * MiB, false, 24);
  }
  const Master& RealFolder(int i) {
    // The index runs from 0 to 2 and picks both the count and the slot in real_.
    const std::size_t counts[] = {1000, 10000, 100000};
    const std::size_t n = Scaled(counts[i]);
    // The count in the label gives each size its own folder: real1000, real10000 and real100000,
    // or a tenth of each with --quick.
    return Make(real_[i], "real" + std::to_string(n), PlanFolder({n, Mix::Real, 31u + i}), 2 * KiB,
                true, 41u + i);
  }
  const Master& PlainFolder() {
    return Make(plain_, "plain", PlanPlainXml(Scaled(200), 51), 8 * MiB, false, 52);
  }
  const Master& BigFolder() {
    std::vector<Entry> one = PlanPlainXml(1, 61);
    // Set before the folder is made, because the expected names are worked out from the entries.
    one[0].name = "eksport_calego_roku.xml";
    return Make(big_, "big", one, opt_.quick ? 128 * MiB : GiB, false, 62);
  }

  const Options& opt_;
  std::string self_, root_, results_, empty_;
  std::size_t scale_;
  // Empty until first used, so a run limited by --rows writes only the folders it needs. On the
  // heap, a Master keeps its address for the references handed out.
  std::unique_ptr<Master> rename_, small_, large_, real_[3], plain_, big_;
};

// ---------------------------------------------------------------------------
// The table

struct Line {
  std::string id, what;
  // For printing only; the verdict comes from the numbers in Bench. The second is left empty for a
  // row not run on two cores.
  std::string target[2];  // on the whole machine, on 2 cores
};

// Rows measured together: one measurement, one figure per line.
struct RowGroup {
  // In the order in which `measure` returns its figures, as Main pairs them by position.
  std::vector<Line> lines;
  std::vector<Figure> (Bench::*measure)(bool pinned);
  bool onTwoCores;
};

// The temporary directory of the run; removed however the run ends.
class Scratch {
 public:
  Scratch() {
    // An empty TMPDIR counts as unset, and /tmp is used.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/varnel-bench-XXXXXX";
    // mkdtemp writes the real name over the six X's in place, so the path is kept only after the
    // call.
    if (mkdtemp(pattern.data()) == nullptr) throw SysError("mkdtemp " + pattern);
    root_ = pattern;
  }
  ~Scratch() {
    // Takes the overload that reports instead of throwing: this may run while an exception
    // unwinds, and a second one would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// Linux's link to the running executable, which holds however the program was started. The copy
// step needs a full path because hyperfine starts it, not this process.
std::string SelfPath() {
  std::error_code ec;
  const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find this program's own path");
  return p.string();
}

// A dash for a line not measured in this configuration, the value alone where there is no target,
// otherwise the value with its verdict.
std::string Cell(const std::map<std::string, Figure>& figures, const std::string& id) {
  const auto it = figures.find(id);
  if (it == figures.end()) return "-";
  const Figure& f = it->second;
  if (!f.met) return f.value;
  return f.value + (*f.met ? "  met" : "  MISSED");
}

std::string TargetText(const Line& line) {
  if (line.target[1].empty() || line.target[1] == line.target[0]) return line.target[0];
  // "<= 0.60x the floor" and "<= 0.85x the floor": "<= 0.60x / 0.85x the floor"
  const std::size_t cut0 = line.target[0].find('x') + 1, cut1 = line.target[1].find('x') + 1;
  // Both texts must start with the three characters "<= " and hold an x, which is what the cuts go
  // by. For "<= 0.60x the floor" cut0 is 8; from the second text the 5 characters after "<= " are
  // taken, 0.85x, and then the rest of the first follows.
  return line.target[0].substr(0, cut0) + " / " + line.target[1].substr(3, cut1 - 3) +
         line.target[0].substr(cut0);
}

// Measures the chosen rows on the full machine and then on two cores, and prints the table
// followed by a line of detail per figure. The exit status is 1 when a row could not be measured;
// a missed target does not change it.
int Main(const Options& opt) {
  const auto started = std::chrono::steady_clock::now();
  // Declared ahead of everything that uses the directory, so it is removed last, also when an
  // exception ends the run.
  Scratch scratch;
  // Without --json the exports lie in the scratch directory and vanish with it.
  const std::string results = opt.jsonDir.empty() ? scratch.root() + "/results" : opt.jsonDir;
  std::filesystem::create_directories(results);
  Bench bench(opt, SelfPath(), scratch.root() + "/data", results);

  const std::string floor = "the floor";
  // The ids, the targets as text and the method of each row. The order is that of measuring and of
  // printing.
  const std::vector<RowGroup> groups = {
      {{{"1",
         "rename pass, " + Count(bench.Scaled(20000)) + " files of 2 KiB, all renamed",
         {"<= 0.80x " + floor, "<= 0.80x " + floor}}},
       &Bench::RenamePass,
       true},
      {{{"2",
         "steady pass: the same folder, all named already",
         {"<= 0.60x " + floor, "<= 0.85x " + floor}}},
       &Bench::SteadyPass,
       true},
      {{{"3", "8 MiB file, header first, vs a 2 KiB file, per file", {"<= 1.10x", "<= 1.10x"}}},
       &Bench::LargeFiles,
       true},
      {{{"3c", "the same with a cold cache, vs " + opt.baselineName, {"<= 0.50x", "<= 0.50x"}}},
       &Bench::ColdLargeFiles,
       true},
      {{{"4",
         "time per file, " + Count(bench.Scaled(1000)) + " to " + Count(bench.Scaled(100000)) +
             " files, slowest / fastest",
         {"<= 1.20x", ""}}},
       &Bench::Growth,
       false},
      {{{"5m", "one " + bench.BigSize() + " file without header: peak memory", {"<= +4 MiB", ""}},
        {"5t", "the same: time vs the floor reading it whole", {"<= 1.50x", ""}}},
       &Bench::BigFile,
       false},
      {{{"6",
         Count(bench.Scaled(200)) + " files of 8 MiB without header, per file, vs the floor",
         {"<= 1.50x", "<= 1.50x"}}},
       &Bench::PlainFiles,
       true},
  };
  const char* configs[] = {"full machine", "2 cores"};

  std::map<std::string, Figure> figures[2];
  bool failed = false;
  for (int config = 0; config < 2; ++config) {
    for (const RowGroup& group : groups) {
      // A row is chosen by a full id or its first character: 3 picks 3 and 3c, 3c only itself. One
      // chosen line brings its whole group, so 5m also measures 5t.
      const bool chosen = opt.rows.empty() ||
                          std::any_of(group.lines.begin(), group.lines.end(), [&](const Line& l) {
                            return opt.rows.count(l.id) || opt.rows.count(l.id.substr(0, 1));
                          });
      if (!chosen || (config == 1 && !group.onTwoCores)) continue;
      std::fprintf(
          stderr, "varnel_bench: row %s, %s (%.0f s in)\n", group.lines[0].id.c_str(),
          configs[config],
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
      try {
        // The second configuration is the pinned one.
        const std::vector<Figure> got = (bench.*group.measure)(config == 1);
        for (std::size_t i = 0; i < group.lines.size() && i < got.size(); ++i)
          figures[config][group.lines[i].id] = got[i];
      } catch (const std::runtime_error& e) {
        // An interrupt can also make a child fail, which arrives as an ordinary error; the flag
        // tells the two apart, and the run ends instead of going on with the next row.
        if (g_interrupted) throw Interrupted{};
        // A failed row is marked on all its lines, and the remaining rows are still measured.
        std::fprintf(stderr, "varnel_bench: row %s: %s\n", group.lines[0].id.c_str(), e.what());
        for (const Line& l : group.lines)
          figures[config][l.id] = Figure{"failed", std::nullopt, e.what()};
        failed = true;
      }
    }
  }

  const char* tmp = std::getenv("TMPDIR");
  std::printf(
      "\nvarnel benchmark: %ld cores, data under %s; medians, the commands of a row side by side\n"
      "in rotating order (runs per command: see each row's line below)\n\n",
      sysconf(_SC_NPROCESSORS_ONLN), tmp && *tmp ? tmp : "/tmp");
  std::printf("%-3s %-62s %-18s %-18s %s\n", "row", "what", configs[0], configs[1], "target");
  for (const RowGroup& group : groups)
    for (const Line& line : group.lines) {
      // Lines that --rows left out appear in neither configuration and are not printed.
      if (!figures[0].count(line.id) && !figures[1].count(line.id)) continue;
      std::printf("%-3s %-62s %-18s %-18s %s\n", line.id.c_str(), line.what.c_str(),
                  Cell(figures[0], line.id).c_str(), Cell(figures[1], line.id).c_str(),
                  TargetText(line).c_str());
    }
  std::printf("\n");
  for (int config = 0; config < 2; ++config)
    for (const RowGroup& group : groups)
      for (const Line& line : group.lines) {
        // Looked up with find, since operator[] would add an empty figure for a line that was not
        // measured.
        const auto it = figures[config].find(line.id);
        if (it != figures[config].end())
          std::printf("%-3s %s: %s\n", line.id.c_str(), configs[config], it->second.detail.c_str());
      }
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("\n2 cores: hyperfine and all it starts pinned with taskset -c 0,1. Took %.0f s.\n",
              took);
  if (opt.quick)
    std::printf("--quick: start-up weighs on so few files; the targets hold for the full run.\n");
  if (!opt.jsonDir.empty())
    std::printf("hyperfine's exports and report: %s\n", opt.jsonDir.c_str());
  std::fflush(stdout);
  return failed ? 1 : 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: varnel_bench [--quick] [--reps N] [--rows 1,3c,...] [--json DIR]\n"
               "                    [--baseline PATH [--baseline-name NAME]]\n"
               "       varnel_bench copy MASTER DIR [--cold]\n");
  return 2;
}

}  // namespace
}  // namespace varnel::bench

int main(int argc, char** argv) {
  using namespace varnel::bench;
  if (argc >= 2 && std::strcmp(argv[1], "copy") == 0) {
    // --cold counts only as the fifth argument; five arguments with anything else there, or any
    // other number but four, lead to the usage text.
    const bool cold = argc == 5 && std::strcmp(argv[4], "--cold") == 0;
    if (argc != 4 && !cold) return Usage();
    try {
      CopyFolder(argv[2], argv[3], cold);
      return 0;
    } catch (const std::exception& e) {
      // The status of 1 lets the caller see that the folder was not prepared.
      std::fprintf(stderr, "varnel_bench copy: %s\n", e.what());
      return 1;
    }
  }

  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value but stands last matches no branch below and ends in the usage
    // text.
    const bool more = i + 1 < argc;
    // Given paths are made absolute at once, because the commands are started in other folders,
    // where a relative path would lead elsewhere. A --reps value below 1, or one that is no
    // number, becomes 1.
    if (a == "--quick")
      opt.quick = true;
    else if (a == "--reps" && more)
      opt.reps = std::max(1, std::atoi(argv[++i]));
    else if (a == "--json" && more)
      opt.jsonDir = std::filesystem::absolute(argv[++i]).string();
    else if (a == "--baseline" && more)
      opt.baseline = std::filesystem::absolute(argv[++i]).string();
    else if (a == "--baseline-name" && more)
      opt.baselineName = argv[++i];
    else if (a == "--rows" && more) {
      const std::string list = argv[++i];
      // For "1,3c" the first comma is at 1, which gives 1 and moves on to 2; no further comma
      // leaves the end, 4, which gives 3c and moves to 5, past the end. Empty items are skipped,
      // so an empty list leaves the set empty, which means all rows.
      for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        if (comma > at) opt.rows.insert(list.substr(at, comma - at));
        at = comma + 1;
      }
    } else {
      return Usage();
    }
  }
  // Decided after the loop, so that --quick and --reps may come in either order.
  if (opt.reps == 0) opt.reps = opt.quick ? 3 : 9;
  // Zeroed flags mean no SA_RESTART, so blocking calls return with EINTR. The copy step has
  // returned before this point and keeps the default handling, ending at once on a signal.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  try {
    return Main(opt);
  } catch (const Interrupted&) {
    std::fprintf(stderr, "varnel_bench: interrupted\n");
    // 128 plus 2, the shell's number for an end by SIGINT; SIGTERM leads to the same status. By
    // now the scratch directory is gone, removed as the exception left Main.
    return 130;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varnel_bench: %s\n", e.what());
    return 1;
  }
}
