#include "app/renamer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/read_ahead.h"
#include "tests/declarations.h"
#include "tests/driver_harness.h"

namespace varnel {
namespace {

using fileops::EntryKind;
using testing_support::RunDriver;
using testing_support::Declaration;
using testing_support::DriverRun;
using testing_support::Lines;
using testing_support::VirtualFileSystem;

using Call = VirtualFileSystem::Call;

const std::string kBannerLine = std::string(lines::kBanner) + " \n";

const std::string kFeb = Declaration("3", "2009-02");
const std::string kMar = Declaration("3", "2009-03");

// c1000.xml, c1001.xml, ...: handled after a.xml and b.xml, in the order of i.
std::string NumberedName(int i) {
  std::string name = "c";
  name += std::to_string(1000 + i);
  return name += ".xml";
}

// The two declarations of most runs, under the names given.
void AddFebAndMar(VirtualFileSystem& fs, const std::string& feb, const std::string& mar) {
  fs.AddFile(feb, kFeb);
  fs.AddFile(mar, kMar);
}

// Returns once the reader threads have read all they may: no file opened or
// identified for a while (files that are to move stay open).
// Before the driver's first call, with readers: until they have read and
// closed `files` files.
void WaitForTheReaders(const VirtualFileSystem& fs, unsigned readers, int files) {
  if (readers == 0) return;
  ASSERT_TRUE(fs.WaitFor(Call::Close, files)) << "the readers did not read ahead";
}

TEST(RunRenamer, EmptyDirectoryGivesBannerAndZero) {
  VirtualFileSystem fs;
  fs.AddFile("notes.txt", kFeb);
  fs.AddEntry("folder.xml", EntryKind::Directory);
  const DriverRun r = RunDriver(fs);
  EXPECT_EQ(r.out, Lines({}, 0));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(RunRenamer, HandlesNamesInCaseFoldedOrderWhateverTheListing) {
  VirtualFileSystem fs;
  fs.AddFile("b.xml", "b" + kFeb);
  fs.AddFile("B.xml", "B" + kFeb);
  fs.AddFile("a.xml", "a" + kFeb);
  fs.listedOrder = {"b.xml", "a.xml", "B.xml"};
  const DriverRun r = RunDriver(fs);
  EXPECT_EQ(r.out, Lines({"a.xml -> infd_2009-02.xml", "B.xml -> infd_2009-02.xml",
                          "b.xml -> infd_2009-02.xml"},
                         3));
  EXPECT_EQ(fs.Listing(), (std::map<std::string, std::string>{{"infd_2009-02.xml", "b" + kFeb}}));
  EXPECT_EQ(r.status, 0);
}

TEST(RunRenamer, OrdersLongNamesByEveryByte) {
  // Listed here in handling order: past a long shared start, upper-cased
  // bytes decide, compared unsigned, then the plain bytes.
  const std::vector<std::string> order = {
      "declaration_of_20.xml",     "Declaration_of_2009_a.xml", "declaration_of_2009_a.xml",
      "DECLARATION_OF_2009_B.xml", "declaration_of_2009_b.xml", "declaration_of_2009_\xC4.xml"};
  VirtualFileSystem fs;
  for (const auto& name : order) fs.AddFile(name, name + kFeb);
  fs.listedOrder.assign(order.rbegin(), order.rend());
  const DriverRun r = RunDriver(fs);
  std::string expected = kBannerLine;
  for (const auto& name : order) expected += name + " -> infd_2009-02.xml\n";
  EXPECT_EQ(r.out, expected + "Pliki : 6\n");
}

// Two files that yield one name, whatever order they are listed in: the one
// handled first is replaced by the other.
TEST(RunRenamer, OrdersNamesAtTheEdgesOfTheLetters) {
  const struct {
    std::string first, second;
  } cases[] = {
      {"z.xml", "_.xml"},          // z is Z, before _
      {"@.xml", "a.xml"},          // a is A, after @
      {"z.xml", "`.xml"},          // ` and { are no letters
      {"a.xml", "{.xml"},
      {"Z.xml", "z.xml"},          // alike upper-cased: the plain bytes decide
      {"a.xml", "A.xml.xml"},      // a name that starts another comes first
      {"ab.xml", "AB.xml.xml"},
  };
  for (const auto& c : cases) {
    for (const bool reversed : {false, true}) {
      VirtualFileSystem fs;
      fs.AddFile(c.first, "1" + kFeb);
      fs.AddFile(c.second, "2" + kFeb);
      fs.listedOrder = {c.first, c.second};
      if (reversed) std::swap(fs.listedOrder[0], fs.listedOrder[1]);
      const DriverRun r = RunDriver(fs);
      EXPECT_EQ(r.out, Lines({c.first + " -> infd_2009-02.xml", c.second + " -> infd_2009-02.xml"}, 2))
          << c.first << " " << c.second;
      EXPECT_EQ(fs.Listing(), (std::map<std::string, std::string>{{"infd_2009-02.xml", "2" + kFeb}}));
    }
  }
}

TEST(RunRenamer, LeavesFilesThatBearTheirNameOrDoNotQualify) {
  // Read when their turn comes, or ahead of it; on a disk of this machine,
  // or where the folder's clock is another's.
  for (const bool ourClock : {true, false})
  for (const unsigned readers : {0u, 2u}) {
    VirtualFileSystem fs;
    fs.stampsByOurClock = ourClock;
    fs.AddFile("infd_2009-02.xml", kFeb);
    fs.AddFile("other.xml", Declaration("7", "2009-02"));
    fs.AddFile("utf16.xml", std::string("\xFF\xFE<\0D\0", 6) + kFeb);
    fs.AddFile("nul.xml", std::string("<D \0", 4) + kMar);
    const auto before = fs.Listing();
    // Should the driver read a file itself, it does so once the readers are
    // done, so that a second read shows.
    fs.beforeDriversFirstCall = [&fs, readers] { WaitForTheReaders(fs, readers, 4); };
    RunOptions options;
    options.readers = readers;
    const DriverRun r = RunDriver(fs, options);
    EXPECT_EQ(r.out, Lines({}, 0));
    EXPECT_EQ(fs.Listing(), before);
    // A file that stays costs one open, one read and one close, and nothing
    // else is asked of the file system. Where the clock that stamps changes
    // is another's, one look at what the open file is comes before the read,
    // so that a file that moves is known to have stood still while it was
    // read.
    const std::vector<Call> stays =
        ourClock ? std::vector<Call>{Call::Open, Call::Read, Call::Close}
                 : std::vector<Call>{Call::Open, Call::Identify, Call::Read, Call::Close};
    for (const auto& [name, content] : before)
      EXPECT_EQ(fs.CallsFor(name), stays) << name << ", readers " << readers << ourClock;
    EXPECT_EQ(fs.log.size(), 1 + stays.size() * before.size()) << readers << ourClock;
  }
}

// The text of a file ends at its first NUL byte: what comes before it
// decides, whatever follows.
TEST(RunRenamer, TheTextEndsAtTheFirstNulByte) {
  const struct {
    std::string content;
    const char* out;
  } cases[] = {
      {kFeb + std::string("\0\x01\x02 binary", 10), "a.xml -> infd_2009-02.xml"},
      {std::string("<D \0", 4) + kFeb, nullptr},
      {std::string("<D idTypu=\"3\" okres\0Sprawozdawczy=\"2009-02\" >", 46), nullptr},
  };
  for (const auto& c : cases) {
    VirtualFileSystem fs;
    fs.AddFile("a.xml", c.content);
    const DriverRun r = RunDriver(fs);
    EXPECT_EQ(r.out, c.out ? Lines({c.out}, 1) : Lines({}, 0));
    EXPECT_EQ(r.err, "");
  }
}

TEST(RunRenamer, RenamedFileIsNotMetAgainUnderItsNewName) {
  VirtualFileSystem fs;
  // At its new name wnd_wnd2.xml, the name holds WND2: met again there, the
  // declaration would move on to wnd2_wnd2.xml.
  fs.AddFile("a.xml", Declaration("9", "wnd2"));
  fs.AddFile("wnd_wnd2.xml", "junk");
  const DriverRun r = RunDriver(fs);
  EXPECT_EQ(r.out, Lines({"a.xml -> wnd_wnd2.xml"}, 1));
  EXPECT_EQ(fs.Listing(), (std::map<std::string, std::string>{{"wnd_wnd2.xml", Declaration("9", "wnd2")}}));
}

// Where the system compares names without letter case but the folder tells
// it apart, two files whose names differ only in case are two files.
TEST(RunRenamer, NamesThatDifferOnlyInLetterCaseAreEachHandled) {
  for (const bool keysIgnoreCase : {false, true}) {
    VirtualFileSystem fs;
    fs.keysIgnoreCase = keysIgnoreCase;
    AddFebAndMar(fs, "A.xml", "a.xml");
    const DriverRun r = RunDriver(fs);
    EXPECT_EQ(r.out, Lines({"A.xml -> infd_2009-02.xml", "a.xml -> infd_2009-03.xml"}, 2))
        << keysIgnoreCase;
    EXPECT_EQ(fs.Listing(), (std::map<std::string, std::string>{{"infd_2009-02.xml", kFeb},
                                                                {"infd_2009-03.xml", kMar}}));
  }
}

// Reads that wait on the file system, not on the processors (a share), get
// more readers while the driver waits for them, up to the bound; the
// outcome is the same.
TEST(RunRenamer, ReadersAreAddedWhileTheDriverWaitsOnASlowFileSystem) {
  for (const unsigned most : {1u, 4u}) {
    VirtualFileSystem fs;
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 300; ++i) {
      std::string period = "2009-";
      period += std::to_string(1000 + i);
      fs.AddFile(NumberedName(i), Declaration("3", period));
      std::string target = "infd_";
      target += period;
      expected[target += ".xml"] = Declaration("3", period);
    }
    std::mutex mutex;
    std::set<std::thread::id> readers;
    fs.beforeLock = [&](Call call, const std::string&) {
      if (call != Call::Open) return;
      // A round trip of a share: the reader sleeps, the processors idle.
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      const std::lock_guard<std::mutex> lock(mutex);
      readers.insert(std::this_thread::get_id());
    };
    RunOptions options;
    options.readers = 1;
    options.mostReaders = most;
    const DriverRun r = RunDriver(fs, options);
    EXPECT_EQ(fs.Listing(), expected) << most;
    // How many are added follows how long the driver waits; never beyond
    // the bound, and one at least where the bound allows.
    EXPECT_LE(readers.size(), most);
    EXPECT_GE(readers.size(), std::min(most, 2u));
  }
}

TEST(RunRenamer, PerCandidateCallsAreTheUnavoidableOnes) {
  for (const unsigned readers : {0u, 2u}) {
    VirtualFileSystem fs;
    for (int i = 0; i < 10; ++i) {
      const std::string n = std::to_string(i);
      fs.AddFile("f" + n + ".xml", Declaration("3", "2009-1" + n));
    }
    fs.beforeDriversFirstCall = [&fs, readers] { WaitForTheReaders(fs, readers, 10); };
    RunOptions options;
    options.readers = readers;
    RunDriver(fs, options);
    // A file that moves to a free name adds one look at its identity after
    // its read and a rename that takes only a free name, and is closed before it moves,
    // read ahead or not. Its new name is looked at once, after the rename:
    // it must lead to the file that was read.
    const std::vector<Call> moves = {Call::Open, Call::Read, Call::Identify,
                                     Call::Close, Call::RenameIfFree};
    for (int i = 0; i < 10; ++i) {
      const std::string n = std::to_string(i);
      EXPECT_EQ(fs.CallsFor("f" + n + ".xml"), moves) << n << ", readers " << readers;
      EXPECT_EQ(fs.CallsFor("infd_2009-1" + n + ".xml"), std::vector<Call>{Call::LookUp}) << n;
    }
    EXPECT_EQ(fs.log.size(), 1u + 10 * (moves.size() + 1)) << readers;
  }
}

// The calls each file costs on each path, where the file system renames to
// a free name only and where it cannot: on a share every call is a round
// trip, and none that decides nothing is made.
TEST(RunRenamer, EachPathMakesOnlyTheCallsThatDecide) {
  using Calls = std::vector<Call>;
  // A change time from before the open, asked after the read, shows that a
  // file stood still while it was read.
  const Calls read = {Call::Open, Call::Read};
  const auto with = [&](Calls more) {
    Calls calls = read;
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
  };
  const struct {
    const char* path;
    std::map<std::string, std::string> files;
    bool claims;
    std::map<std::string, Calls> calls;
  } rows[] = {
      // A text that ends before its first piece is full is read to its end.
      {"stays put", {{"infd_2009-02.xml", kFeb}, {"note.xml", "no declaration"}}, true,
       {{"infd_2009-02.xml", with({Call::Close})}, {"note.xml", with({Call::Read, Call::Close})}}},
      {"moves to a free name", {{"a.xml", kFeb}}, true,
       {{"a.xml", with({Call::Identify, Call::Close, Call::RenameIfFree})},
        {"infd_2009-02.xml", {Call::LookUp}}}},
      {"moves to a free name, no claim", {{"a.xml", kFeb}}, false,
       {{"a.xml",
         with({Call::Identify, Call::Close, Call::RenameIfFree, Call::LookUp, Call::Rename})},
        {"infd_2009-02.xml", {Call::Inspect, Call::LookUp}}}},
      {"replaces a holder", {{"a.xml", kFeb}, {"infd_2009-02.xml", "junk"}}, true,
       // The holder is looked at, read, closed, and looked at once more just
       // before it is replaced; the file's own name is looked at too, and the
       // new name after the rename.
       {{"a.xml",
         with({Call::Identify, Call::Close, Call::RenameIfFree, Call::LookUp, Call::Rename})},
        {"infd_2009-02.xml", {Call::Inspect, Call::Open, Call::Read, Call::Read, Call::Identify,
                              Call::Close, Call::Inspect, Call::LookUp}}}},
      {"moves a holder first", {{"a.xml", kFeb}, {"infd_2009-02.xml", kMar}}, true,
       // The name its holder freed is taken only while it is free.
       {{"a.xml", with({Call::Identify, Call::Close, Call::RenameIfFree, Call::RenameIfFree})},
        {"infd_2009-02.xml", {Call::Inspect, Call::Open, Call::Read,
                              Call::Identify, Call::Close,
                              Call::RenameIfFree, Call::Inspect, Call::LookUp}},
        {"infd_2009-03.xml", {Call::LookUp}}}},
  };
  // Looked at aside, the same calls are made, some on another thread and in
  // another order: the look at the old name asked for early is the one the
  // rename relies on.
  for (const LookAside looks : {LookAside::Never, LookAside::Always}) {
    for (const auto& row : rows) {
      VirtualFileSystem fs;
      fs.renamesOnlyReplacing = !row.claims;
      for (const auto& [name, text] : row.files) fs.AddFile(name, text);
      RunOptions options;
      options.lookAside = looks;
      RunDriver(fs, options);
      for (auto [name, calls] : row.calls) {
        Calls made = fs.CallsFor(name);
        if (looks == LookAside::Always) {
          std::sort(made.begin(), made.end());
          std::sort(calls.begin(), calls.end());
        }
        EXPECT_EQ(made, calls) << row.path << (looks == LookAside::Always ? ", aside: " : ": ")
                               << name;
      }
    }
  }
}

// A rename that replaces looks at the old name once more only where the file
// has gained a name since it was read: one with a name elsewhere (a copy of
// the folder made of hard links, a backup) costs no more than one without.
TEST(RunRenamer, AFileWithANameElsewhereCostsNoMoreLooks) {
  VirtualFileSystem fs;
  fs.AddFile("a.xml", kFeb);
  fs.AddLink("a.kopia", "a.xml");
  fs.AddFile("infd_2009-02.xml", "junk");
  const DriverRun r = RunDriver(fs);
  EXPECT_EQ(r.out, Lines({"a.xml -> infd_2009-02.xml"}, 1));
  EXPECT_EQ(fs.CallsFor("a.xml"),
            (std::vector<Call>{Call::Open, Call::Read, Call::Identify, Call::Close,
                               Call::RenameIfFree, Call::LookUp, Call::Rename}));
}

TEST(RunRenamer, WhereNamesCanOnlyBeReplacedEachFreeNameIsLookedAt) {
  VirtualFileSystem fs;
  fs.renamesOnlyReplacing = true;
  AddFebAndMar(fs, "a.xml", "b.xml");
  const DriverRun r = RunDriver(fs);
  EXPECT_EQ(r.out, Lines({"a.xml -> infd_2009-02.xml", "b.xml -> infd_2009-03.xml"}, 2));
  // Asked once; the file system's answer holds for the rest of the run.
  // The new name, free, is looked at before the rename and after it, and
  // the file's own name just before it: a file put there could not be put
  // back without a rename to a free name only.
  EXPECT_EQ(fs.CallsFor("a.xml"),
            (std::vector<Call>{Call::Open, Call::Read, Call::Identify,
                               Call::Close, Call::RenameIfFree, Call::LookUp, Call::Rename}));
  EXPECT_EQ(fs.CallsFor("b.xml"),
            (std::vector<Call>{Call::Open, Call::Read, Call::Identify,
                               Call::Close, Call::LookUp, Call::Rename}));
  EXPECT_EQ(fs.CallsFor("infd_2009-03.xml"), (std::vector<Call>{Call::Inspect, Call::LookUp}));
}

// A second name of one file is an entry of its own: it is handled as any
// other, and the file it names is never lost.
TEST(RunRenamer, HardLinksAreEntriesOfTheirOwn) {
  {
    VirtualFileSystem fs;
    fs.AddFile("a.xml", kFeb);
    fs.AddLink("b.xml", "a.xml");
    const DriverRun r = RunDriver(fs);
    // The new name is the very file b.xml names.
    EXPECT_EQ(r.out, Lines({"a.xml -> infd_2009-02.xml", "infd_2009-02.xml istnieje !!!"}, 1));
    EXPECT_EQ(fs.Listing(), (std::map<std::string, std::string>{{"b.xml", kFeb}, {"infd_2009-02.xml", kFeb}}));
  }
  {
    VirtualFileSystem fs;
    const std::string wnd = Declaration("8", "2009-03");
    fs.AddFile("a.xml", wnd);
    fs.AddLink("b_wnd2.xml", "a.xml");
    const DriverRun r = RunDriver(fs);
    EXPECT_EQ(r.out, Lines({"a.xml -> wnd_2009-03.xml", "b_wnd2.xml -> wnd2_2009-03.xml"}, 2));
    EXPECT_EQ(fs.Listing(), (std::map<std::string, std::string>{{"wnd2_2009-03.xml", wnd}, {"wnd_2009-03.xml", wnd}}));
  }
}

TEST(RunRenamer, AFileNamedOnlyByItsExtensionIsACandidate) {
  VirtualFileSystem fs;
  fs.AddFile(".xml", kFeb);
  fs.AddFile(".XML", kMar);
  fs.AddFile("xml", kMar);
  const DriverRun r = RunDriver(fs);
  EXPECT_EQ(r.out, Lines({".XML -> infd_2009-03.xml", ".xml -> infd_2009-02.xml"}, 2));
}

TEST(RunRenamer, AChainOfHoldersIsFollowedOnlySoFar) {
  // Each holder belongs at the name of the next; the chain is longer than the
  // driver follows, so a.xml's turn moves nothing and the holders that were
  // reached keep their names.
  VirtualFileSystem fs;
  const auto period = [](int i) { return "2009-c" + std::to_string(1000 + i); };
  fs.AddFile("a.xml", Declaration("3", period(0)));
  for (int i = 0; i < 250; ++i)
    fs.AddFile("infd_" + period(i) + ".xml", Declaration("3", period(i + 1)));
  const DriverRun r = RunDriver(fs);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fs.Listing().count("a.xml"), 1u);
  EXPECT_EQ(r.out.rfind(kBannerLine + "infd_" + period(199) + ".xml istnieje !!!\n", 0), 0u);
}

// What becomes of the file that bears the name a.xml's declaration wants.
struct HolderCase {
  const char* what;
  std::function<void(VirtualFileSystem&)> holder;  // puts something at infd_2009-02.xml
  std::string out;
  std::map<std::string, std::string> after;
  int status = 0;
  std::string err = {};
  // How often infd_2009-02.xml was looked at, opened, ...; kinds left out are
  // not compared.
  std::map<Call, int> holderCalls = {};
};

void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.what; }

