// Random directories, run through the driver over a directory kept in memory
// and, for some, through the built tool in a real directory: whatever the
// directory holds, the printed renames account for every change, and a file
// is lost only by a rename line putting another file at its name.
//   VARNEL_PROPERTY_RUNS  directories to try (default 200; every sixth also for real)
//   VARNEL_PROPERTY_SEED  where the random sequence starts
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/renamer.h"
#include "header/header_fields.h"
#include "naming/target_name.h"
#include "tests/declarations.h"
#include "tests/driver_harness.h"
#include "tests/no_loss_checks.h"
#include "tests/tool_runner.h"

namespace varnel {
namespace {

using namespace testing_support;

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

struct Item {
  enum Kind { File, Directory, Link } kind = File;
  std::string content;  // a file's bytes; a link's target
  bool readOnly = false;
  bool outside = false;  // a link to a file outside the directory
};
using Model = std::map<std::string, Item>;

// Directories in which names collide often: a few periods and PESELs, holders
// of canonical names, names differing only in letter case.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  Model Directory() {
    Model model;
    const std::size_t files = 1 + Pick(14);
    for (std::size_t i = 0; i < files; ++i) {
      Item file;
      file.content = "<!-- plik " + std::to_string(i) + " -->\n" +
                     (Chance(85) ? RandomDeclaration() : "notatka bez naglowka\n");
      file.readOnly = Chance(15);
      model.emplace(FileName(file.content, i), file);
    }
    for (std::size_t i = Pick(3); i > 0; --i)
      model.emplace(CanonicalName(), Item{Item::Directory, {}});
    for (std::size_t i = Pick(3); i > 0; --i)
      model.emplace(CanonicalName(), Item{Item::Link, "o" + std::to_string(i), false, true});
    if (Chance(30)) model.emplace("link.xml", Item{Item::Link, model.begin()->first});
    return model;
  }

  std::size_t Pick(std::size_t n) { return rng_() % n; }

 private:
  bool Chance(unsigned percent) { return Pick(100) < percent; }
  template <std::size_t N>
  std::string From(const char* const (&values)[N]) {
    return values[Pick(N)];
  }

  std::string RandomDeclaration() {
    const std::string code = From({"3", "5", "5", "8", "9", "30", "31", "32", "7"});
    const std::string pesel = Chance(90) ? From({"80010112345", "91121254321"}) : "";
    return Declaration(code, From({"2009-01", "2009-02", "2009-03"}), pesel, From({"1", "7"}));
  }

  // The name some declaration would be given.
  std::string CanonicalName() {
    std::string name;
    while (!ComposeTargetName(ExtractHeaderFields(RandomDeclaration()),
                              From({"a.xml", "a_WND2.xml", "a_wnd3.xml"}), name)) {
    }
    return name;
  }

  std::string FileName(const std::string& content, std::size_t i) {
    const std::string n = std::to_string(i);
    switch (Pick(10)) {
      case 0:
      case 1:
      case 2: return CanonicalName();  // a holder that says otherwise, or a duplicate
      case 3: {
        std::string name = CanonicalName();
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return name;
      }
      case 4: {
        std::string home;
        if (ComposeTargetName(ExtractHeaderFields(content), "f.xml", home)) return home;
        return "f" + n + ".xml";
      }
      default:
        return From({"f", "F", "x_WND2_", "Wnd3-", ".h", "kopia "}) + n +
               From({".xml", ".XML", ".Xml"});
    }
  }

  std::mt19937_64 rng_;
};

struct VirtualOutcome {
  int status;
  std::string out, err;
  Listing after;
  int blockedRenames = 0;
};

// How the directory kept in memory behaves, beyond what it holds.
struct Behaviour {
  unsigned readers = 0;
  bool movesByHandle = false;  // as on Windows
  LookAside looks = LookAside::Never;
  bool claims = true;  // renames to a free name only (none on a share)
};

// The directory kept in memory that stands for `model`.
void Fill(VirtualFileSystem& fs, const Model& model) {
  for (const auto& [name, item] : model) {
    switch (item.kind) {
      case Item::File: fs.AddFile(name, item.content, item.readOnly); break;
      case Item::Directory: fs.AddEntry(name, fileops::EntryKind::Directory); break;
      case Item::Link: fs.AddEntry(name, fileops::EntryKind::NotRegular); break;
    }
  }
}

