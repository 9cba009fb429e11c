// The hand-off of readings from reader threads to the driver, timed over one
// real folder: ReadAhead (app/read_ahead.h), as the tool uses it (on the
// thread pool, a task per 32 files, its readers in slots of its own), and
// the thread pool of the looks aside (app/thread_pool.h) used directly for
// the same, one task per file and one per batch of files.
//
//   varnel_handoff [FILES [BYTES [ROUNDS]]]    (20000 2048 15 when not given)
//
// It writes FILES declarations of BYTES bytes each (the *renamed* mix: every
// one is to move, so every one is also identified) into a folder of its own
// under $TMPDIR, removed at the end, enters it, lists and orders the names as
// the tool does and reads them once each way untimed, so that the page
// cache holds them. Then, round after round, each way in turn reads every
// file in order, the driver taking each reading and doing nothing with it
// but count: with 2 and with 4 threads, read by ReadAhead (RunOptions with
// that many readers, Take(i) for each i) and by the pool (up to
// ReadAhead::kAhead files asked for ahead of the driver, as ReadAhead reads
// at most that far ahead; each task reads with a CandidateReader of its
// thread's own, on a table of open files of its own, as a reader does). A
// time is that of one whole pass, threads started and ended included. It
// prints the median of each way's rounds and, for each number of threads,
// the faster of the two pool ways against ReadAhead.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/handling_order.h"
#include "app/read_ahead.h"
#include "app/reader.h"
#include "app/rename_protocol.h"
#include "app/run_options.h"
#include "app/thread_pool.h"
#include "data_gen.h"
#include "fileops/file_system.h"
#include "fileops/platform.h"