class HolderTest : public testing::TestWithParam<HolderCase> {};

TEST_P(HolderTest, DecidesWhatHappensToTheHolder) {
  const HolderCase& c = GetParam();
  VirtualFileSystem fs;
  fs.AddFile("a.xml", kFeb);
  c.holder(fs);
  const DriverRun r = RunDriver(fs);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(fs.Listing(), c.after);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  const std::vector<Call> calls = fs.CallsFor("infd_2009-02.xml");
  for (const auto& [call, times] : c.holderCalls)
    EXPECT_EQ(std::count(calls.begin(), calls.end(), call), times) << "call " << int(call);
}

// A preview prints what the run prints, and the folder stays as it was.
TEST_P(HolderTest, APreviewPrintsTheSameAndChangesNothing) {
  const HolderCase& c = GetParam();
  VirtualFileSystem fs;
  fs.AddFile("a.xml", kFeb);
  c.holder(fs);
  const auto before = fs.Listing();
  const DriverRun r = testing_support::RunPreview(fs);
  EXPECT_EQ(r.out, c.out + std::string(testing_support::kPreviewClosing) + "\n");
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  // Where the case changes the folder under the run, only the run must not.
  if (!fs.beforeOpen) {
    EXPECT_EQ(fs.Listing(), before);
  }
}