VirtualOutcome RunVirtual(const Model& model, std::size_t firstRead, Listing& start,
                          std::set<std::string>& readOnly,
                          std::optional<VirtualFileSystem::Fault> fault = {},
                          std::map<VirtualFileSystem::Call, int>* calls = nullptr,
                          Behaviour behaviour = {}) {
  VirtualFileSystem fs;
  Fill(fs, model);
  fs.movesByHandle = behaviour.movesByHandle;
  fs.renamesOnlyReplacing = !behaviour.claims;
  for (const auto& [name, item] : model)
    if (item.kind == Item::File && item.readOnly) readOnly.insert(item.content);
  start = fs.Listing();
  fs.fault = fault;
  RunOptions options;
  options.firstReadSize = firstRead;
  options.readers = behaviour.readers;
  options.lookAside = behaviour.looks;
  const DriverRun r = RunDriver(fs, options);
  if (calls != nullptr)
    for (const VirtualFileSystem::Call call : VirtualFileSystem::kCalls)
      (*calls)[call] = fs.Count(call);
  return {r.status, r.out, r.err, fs.Listing(), fs.blockedRenames};
}

// The listing with every link shown as the directory kept in memory shows it.
Listing WithoutLinkTargets(Listing listing) {
  for (auto& [name, value] : listing)
    if (value.rfind("-> ", 0) == 0) value = "<other>";
  return listing;
}

void RunReal(const Model& model, const VirtualOutcome& expected) {
  ScratchDir dir, outside;
  for (const auto& [name, item] : model) {
    switch (item.kind) {
      case Item::File: dir.Write(name, item.content, item.readOnly ? 0444 : 0644); break;
      case Item::Directory: ASSERT_EQ(mkdir((dir / name).c_str(), 0755), 0); break;
      case Item::Link:
        if (item.outside) outside.Write(item.content, "outside " + item.content);
        ASSERT_EQ(symlink((item.outside ? outside / item.content : item.content).c_str(),
                          (dir / name).c_str()),
                  0);
        break;
    }
  }
  const Listing start = dir.Listing();
  const Listing outsideBefore = outside.Listing();
  std::set<std::string> readOnly;
  for (const auto& [name, item] : model)
    if (item.kind == Item::File && item.readOnly) readOnly.insert(item.content);

  // First a preview: the lines the run is to print, and nothing changed.
  const ToolRun preview = RunTool(dir.path(), RunAs::Self, Output::Captured, 0, {"-n"});
  ASSERT_FALSE(preview.hung);
  EXPECT_EQ(dir.Listing(), start) << "a preview changed the directory";
  EXPECT_EQ(outside.Listing(), outsideBefore) << "a preview changed a file outside";
  if (ToolPlatform::Get().lineEnd == "\n") {
    EXPECT_EQ(preview.out, expected.out + std::string(testing_support::kPreviewClosing) + "\n");
    EXPECT_EQ(preview.err, expected.err);
  }
  EXPECT_EQ(preview.status, expected.status);

  const ToolRun r = RunTool(dir.path());
  ASSERT_FALSE(r.hung);
  const Listing after = dir.Listing();
  CheckRun(start, readOnly, r.out, r.err, r.status, after, ToolPlatform::Get().lineEnd);
  EXPECT_EQ(outside.Listing(), outsideBefore) << "a file outside the directory changed";
  // The directory kept in memory stands for a real one: both runs agree.
  if (ToolPlatform::Get().lineEnd == "\n") {
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.err, expected.err);
  }
  EXPECT_EQ(r.status, expected.status);
  EXPECT_EQ(WithoutLinkTargets(after), expected.after);
}

std::string Describe(const Model& model) {
  std::ostringstream s;
  for (const auto& [name, item] : model)
    s << "  " << name
      << (item.kind == Item::Directory ? " <dir>"
          : item.kind == Item::Link    ? " -> " + item.content
                                       : (item.readOnly ? " (read-only) " : " ") +
                                          item.content.substr(0, item.content.find('\n')))
      << "\n";
  return s.str();
}

// A random folder, and the first read of the runs over it.
struct RandomFolder {
  std::uint64_t number, seed;
  Model model;
  std::size_t firstRead;
};

