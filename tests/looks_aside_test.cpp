// The threads that look at names for the driver: each answer is the look at
// its own name, a look that throws hands its exception to the driver, and
// the threads end with the object, looks still asked for included.
#include "app/looks_aside.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/virtual_file_system.h"

namespace varnel {
namespace {

using testing_support::VirtualFileSystem;
using Call = VirtualFileSystem::Call;

TEST(LooksAside, EachAnswerIsTheLookAtItsOwnName) {
  VirtualFileSystem fs;
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) {
    names.push_back("plik" + std::to_string(i) + ".xml");
    if (i % 3 != 0) fs.AddFile(names.back(), std::string(static_cast<std::size_t>(i), 'x'));
  }
  LooksAside looks(fs);
  std::vector<LooksAside::Ticket> asked;
  for (const std::string& name : names) asked.push_back(looks.Ask(name));
  // Answered out of the order asked in, each is still its own.
  for (std::size_t i = asked.size(); i-- > 0;) {
    const fileops::EntryInfo& info = looks.Answer(asked[i]);
    if (i % 3 == 0) {
      EXPECT_EQ(info.kind, fileops::EntryKind::Absent) << names[i];
    } else {
      EXPECT_EQ(info.kind, fileops::EntryKind::Regular) << names[i];
      EXPECT_EQ(info.id, fs.Inspect(names[i].c_str()).id) << names[i];
    }
  }
}

TEST(LooksAside, ALookThatThrowsThrowsOnTheDriverAndTheRestGoOn) {
  VirtualFileSystem fs;
  fs.AddFile("a.xml", "a");
  fs.AddFile("b.xml", "b");
  const std::thread::id driver = std::this_thread::get_id();
  fs.beforeCall = [&](Call call, const std::string& name) {
    if (call == Call::LookUp && name == "a.xml" && std::this_thread::get_id() != driver)
      throw std::bad_alloc();
  };
  LooksAside looks(fs);
  const LooksAside::Ticket a = looks.Ask("a.xml");
  const LooksAside::Ticket b = looks.Ask("b.xml");
  EXPECT_THROW(looks.Answer(a), std::bad_alloc);
  EXPECT_EQ(looks.Answer(b).kind, fileops::EntryKind::Regular);
  // Asked again, the same name is looked at again.
  EXPECT_THROW(looks.Answer(looks.Ask("a.xml")), std::bad_alloc);
}

// Looks asked for and never answered are still made before the threads end:
// nothing waits on them, and nothing is left running.
TEST(LooksAside, EndsWithLooksStillAskedFor) {
  VirtualFileSystem fs;
  fs.AddFile("a.xml", "a");
  {
    LooksAside looks(fs);
    for (int i = 0; i < 50; ++i) (void)looks.Ask("a.xml");
  }
  EXPECT_EQ(fs.Count(Call::LookUp), 50);
}

}  // namespace
}  // namespace varnel