const std::string kOld = "an earlier export of the same\n" + kFeb;

INSTANTIATE_TEST_SUITE_P(
    Cases, HolderTest,
    testing::Values(
        HolderCase{"a second export of the same declaration is replaced",
                   [](auto& fs) { fs.AddFile("infd_2009-02.xml", kOld); },
                   Lines({"a.xml -> infd_2009-02.xml"}, 1), {{"infd_2009-02.xml", kFeb}}},
        HolderCase{"a holder that yields no name is replaced",
                   [](auto& fs) { fs.AddFile("infd_2009-02.xml", "junk"); },
                   Lines({"a.xml -> infd_2009-02.xml"}, 1), {{"infd_2009-02.xml", kFeb}}},
        HolderCase{"a holder that belongs elsewhere moves first",
                   [](auto& fs) { fs.AddFile("infd_2009-02.xml", kMar); },
                   Lines({"infd_2009-02.xml -> infd_2009-03.xml", "a.xml -> infd_2009-02.xml"}, 2),
                   {{"infd_2009-02.xml", kFeb}, {"infd_2009-03.xml", kMar}}},
        HolderCase{"a read-only holder stays",
                   [](auto& fs) { fs.AddFile("infd_2009-02.xml", kOld, true); },
                   Lines({"infd_2009-02.xml istnieje !!!"}, 0),
                   {{"a.xml", kFeb}, {"infd_2009-02.xml", kOld}}},
        HolderCase{"an unreadable holder stays",
                   [](auto& fs) {
                     fs.AddFile("infd_2009-02.xml", kOld);
                     fs.entries["infd_2009-02.xml"].openError = EACCES;
                   },
                   // Whether it may go is not known: a diagnostic, no collision line.
                   Lines({}, 0), {{"a.xml", kFeb}, {"infd_2009-02.xml", kOld}}, 1,
                   "varnel: cannot rename a.xml -> infd_2009-02.xml: cannot read "
                   "infd_2009-02.xml: " + std::string(std::strerror(EACCES)) + "\n" +
                   "varnel: cannot read infd_2009-02.xml: " + std::strerror(EACCES) + "\n"},
        HolderCase{"a holder whose own name is held by a file that stays",
                   [](auto& fs) {
                     fs.AddFile("infd_2009-02.xml", kMar);
                     fs.AddFile("infd_2009-03.xml", "kept", true);
                   },
                   Lines({"infd_2009-03.xml istnieje !!!", "infd_2009-02.xml istnieje !!!"}, 0),
                   {{"a.xml", kFeb}, {"infd_2009-02.xml", kMar}, {"infd_2009-03.xml", "kept"}},
                   0, "",
                   // A holder that was to move and stayed is not read again.
                   {{Call::Open, 1}}},
        HolderCase{"a chain of holders moves from its far end",
                   [](auto& fs) {
                     fs.AddFile("infd_2009-02.xml", kMar);
                     fs.AddFile("infd_2009-03.xml", Declaration("3", "2009-04"));
                   },
                   Lines({"infd_2009-03.xml -> infd_2009-04.xml",
                          "infd_2009-02.xml -> infd_2009-03.xml", "a.xml -> infd_2009-02.xml"},
                         3),
                   {{"infd_2009-02.xml", kFeb},
                    {"infd_2009-03.xml", kMar},
                    {"infd_2009-04.xml", Declaration("3", "2009-04")}}},
        HolderCase{"a hard link to the file itself",
                   [](auto& fs) { fs.AddLink("infd_2009-02.xml", "a.xml"); },
                   Lines({"infd_2009-02.xml istnieje !!!"}, 0),
                   {{"a.xml", kFeb}, {"infd_2009-02.xml", kFeb}}},
        // What is no file was never judged: the name is taken only while free.
        HolderCase{"a link or pipe holding the name keeps it",
                   [](auto& fs) { fs.AddEntry("infd_2009-02.xml", EntryKind::NotRegular); },
                   Lines({"infd_2009-02.xml istnieje !!!"}, 0),
                   {{"a.xml", kFeb}, {"infd_2009-02.xml", "<other>"}}},
        // The holder is looked at, then read: between the two it may change.
        HolderCase{"a holder that vanishes before it is read leaves the name free",
                   [](auto& fs) {
                     fs.AddFile("infd_2009-02.xml", kMar);
                     fs.beforeOpen = [&fs, once = true](const std::string& name) mutable {
                       if (name == "infd_2009-02.xml" && std::exchange(once, false))
                         fs.entries.erase(name);
                     };
                   },
                   Lines({"a.xml -> infd_2009-02.xml"}, 1), {{"infd_2009-02.xml", kFeb}}},
        HolderCase{"a holder that becomes a pipe before it is read keeps the name",
                   [](auto& fs) {
                     fs.AddFile("infd_2009-02.xml", kMar);
                     fs.beforeOpen = [&fs, once = true](const std::string& name) mutable {
                       if (name == "infd_2009-02.xml" && std::exchange(once, false))
                         fs.AddEntry(name, EntryKind::NotRegular);
                     };
                   },
                   Lines({"infd_2009-02.xml istnieje !!!"}, 0),
                   {{"a.xml", kFeb}, {"infd_2009-02.xml", "<other>"}}},
        HolderCase{"a holder replaced before it is read by one that belongs elsewhere",
                   [](auto& fs) {
                     fs.AddFile("infd_2009-02.xml", kOld);
                     fs.beforeOpen = [&fs, once = true](const std::string& name) mutable {
                       if (name == "infd_2009-02.xml" && std::exchange(once, false))
                         fs.AddFile(name, kMar);
                     };
                   },
                   Lines({"infd_2009-02.xml -> infd_2009-03.xml", "a.xml -> infd_2009-02.xml"}, 2),
                   {{"infd_2009-02.xml", kFeb}, {"infd_2009-03.xml", kMar}}},
        HolderCase{"a holder replaced before it is read by a read-only file keeps the name",
                   [](auto& fs) {
                     fs.AddFile("infd_2009-02.xml", "junk");
                     fs.beforeOpen = [&fs, once = true](const std::string& name) mutable {
                       if (name == "infd_2009-02.xml" && std::exchange(once, false))
                         fs.AddFile(name, kOld, true);
                     };
                   },
                   Lines({"infd_2009-02.xml istnieje !!!"}, 0),
                   {{"a.xml", kFeb}, {"infd_2009-02.xml", kOld}}},
        // The holder changed between the look and the read every time: after
        // so many looks the name is taken to be held.
        HolderCase{"a holder replaced before every read keeps the name",
                   [](auto& fs) {
                     fs.AddFile("infd_2009-02.xml", "junk");
                     fs.beforeOpen = [&fs](const std::string& name) {
                       if (name == "infd_2009-02.xml") fs.AddFile(name, "junk");
                     };
                   },
                   Lines({"infd_2009-02.xml istnieje !!!"}, 0),
                   {{"a.xml", kFeb}, {"infd_2009-02.xml", "junk"}}, 0, "",
                   // Opened once more for its own turn.
                   {{Call::Inspect, 4}, {Call::Open, 5}}},
        HolderCase{"a directory at the new name refuses the rename",
                   [](auto& fs) { fs.AddEntry("infd_2009-02.xml", EntryKind::Directory); },
                   Lines({}, 0), {{"a.xml", kFeb}, {"infd_2009-02.xml", "<dir>"}}, 1,
                   "varnel: cannot rename a.xml -> infd_2009-02.xml: " +
                       std::string(std::strerror(EISDIR)) + "\n"}));