// The random folders that VARNEL_PROPERTY_RUNS and VARNEL_PROPERTY_SEED ask
// for, one after another until one fails, each run by `body` under a trace
// that names its seed and shows it.
template <class Body>
void ForEachRandomFolder(Body&& body) {
  const std::uint64_t runs = EnvNumber("VARNEL_PROPERTY_RUNS", 200);
  const std::uint64_t seed = EnvNumber("VARNEL_PROPERTY_SEED", 20260101);
  for (std::uint64_t i = 0; i < runs && !::testing::Test::HasFailure(); ++i) {
    Generator gen(seed + i);
    RandomFolder folder{i, seed + i, gen.Directory(), 0};
    folder.firstRead = std::size_t(1) << (3 * gen.Pick(6));
    SCOPED_TRACE("VARNEL_PROPERTY_SEED=" + std::to_string(seed + i) + " VARNEL_PROPERTY_RUNS=1\n" +
                 Describe(folder.model));
    body(folder);
  }
}

TEST(NoLoss, RandomDirectoriesLoseNoFileAndEveryChangeIsPrinted) {
  ForEachRandomFolder([&](const RandomFolder& folder) {
    const Model& model = folder.model;
    const std::size_t firstRead = folder.firstRead;
    Listing start;
    std::set<std::string> readOnly;
    const VirtualOutcome v = RunVirtual(model, firstRead, start, readOnly);
    CheckRun(start, readOnly, v.out, v.err, v.status, v.after, "\n");
    // Read ahead on threads, as many as a slow file system would get in
    // every third directory, the run decides exactly as one file after
    // another; where an open file cannot be renamed (every other directory),
    // no rename meets a file that a reader holds open. In the others, looks
    // are made aside, in every second of them without renames to a free
    // name only, as on a share.
    readOnly.clear();
    const unsigned readers = folder.number % 3 == 0 ? 16 : 3;
    const bool byHandle = folder.number % 2 == 1;
    const VirtualOutcome ahead =
        RunVirtual(model, firstRead, start, readOnly, {}, nullptr,
                   {readers, byHandle, byHandle ? LookAside::Never : LookAside::Always,
                    folder.number % 4 != 0});
    EXPECT_EQ(ahead.out, v.out);
    EXPECT_EQ(ahead.err, v.err);
    EXPECT_EQ(ahead.after, v.after);
    EXPECT_EQ(ahead.blockedRenames, 0);
    if (folder.number % 6 == 0) RunReal(model, v);
  });
}


// A run kept with -k, then undone with --undo, gives the folder back name for
// name and byte for byte: over the directory kept in memory in every mode
// (readers or none, moves by handle or by name, hard links or copies), and,
// for every sixth folder, with the built tool in a real directory.
TEST(NoLoss, ARunKeptThenUndoneGivesTheFolderBack) {
  ForEachRandomFolder([&](const RandomFolder& folder) {
    VirtualFileSystem fs;
    Fill(fs, folder.model);
    fs.movesByHandle = folder.number % 2 == 1;
    VirtualKeepStore store(fs);
    store.refusesLinks = folder.number % 4 >= 2;
    const Listing start = VirtualKeepStore::Folder(fs);
    RunOptions options;
    options.firstReadSize = folder.firstRead;
    options.readers = folder.number % 3 == 0 ? 0 : 3;
    const DriverRun run = RunKeptDriver(fs, store, options);
    ASSERT_NE(run.status, -1);
    const DriverRun undo = RunUndoDriver(fs, store);
    EXPECT_EQ(undo.err, "") << run.out;
    EXPECT_EQ(undo.status, 0);
    EXPECT_EQ(VirtualKeepStore::Folder(fs), start);
    if (folder.number % 6 != 0) return;
    ScratchDir dir;
    for (const auto& [name, item] : folder.model) {
      switch (item.kind) {
        case Item::File: dir.Write(name, item.content, item.readOnly ? 0444 : 0644); break;
        case Item::Directory: ASSERT_EQ(mkdir((dir / name).c_str(), 0755), 0); break;
        // Links to no file: what they lead to is no matter here.
        case Item::Link: ASSERT_EQ(symlink(item.content.c_str(), (dir / name).c_str()), 0); break;
      }
    }
    const Listing real = dir.Listing();
    const ToolRun kept = RunTool(dir.path(), RunAs::Self, Output::Captured, 0, {"-k"});
    ASSERT_FALSE(kept.hung);
    const ToolRun undone = RunTool(dir.path(), RunAs::Self, Output::Captured, 0, {"--undo"});
    ASSERT_FALSE(undone.hung);
    EXPECT_EQ(undone.err, "");
    EXPECT_EQ(undone.status, 0);
    EXPECT_EQ(WithoutRecords(dir.Listing()), real);
  });
}

