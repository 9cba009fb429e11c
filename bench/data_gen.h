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
  std::string footer;  // what closes the text after the body
};

enum class Mix {
  // Declarations of every kind, each with a canonical name of its own, so
  // that every file is renamed: per-person forms with PESEL and version, and
  // per-period forms that carry neither.
  Renamed,
  // What a payer's folder holds: mostly such declarations, and also XML files
  // that are no declarations, forms that do not qualify, files that are no
  // candidates by their name, a few declarations named already and a few
  // second exports of one declaration.
  Real,
};

struct FolderPlan {
  std::size_t count = 0;
  Mix mix = Mix::Renamed;
  std::uint64_t seed = 1;
};

// The files of a folder: made-up periods and unique made-up PESELs.
std::vector<Entry> PlanFolder(const FolderPlan& plan);

// `count` XML files that hold none of the header markers: data exports,
// lists, logs. The tool must look through each to the end to know it.
std::vector<Entry> PlanPlainXml(std::size_t count, std::uint64_t seed);

// Writes the planned files into `dir` (which exists): the header, body rows
// (no markers, no NUL), the footer. Each file is `fileBytes` long, or, when
// `sizesVary`, within an eighth of that either way.
void WriteFolder(const std::string& dir, const std::vector<Entry>& entries, std::uint64_t fileBytes,
                 bool sizesVary, std::uint64_t seed);

// Names the folder holds once every qualifying file bears its target, sorted.
std::vector<std::string> ExpectedAfterRun(const std::vector<Entry>& entries);

// "old<TAB>new<LF>" lines sorted by old name, for the floor program.
std::string RenameTable(const std::vector<Entry>& entries);

}  // namespace varnel::bench