// A call that fails is never taken for a go-ahead, nor for nothing: the file
// stays where it is, and the failure is reported with the system's reason.
// a.xml wants the name of a declaration that belongs elsewhere.
TEST(RunRenamer, AFailedCallLeavesTheFileWithItsReason) {
  const std::string eio = std::strerror(EIO);
  const std::string infup = "infup_2009-02_80010112345.xml";
  const std::string holderMoves = "infd_2009-02.xml -> " + infup;
  const struct {
    Call call;
    int nth;
    std::string out, err;
    bool ourClock = true;
  } cases[] = {
      // What stands at the new name is not known: it is left alone, and has
      // its own turn.
      {Call::Inspect, 1, Lines({holderMoves}, 1),
       "varnel: cannot rename a.xml -> infd_2009-02.xml: " + eio + "\n"},
      {Call::Open, 1, Lines({holderMoves}, 1), "varnel: cannot read a.xml: " + eio + "\n"},
      {Call::Read, 1, Lines({holderMoves}, 1), "varnel: cannot read a.xml: " + eio + "\n"},
      {Call::Identify, 1, Lines({holderMoves}, 1), "varnel: cannot read a.xml: " + eio + "\n"},
      {Call::Read, 2, Lines({holderMoves}, 1),
       "varnel: cannot rename a.xml -> infd_2009-02.xml: cannot read infd_2009-02.xml: " + eio +
           "\n"},
      {Call::Identify, 2, Lines({holderMoves}, 1),
       "varnel: cannot rename a.xml -> infd_2009-02.xml: cannot read infd_2009-02.xml: " + eio +
           "\n"},
      // Where the clock that stamps changes is another's, each file is also
      // identified before its read.
      {Call::Identify, 1, Lines({holderMoves}, 1), "varnel: cannot read a.xml: " + eio + "\n",
       false},
      {Call::Identify, 2, Lines({holderMoves}, 1), "varnel: cannot read a.xml: " + eio + "\n",
       false},
      {Call::Identify, 3, Lines({holderMoves}, 1),
       "varnel: cannot rename a.xml -> infd_2009-02.xml: cannot read infd_2009-02.xml: " + eio +
           "\n",
       false},
      {Call::Identify, 4, Lines({holderMoves}, 1),
       "varnel: cannot rename a.xml -> infd_2009-02.xml: cannot read infd_2009-02.xml: " + eio +
           "\n",
       false},
      // a.xml's claim of the name fails: the name is held, and its holder
      // moves on its own turn.
      {Call::RenameIfFree, 1, Lines({"infd_2009-02.xml istnieje !!!", holderMoves}, 1),
       "varnel: cannot rename a.xml -> infd_2009-02.xml: " + eio + "\n"},
      // The holder cannot move: it stays, and keeps the name.
      {Call::RenameIfFree, 2, Lines({"infd_2009-02.xml istnieje !!!"}, 0),
       "varnel: cannot rename infd_2009-02.xml -> " + infup + ": " + eio + "\n"},
      // a.xml's rename to the name its holder freed, taken only while free.
      {Call::RenameIfFree, 3, Lines({holderMoves}, 1),
       "varnel: cannot rename a.xml -> infd_2009-02.xml: " + eio + "\n"},
      {Call::List, 1, Lines({holderMoves, "a.xml -> infd_2009-02.xml"}, 2),
       "varnel: cannot list the working directory: " + eio + "\n"},
  };
  for (const auto& c : cases) {
    VirtualFileSystem fs;
    fs.AddFile("a.xml", kFeb);
    fs.AddFile("infd_2009-02.xml", Declaration("30", "2009-02", "80010112345"));
    fs.fault = {c.call, c.nth, EIO};
    fs.stampsByOurClock = c.ourClock;
    const DriverRun r = RunDriver(fs);
    const std::string what = "call " + std::to_string(int(c.call)) + " #" + std::to_string(c.nth) +
                             (c.ourClock ? "" : ", another's clock");
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(r.status, 1) << what;
    std::multiset<std::string> kept;
    for (const auto& [name, content] : fs.Listing()) kept.insert(content);
    EXPECT_EQ(kept, (std::multiset<std::string>{kFeb, Declaration("30", "2009-02", "80010112345")}))
        << what;
  }
}