// A preview over the directory prints what the run over a copy of it prints,
// with the reasons of -v or without, and leaves the directory as it was.
TEST(NoLoss, APreviewPrintsWhatTheRunDoesAndChangesNothing) {
  ForEachRandomFolder([&](const RandomFolder& folder) {
    for (const bool verbose : {false, true}) {
      SCOPED_TRACE(verbose ? "with -v" : "without -v");
      RunOptions options;
      options.firstReadSize = folder.firstRead;
      options.verbose = verbose;
      VirtualFileSystem real, previewed;
      Fill(real, folder.model);
      Fill(previewed, folder.model);
      const Listing start = previewed.Listing();
      const DriverRun run = RunDriver(real, options);
      const DriverRun preview = RunPreview(previewed, options);
      EXPECT_EQ(preview.out, run.out + std::string(testing_support::kPreviewClosing) + "\n");
      EXPECT_EQ(preview.err, run.err);
      EXPECT_EQ(preview.status, run.status);
      EXPECT_EQ(previewed.Listing(), start) << "a preview changed the directory";
      // The preview only looks and reads.
      EXPECT_EQ(previewed.Count(VirtualFileSystem::Call::Rename), 0);
    }
  });
}

// Every call the driver makes, failed in turn: whichever fails, nothing is
// lost, the printed renames still account for the directory, and the run ends
// with a diagnostic. A failed close changes nothing and is not reported.
TEST(NoLoss, AnyOneFailedCallLosesNothingAndIsReported) {
  using Call = VirtualFileSystem::Call;
  ForEachRandomFolder([&](const RandomFolder& folder) {
    const Model& model = folder.model;
    const std::size_t firstRead = folder.firstRead;
    Listing start;
    std::set<std::string> readOnly;
    std::map<Call, int> calls;
    RunVirtual(model, firstRead, start, readOnly, {}, &calls);
    for (const Call call : VirtualFileSystem::kCalls) {
      if (call == Call::Close) continue;
      for (int nth = 1; nth <= calls[call] && !HasFailure(); ++nth) {
        SCOPED_TRACE("call " + std::to_string(int(call)) + " #" + std::to_string(nth) + " fails");
        readOnly.clear();
        const VirtualOutcome v =
            RunVirtual(model, firstRead, start, readOnly, VirtualFileSystem::Fault{call, nth, EIO});
        CheckRun(start, readOnly, v.out, v.err, v.status, v.after, "\n");
        EXPECT_EQ(v.status, 1) << "a failed call went unreported";
      }
    }
  });
}