namespace {

using varnel::CandidateReader;
using varnel::Reading;
using varnel::ThreadPool;
using varnel::fileops::FileSystem;

// What the driver makes of the readings: enough to show that every way read
// every file alike, and that none was read for nothing.
struct Tally {
  std::size_t read = 0, moving = 0, targetBytes = 0;
  void Add(const Reading& reading, const std::string& name) {
    if (reading.status == varnel::ReadStatus::Read) ++read;
    if (reading.Moves(name)) ++moving;
    targetBytes += reading.target.size();
  }
  bool operator==(const Tally&) const = default;
};

struct Setup {
  FileSystem& files;
  const std::vector<std::string>& names;
  const varnel::RenameProtocol& protocol;
  varnel::RunOptions options;  // as the tool's, but for the readers
};

Tally ThroughReadAhead(const Setup& setup, unsigned readers) {
  varnel::RunOptions options = setup.options;
  options.readers = readers;
  varnel::ReadAhead ahead(setup.files, setup.names, setup.protocol, options);
  Tally tally;
  for (std::size_t i = 0; i < setup.names.size(); ++i) tally.Add(ahead.Take(i), setup.names[i]);
  return tally;
}

// The reader of the pool thread that calls it, made at its first task: a
// reader's buffers are its own, as each of ReadAhead's readers has one.
CandidateReader& ThreadsReader(const Setup& setup) {
  thread_local std::optional<CandidateReader> reader;
  if (!reader) {
    const varnel::KeepFiles keeps = setup.protocol.Keeps();
    if (!keeps.keep) varnel::fileops::OwnOpenFiles();
    reader.emplace(setup.files, setup.options.firstReadSize, setup.options.verbose, keeps);
  }
  return *reader;
}

// Files [first, last) read by one task, in order.
std::vector<Reading> ReadBatch(const Setup& setup, std::size_t first, std::size_t last) {
  std::vector<Reading> readings;
  readings.reserve(last - first);
  CandidateReader& reader = ThreadsReader(setup);
  for (std::size_t i = first; i < last; ++i)
    readings.push_back(reader.Read(setup.names[i], varnel::Identify::IfItMoves));
  return readings;
}

// One task per `batch` files, at most ReadAhead::kAhead files asked for
// ahead of the one the driver takes, in a queue with room for all of them:
// the driver never waits to give a task, only for its answer.
Tally ThroughPool(const Setup& setup, unsigned threads, std::size_t batch) {
  const std::size_t n = setup.names.size();
  const std::size_t tasks = (n + batch - 1) / batch;
  const std::size_t ahead = std::max<std::size_t>(varnel::ReadAhead::kAhead / batch, 1);
  ThreadPool pool(threads, ahead);
  std::vector<ThreadPool::Task<std::vector<Reading>>> window(ahead);
  const auto give = [&](std::size_t t) {
    const std::size_t first = t * batch, last = std::min(first + batch, n);
    auto task = pool.Prepare([&setup, first, last] { return ReadBatch(setup, first, last); });
    pool.Send(task);
    window[t % ahead] = std::move(task);
  };
  for (std::size_t t = 0; t < std::min(ahead, tasks); ++t) give(t);
  Tally tally;
  for (std::size_t t = 0; t < tasks; ++t) {
    std::vector<Reading> readings = std::move(pool.Answer(window[t % ahead]));
    window[t % ahead].reset();
    if (t + ahead < tasks) give(t + ahead);
    for (std::size_t k = 0; k < readings.size(); ++k)
      tally.Add(readings[k], setup.names[t * batch + k]);
  }
  return tally;
}

// One task per file: the task returns the reading itself, no batch around it.
Tally ThroughPoolPerFile(const Setup& setup, unsigned threads) {
  const std::size_t n = setup.names.size();
  constexpr std::size_t ahead = varnel::ReadAhead::kAhead;
  ThreadPool pool(threads, ahead);
  std::vector<ThreadPool::Task<Reading>> window(ahead);
  const auto give = [&](std::size_t i) {
    auto task = pool.Prepare([&setup, i] {
      return ThreadsReader(setup).Read(setup.names[i], varnel::Identify::IfItMoves);
    });
    pool.Send(task);
    window[i % ahead] = std::move(task);
  };
  for (std::size_t i = 0; i < std::min(ahead, n); ++i) give(i);
  Tally tally;
  for (std::size_t i = 0; i < n; ++i) {
    const Reading reading = std::move(pool.Answer(window[i % ahead]));
    window[i % ahead].reset();
    if (i + ahead < n) give(i + ahead);
    tally.Add(reading, setup.names[i]);
  }
  return tally;
}

enum class Kind { ReadAhead, PoolPerFile, PoolPerBatch };
constexpr std::size_t kBatch = 32;

struct Way {
  Kind kind;
  unsigned threads;
  std::string label;
  std::vector<double> ms;
};

Tally Pass(const Setup& setup, const Way& way) {
  switch (way.kind) {
    case Kind::ReadAhead: return ThroughReadAhead(setup, way.threads);
    case Kind::PoolPerFile: return ThroughPoolPerFile(setup, way.threads);
    case Kind::PoolPerBatch: return ThroughPool(setup, way.threads, kBatch);
  }
  return {};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The folder of the run, removed with everything in it however the run ends.
class Folder {
 public:
  Folder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string path =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varnel-handoff-XXXXXX";
    if (mkdtemp(path.data()) == nullptr)
      throw std::runtime_error("cannot make a folder in " + path + ": " + std::strerror(errno));
    path_ = path;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::size_t Argument(int argc, char** argv, int i, std::size_t otherwise) {
  if (argc <= i) return otherwise;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(argv[i], &end, 10);
  if (*end != '\0' || value == 0)
    throw std::invalid_argument(std::string("not a count: ") + argv[i]);
  return static_cast<std::size_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 4) {
    std::fprintf(stderr, "usage: varnel_handoff [FILES [BYTES [ROUNDS]]]\n");
    return 2;
  }
  try {
    const std::size_t count = Argument(argc, argv, 1, 20000);
    const std::size_t bytes = Argument(argc, argv, 2, 2048);
    const std::size_t rounds = Argument(argc, argv, 3, 15);

    const Folder folder;
    const auto entries = varnel::bench::PlanFolder({count, varnel::bench::Mix::Renamed, 11});
    varnel::bench::WriteFolder(folder.path(), entries, bytes, false, 12);
    const int fd = open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || syncfs(fd) != 0)
      throw std::runtime_error("cannot write back " + folder.path() + ": " + std::strerror(errno));
    close(fd);
    if (!varnel::fileops::EnterDirectory(folder.path()).ok())
      throw std::runtime_error("cannot enter " + folder.path());

    const auto files = varnel::fileops::MakeRealFileSystem();
    std::vector<std::string> names;
    std::vector<FileSystem::Unusable> unusable;
    if (!files->ListCandidates(names, unusable).ok() || names.size() != count)
      throw std::runtime_error("the folder does not list as written");
    varnel::SortInHandlingOrder(names);
    const varnel::RenameProtocol& protocol = varnel::fileops::RenamesThroughHandles()
                                                 ? varnel::RenameByHandle()
                                                 : varnel::RenameByName();
    Setup setup{*files, names, protocol, {}};
    setup.options.openFileLimit = varnel::fileops::OpenFileLimit();

    std::vector<Way> ways;
    for (const unsigned threads : {2u, 4u}) {
      const std::string n = std::to_string(threads);
      ways.push_back({Kind::ReadAhead, threads, "ReadAhead, " + n + " readers", {}});
      ways.push_back({Kind::PoolPerFile, threads, "pool, " + n + " threads, a task per file", {}});
      ways.push_back({Kind::PoolPerBatch,
                      threads,
                      "pool, " + n + " threads, a task per " + std::to_string(kBatch) + " files",
                      {}});
    }
    // Untimed: the page cache, and the readings every way must agree on.
    const Tally expected = Pass(setup, ways.front());
    if (expected.read != count || expected.moving != count)
      throw std::runtime_error("not every file was read as a declaration to move");
    for (const Way& way : ways)
      if (!(Pass(setup, way) == expected)) throw std::runtime_error(way.label + " read otherwise");

    // Each round starts one way further on, so that a machine slower for a
    // while weighs on every way alike.
    for (std::size_t round = 0; round < rounds; ++round) {
      for (std::size_t k = 0; k < ways.size(); ++k) {
        Way& way = ways[(round + k) % ways.size()];
        const auto start = std::chrono::steady_clock::now();
        const Tally tally = Pass(setup, way);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        if (!(tally == expected)) throw std::runtime_error(way.label + " read otherwise");
        way.ms.push_back(took.count());
      }
    }

    std::printf("%zu files of %zu bytes, %zu rounds, %u processors usable\n", count, bytes, rounds,
                varnel::fileops::UsableProcessors());
    for (const Way& way : ways) {
      const auto [least, most] = std::minmax_element(way.ms.begin(), way.ms.end());
      std::printf("  %-42s median %7.2f ms  (%.2f-%.2f)\n", way.label.c_str(), Median(way.ms),
                  *least, *most);
    }
    for (std::size_t k = 0; k < ways.size(); k += 3) {
      const double ahead = Median(ways[k].ms);
      const double pool = std::min(Median(ways[k + 1].ms), Median(ways[k + 2].ms));
      std::printf(
          "  %u threads: the faster pool way / ReadAhead = %.3f (ReadAhead %.1f%% less time)\n",
          ways[k].threads, pool / ahead, 100 * (pool - ahead) / pool);
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varnel_handoff: %s\n", e.what());
    return 1;
  }
}