// Where an open file cannot be renamed, the driver keeps the readers off the
// two names of a rename while it makes it, and off those only: a reader that
// meets another name meanwhile reads on. The one reader is held at c1139.xml
// until the driver, at a.xml's claim, holds a.xml and infd_2009-02.xml; the
// driver then waits for the reader to open d.xml, the name after c1139.xml.
TEST(RunRenamer, WhileTheDriverHoldsTwoNamesAReaderReadsOthers) {
  VirtualFileSystem fs;
  fs.movesByHandle = true;
  fs.AddFile("a.xml", kFeb);
  // Past the readings the driver waits for before its first turn: half the
  // names the readers may read ahead.
  for (int i = 0; i < 140; ++i) fs.AddFile(NumberedName(i), "no header");
  fs.AddFile("d.xml", "no header");
  fs.AddFile("infd_2009-02.xml", "junk");
  std::mutex mutex;
  std::condition_variable changed;
  bool holds = false, readOn = false;
  // Only a hang ends a wait this long.
  constexpr auto kHang = std::chrono::seconds(10);
  fs.beforeLock = [&](Call call, const std::string& name) {
    std::unique_lock<std::mutex> lock(mutex);
    if (call == Call::RenameIfFree && name == "a.xml") {
      holds = true;
      changed.notify_all();
      EXPECT_TRUE(changed.wait_for(lock, kHang, [&] { return readOn; }))
          << "the reader was kept from d.xml while the driver held other names";
    } else if (call == Call::Open && name == NumberedName(139)) {
      EXPECT_TRUE(changed.wait_for(lock, kHang, [&] { return holds; }));
    } else if (call == Call::Open && name == "d.xml") {
      readOn = true;
      changed.notify_all();
    }
  };
  RunOptions options;
  options.readers = 1;
  const DriverRun r = RunDriver(fs, options);
  EXPECT_EQ(r.out, Lines({"a.xml -> infd_2009-02.xml"}, 1));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(fs.blockedRenames, 0);
  EXPECT_EQ(fs.Listing().at("infd_2009-02.xml"), kFeb);
}