// Another program changes the folder at random moments of the run, at the
// names the files had at the start that no file could be given (a name
// that is canonical stands where a holder is judged, and there a window of
// one call stays): it replaces a file (a new one
// renamed over it, its number given again where free), swaps two, or adds
// one. Whatever it does and whenever, with or without readers, by name or by
// handle, no file moves under a name made from another file's text, none is
// lost but where that program replaced it, and every rename is printed.
TEST(NoLoss, AFolderChangedDuringTheRunGivesNoFileAnotherFilesName) {
  using Call = VirtualFileSystem::Call;
  ForEachRandomFolder([&](const RandomFolder& folder) {
    const Model& model = folder.model;
    std::vector<std::string> originals;
    for (const auto& [name, item] : model) {
      bool canonical = false;
      for (const char* prefix : {"infd_", "infdp", "wnd2_", "wnd3_", "wnd_", "infup_", "wnu_"})
        canonical = canonical || name.starts_with(prefix);
      if (item.kind == Item::File && !canonical) originals.push_back(name);
    }
    if (originals.empty()) return;
    for (const unsigned readers : {0u, 3u}) {
      // Numbers that stay with names: a share reached through a client that
      // numbers names, where no birth time is reported either.
      for (const auto& [byHandle, looks, namesNumbered] :
           {std::tuple{false, LookAside::Never, false}, std::tuple{false, LookAside::Always, false},
            std::tuple{true, LookAside::Never, false}, std::tuple{false, LookAside::Never, true},
            std::tuple{false, LookAside::Always, true}}) {
        SCOPED_TRACE("readers " + std::to_string(readers) + (byHandle ? ", moved by handle" : "") +
                     (looks == LookAside::Always ? ", looks aside" : "") +
                     (namesNumbered ? ", numbers that stay with names" : ""));
        VirtualFileSystem fs;
        if (namesNumbered) {
          fs.numbers = VirtualFileSystem::Numbers::StayWithNames;
          fs.reportsBirth = false;
        }
        Fill(fs, model);
        fs.movesByHandle = byHandle;
        std::map<std::string, std::set<std::string>> placed;
        std::set<std::string> overwritten, readOnly;
        for (const auto& [name, item] : model) {
          if (item.kind != Item::File) continue;
          placed[item.content].insert(name);
          if (item.readOnly) readOnly.insert(item.content);
        }
        std::mt19937_64 rng(folder.seed + readers + (byHandle ? 100 : 0) +
                            (looks == LookAside::Always ? 200 : 0) + (namesNumbered ? 400 : 0));
        int added = 0;
        // Under the file system's lock: the readers' calls are serialized.
        fs.beforeCall = [&](Call, const std::string&) {
          if (rng() % 6 != 0) return;
          const std::string& name = originals[rng() % originals.size()];
          const auto it = fs.entries.find(name);
          const std::string before =
              it != fs.entries.end() && it->second.kind == fileops::EntryKind::Regular
                  ? it->second.content
                  : std::string();
          switch (rng() % 3) {
            case 0: {
              const std::string content =
                  "<!-- zmiana " + std::to_string(++added) + " -->\n" +
                  (rng() % 4 != 0 ? Declaration("3", "2009-0" + std::to_string(1 + rng() % 3))
                                  : std::string("bez naglowka\n"));
              if (fs.Replace(name, content)) {
                if (!before.empty()) overwritten.insert(before);
                placed[content].insert(name);
              }
              break;
            }
            case 1: {
              const std::string& other = originals[rng() % originals.size()];
              const auto o = fs.entries.find(other);
              if (before.empty() || other == name || o == fs.entries.end() ||
                  o->second.kind != fileops::EntryKind::Regular)
                break;
              const std::string otherContent = o->second.content;
              if (fs.Swap(name, other)) {
                placed[before].insert(other);
                placed[otherContent].insert(name);
              }
              break;
            }
            default:
              if (it == fs.entries.end()) {
                const std::string content = "<!-- nowy " + std::to_string(++added) + " -->\n" +
                                            Declaration("31", "2009-02");
                fs.AddFile(name, content);
                placed[content].insert(name);
              }
              break;
          }
        };
        RunOptions options;
        options.readers = readers;
        options.lookAside = looks;
        const DriverRun r = RunDriver(fs, options);
        fs.beforeCall = nullptr;
        // What the window of one call before a replacing rename may cost,
        // said by the run: such a holder is gone.
        std::set<std::string> gone = overwritten;
        if (r.err.find(" is gone") != std::string::npos) {
          EXPECT_FALSE(byHandle);
          for (const auto& [content, names] : placed) gone.insert(content);
        }
        // And where the file moved in the window cannot go back, its old
        // name taken again, it keeps the new name, and the run says so.
        const Listing after = fs.Listing();
        const std::string marker = " changed while it was being renamed, or ";
        const std::string since = " since: ";
        for (std::size_t at = r.err.find(marker); at != std::string::npos;
             at = r.err.find(marker, at + 1)) {
          EXPECT_FALSE(byHandle);
          const std::size_t end = r.err.find(since, at);
          const std::string to = r.err.substr(at + marker.size(), end - at - marker.size());
          if (const auto it = after.find(to); it != after.end()) placed[it->second].insert(to);
        }
        CheckChangedRun(placed, gone, readOnly, r.out, r.err, r.status, after);
      }
    }
  });
}

// Each holder belongs at the name of the next; the driver follows a chain only
// so far, and whatever it leaves, it loses nothing.
TEST(NoLoss, ChainsOfHoldersLongerThanTheDriverFollowsLoseNothing) {
  for (const int length : {199, 200, 201, 450}) {
    SCOPED_TRACE("a chain of " + std::to_string(length));
    const auto period = [](int i) { return "2009-c" + std::to_string(i); };
    Model model;
    model["a.xml"] = Item{Item::File, Declaration("3", period(0))};
    for (int i = 0; i < length; ++i)
      model["infd_" + period(i) + ".xml"] = Item{Item::File, Declaration("3", period(i + 1))};
    Listing start;
    std::set<std::string> readOnly;
    const VirtualOutcome v = RunVirtual(model, 64 << 10, start, readOnly);
    CheckRun(start, readOnly, v.out, v.err, v.status, v.after, "\n");
    if (length == 450) RunReal(model, v);
  }
}

}  // namespace
}  // namespace varnel
