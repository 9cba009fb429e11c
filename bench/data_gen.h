#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnel::bench {

// One file of a generated folder.
struct Entry {
  std::string name;    // as it lies in the unrenamed folder
  std::string target;  // its canonical name; empty when it stays as it is
  std::string header;  // the opening of its text, up to the body
};

struct FolderPlan {
  std::size_t count = 0;
  double notQualifying = 0.0;  // share of files the tool leaves alone
  double duplicates = 0.0;     // share of second exports of a declaration
  std::uint64_t seed = 1;
};

// The files of a folder: every declaration kind, made-up periods and unique
// made-up PESELs. Without duplicates every qualifying file has a target of its
// own, so every one is renamed.
std::vector<Entry> PlanFolder(const FolderPlan& plan);

// Writes the planned files into `dir` (which exists), each about `fileBytes`
// long: the header, then body rows, then the closing tag.
void WriteFolder(const std::string& dir, const std::vector<Entry>& entries,
                 std::size_t fileBytes, std::uint64_t seed);

// Names the folder holds once every qualifying file bears its target, sorted.
std::vector<std::string> ExpectedAfterRun(const std::vector<Entry>& entries);

// "old<TAB>new<LF>" lines sorted by old name, for the floor program.
std::string RenameTable(const std::vector<Entry>& entries);

}  // namespace varnel::bench