// Read ahead of its turn, a file replaced behind the tool's back by its turn
// is read again: it never moves under a name made from another file's text.
TEST(RunRenamer, AFileReplacedAfterBeingReadAheadIsReadAgain) {
  for (const unsigned readers : {1u, 2u}) {
    VirtualFileSystem fs;
    fs.AddFile("a.xml", kFeb);
    fs.AddFile("b.xml", Declaration("31", "2009-04"));
    fs.beforeCall = [&fs, once = true](Call call, const std::string& name) mutable {
      if (call == Call::RenameIfFree && name == "a.xml" && std::exchange(once, false))
        fs.AddFile("a.xml", kMar);
    };
    RunOptions options;
    options.readers = readers;
    const DriverRun r = RunDriver(fs, options);
    EXPECT_EQ(r.out, Lines({"a.xml -> infd_2009-03.xml", "b.xml -> wnu_2009-04.xml"}, 2)) << readers;
    EXPECT_EQ(fs.Listing().at("infd_2009-03.xml"), kMar) << readers;
  }
}

// The look after a rename fails: the rename stands and is counted, the failure
// is reported, and what bears the new name, never judged, is not replaced by
// a later file of that name.
TEST(RunRenamer, AFailedLookAfterARenameIsReportedAndTheNameKept) {
  for (const unsigned readers : {0u, 2u}) {
    VirtualFileSystem fs;
    fs.AddFile("a.xml", kFeb);
    fs.AddFile("b.xml", kFeb + "<!-- b -->");
    fs.fault = {Call::LookUp, 1, EIO};
    RunOptions options;
    options.readers = readers;
    const DriverRun r = RunDriver(fs, options);
    EXPECT_EQ(r.out, Lines({"a.xml -> infd_2009-02.xml", "infd_2009-02.xml istnieje !!!"}, 1))
        << readers;
    EXPECT_EQ(r.err, "varnel: cannot tell whether a.xml -> infd_2009-02.xml moved the file that "
                     "was read: " +
                         std::string(std::strerror(EIO)) + "\n")
        << readers;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fs.Listing(), (std::map<std::string, std::string>{
                                {"b.xml", kFeb + "<!-- b -->"}, {"infd_2009-02.xml", kFeb}}));
  }
}

TEST(RunRenamer, StandardOutputComesBeforeEachDiagnostic) {
  VirtualFileSystem fs;
  fs.AddFile("a.xml", kFeb);
  fs.AddFile("b.xml", kMar);
  fs.entries["b.xml"].openError = EACCES;
  const DriverRun r = RunDriver(fs);
  EXPECT_EQ(r.both, kBannerLine + "a.xml -> infd_2009-02.xml\nvarnel: cannot read b.xml: " +
                        std::strerror(EACCES) + "\nPliki : 1\n");
}

TEST(RunRenamer, SwappedNamesStayAsTheyAre) {
  VirtualFileSystem fs;
  fs.AddFile("infd_2009-02.xml", kMar);
  fs.AddFile("infd_2009-03.xml", kFeb);
  const auto before = fs.Listing();
  const DriverRun r = RunDriver(fs);
  EXPECT_EQ(r.out, Lines({"infd_2009-02.xml istnieje !!!", "infd_2009-03.xml istnieje !!!"}, 0));
  EXPECT_EQ(fs.Listing(), before);
  EXPECT_EQ(r.status, 0);
}

// One fault met by the run: what it prints, its status, and the folder it
// leaves.
struct FaultCase {
  const char* what;
  std::function<void(VirtualFileSystem&)> setUp;  // the files, and the fault
  std::string out, err;
  int status;
  std::map<std::string, std::string> after;
  int failOutputWith = 0;  // standard output fails with this
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.what; }

class FaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, IsReportedAndTheRunGoesOnAsFarAsItCan) {
  const FaultCase& c = GetParam();
  VirtualFileSystem fs;
  c.setUp(fs);
  const DriverRun r = RunDriver(fs, {}, c.failOutputWith);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(fs.Listing(), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultTest,
    testing::Values(
        FaultCase{"an unreadable file is left with a diagnostic and the run goes on",
                  [](auto& fs) {
                    fs.AddFile("a.xml", kFeb);
                    fs.entries["a.xml"].openError = EACCES;
                    fs.AddFile("b.xml", kMar);
                  },
                  Lines({"b.xml -> infd_2009-03.xml"}, 1),
                  "varnel: cannot read a.xml: " + std::string(std::strerror(EACCES)) + "\n", 1,
                  {{"a.xml", kFeb}, {"infd_2009-03.xml", kMar}}},
        FaultCase{"a refused rename is reported with its reason and not counted",
                  [](auto& fs) {
                    fs.AddFile("a.xml", kFeb);
                    fs.AddFile("b.xml", kMar);
                    fs.AddFile("infd_2009-03.xml", "junk");
                    fs.renameErrors = {{"a.xml", EACCES}, {"b.xml", EBUSY}};
                  },
                  Lines({"infd_2009-03.xml istnieje !!!"}, 0),
                  "varnel: cannot rename a.xml -> infd_2009-02.xml: " +
                      std::string(std::strerror(EACCES)) + "\n" +
                      "varnel: cannot rename b.xml -> infd_2009-03.xml: " +
                      std::string(std::strerror(EBUSY)) + "\n",
                  1, {{"a.xml", kFeb}, {"b.xml", kMar}, {"infd_2009-03.xml", "junk"}}},
        FaultCase{"an entry that vanishes or becomes a pipe after the listing is passed over",
                  [](auto& fs) {
                    fs.AddFile("a.xml", kFeb);
                    fs.AddFile("b.xml", kMar);
                    fs.AddFile("c.xml", Declaration("3", "2009-04"));
                    fs.beforeOpen = [&fs](const std::string& name) {
                      if (name == "a.xml") fs.entries.erase("a.xml");
                      if (name == "b.xml") fs.AddEntry("b.xml", EntryKind::NotRegular);
                    };
                  },
                  Lines({"c.xml -> infd_2009-04.xml"}, 1), "", 0,
                  {{"b.xml", "<other>"}, {"infd_2009-04.xml", Declaration("3", "2009-04")}}},
        FaultCase{"lost standard output is reported and the renames still happen",
                  [](auto& fs) { fs.AddFile("a.xml", kFeb); }, "",
                  "varnel: cannot write standard output: " +
                      std::string(std::strerror(ENOSPC)) + "\n",
                  1, {{"infd_2009-02.xml", kFeb}}, ENOSPC},
        FaultCase{"no memory ends the run with status 3",
                  [](auto& fs) {
                    fs.AddFile("a.xml", kFeb);
                    fs.AddFile("b.xml", kMar);
                    fs.beforeOpen = [](const std::string& name) {
                      if (name == "b.xml") throw std::bad_alloc();
                    };
                  },
                  kBannerLine + "a.xml -> infd_2009-02.xml\n", "\nAbnormal program termination\n",
                  3, {{"b.xml", kMar}, {"infd_2009-02.xml", kFeb}}}));

TEST(RunRenamer, NameThatTheHomePlatformRefusesIsNotTried) {
  VirtualFileSystem fs;
  // A period that is the last attribute of its tag runs on to the next blank.
  fs.AddFile("a.xml", "<D idTypu=\"3\" okresSprawozdawczy=\"2009-02\">\n<P x=\"1\" >");
  const DriverRun r = RunDriver(fs);
  EXPECT_EQ(r.out, Lines({}, 0));
  EXPECT_EQ(r.err,
            "varnel: cannot rename a.xml -> infd_2009-02\">?<.xml: the new name holds a "
            "character that file names may not hold\n");
  EXPECT_EQ(fs.Count(Call::Rename), 0);
  EXPECT_EQ(r.status, 1);
}

// A pipe opens without waiting, and a read takes nothing from it; a device
// may read like a declaration, and only the open file tells it apart. Either,
// put at a listed name by its turn, stays where it is, without a word.
TEST(RunRenamer, WhatOpensButIsNoFileIsNeverMoved) {
  for (const bool device : {false, true}) {
    VirtualFileSystem fs;
    fs.AddFile("a.xml", kFeb);
    fs.AddFile("b.xml", Declaration("3", "2009-04"));
    fs.beforeOpen = [&fs, device, once = true](const std::string& name) mutable {
      if (name != "a.xml" || !std::exchange(once, false)) return;
      if (device) fs.AddDevice(name, kMar);
      else fs.AddPipe(name);
    };
    const DriverRun r = RunDriver(fs);
    EXPECT_EQ(r.out, Lines({"b.xml -> infd_2009-04.xml"}, 1)) << device;
    EXPECT_EQ(r.err, "") << device;
    EXPECT_EQ(r.status, 0) << device;
    EXPECT_EQ(fs.Listing(), (std::map<std::string, std::string>{
                                {"a.xml", "<other>"}, {"infd_2009-04.xml", Declaration("3", "2009-04")}}))
        << device;
  }
}

TEST(RunRenamer, NamesAreShownWithoutControlBytes) {
  VirtualFileSystem fs;
  fs.AddFile("a\n\x1b[2J\x7f.xml", kFeb);
  const DriverRun r = RunDriver(fs);
  EXPECT_EQ(r.out, Lines({"a??[2J?.xml -> infd_2009-02.xml"}, 1));
}

// Memory runs out while the readers wait for room to read further ahead: the
// run still ends, with status 3, and the readers with it.
TEST(RunRenamer, NoMemoryWhileTheReadersWaitEndsTheRun) {
  VirtualFileSystem fs;
  for (int i = 0; i < 500; ++i) fs.AddFile(NumberedName(i), Declaration("31", std::to_string(i)));
  const auto before = fs.Listing();
  // Once the readers have filled what they may read ahead, and wait.
  fs.beforeDriversFirstCall = [&fs] {
    WaitForTheReaders(fs, 2, static_cast<int>(ReadAhead::kAhead));
    throw std::bad_alloc();
  };
  RunOptions options;
  options.readers = 2;
  const DriverRun r = RunDriver(fs, options);
  EXPECT_EQ(r.out, kBannerLine);
  EXPECT_EQ(r.err, "\nAbnormal program termination\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(fs.Listing(), before);
  // The driver had taken the first reading: one more may have been read.
  EXPECT_LE(fs.Count(Call::Close), static_cast<int>(ReadAhead::kAhead) + 1)
      << "the readers read ahead without bound";
}

// Out of memory on a reader or on a thread that looks, while the look after
// the last rename is out: that rename was made, and its line is printed
// before the run ends with status 3.
TEST(RunRenamer, NoMemoryOnAThreadPrintsTheLinesOfEveryRenameMade) {
  const std::thread::id driver = std::this_thread::get_id();
  const struct {
    const char* where;
    unsigned readers;
    Call call;
    const char* name;
  } rows[] = {
      {"a reader, while a look is made aside", 2, Call::Open, "b.xml"},
      {"a thread that looks", 0, Call::LookUp, "infd_2009-02.xml"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.where);
    VirtualFileSystem fs;
    fs.AddFile("a.xml", kFeb);
    fs.AddFile("b.xml", kMar);
    for (int i = 0; i < 200; ++i) fs.AddFile(NumberedName(i), Declaration("31", std::to_string(i)));
    fs.beforeCall = [&](Call call, const std::string& name) {
      if (call == row.call && name == row.name && std::this_thread::get_id() != driver)
        throw std::bad_alloc();
    };
    RunOptions options;
    options.readers = row.readers;
    options.lookAside = LookAside::Always;
    const DriverRun r = RunDriver(fs, options);
    EXPECT_EQ(r.out, kBannerLine + "a.xml -> infd_2009-02.xml\n");
    EXPECT_EQ(r.err, "\nAbnormal program termination\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(fs.Listing().count("infd_2009-02.xml"), 1u);
  }
}

// Out of memory on a reader thread, the run ends at that file's turn: what
// comes before it is done, nothing after it.
TEST(RunRenamer, NoMemoryOnAReaderEndsTheRunAtThatFilesTurn) {
  VirtualFileSystem fs;
  fs.AddFile("a.xml", kFeb);
  fs.AddFile("b.xml", kMar);
  std::map<std::string, std::string> untouched = {{"b.xml", kMar}};
  for (int i = 0; i < 200; ++i) {
    fs.AddFile(NumberedName(i), Declaration("31", std::to_string(i)));
    untouched[NumberedName(i)] = Declaration("31", std::to_string(i));
  }
  fs.beforeOpen = [](const std::string& name) {
    if (name == "b.xml") throw std::bad_alloc();
  };
  RunOptions options;
  options.readers = 2;
  const DriverRun r = RunDriver(fs, options);
  EXPECT_EQ(r.out, kBannerLine + "a.xml -> infd_2009-02.xml\n");
  EXPECT_EQ(r.err, "\nAbnormal program termination\n");
  EXPECT_EQ(r.status, 3);
  untouched["infd_2009-02.xml"] = kFeb;
  EXPECT_EQ(fs.Listing(), untouched);
}

}  // namespace
}  // namespace varnel
