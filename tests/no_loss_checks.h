#pragma once

#include <map>
#include <set>
#include <string>

namespace varnel::testing_support {

// A directory as names to contents; "<dir>", "<fifo>", "<other>" and
// "-> target" for what is no file (see ScratchDir::Listing).
using Listing = std::map<std::string, std::string>;

bool IsFileContent(const std::string& value);

// The listing without the records of runs kept (-k), which the tool makes in
// the folder it works in.
Listing WithoutRecords(Listing listing);

// Checks one whole run over a directory that held `start` and holds `after`
// now: the status agrees with standard error, the printed renames replayed on
// `start` give `after`, `Pliki : N` counts them, and a file is lost only by a
// rename line putting another file at its name, when it is no read-only file
// (`readOnly` holds their contents) and no declaration that belongs elsewhere.
void CheckRun(const Listing& start, const std::set<std::string>& readOnly, const std::string& out,
              const std::string& err, int status, const Listing& after,
              const std::string& lineEnd);

// Checks a run that was cut short, whose console says nothing sure: every file
// of `start` is still in `after`, under whatever name, or it may have given way
// to a rename (no read-only file, and the file now at the name it stood at or
// belongs at is another file that belongs there); nothing else appeared, no
// directory went, and a link went only for a file put at its name.
void CheckNothingLost(const Listing& start, const std::set<std::string>& readOnly,
                      const Listing& after);

// Checks a run over a directory that another program changed meanwhile, at
// original names only. `placed` gives each file, by its content, every name
// at which the start or that program put it; `overwritten` the files that
// program replaced or wrote over. A file bears only a name it was put at, or
// the canonical name its content gives at one of those, printed as a rename
// from there; a file is gone only where that program replaced it, or where a
// printed rename put another file at a name it was put at, when it was no
// read-only file and gave way (no declaration, or one of that name); and
// `Pliki : N` counts the rename lines.
void CheckChangedRun(const std::map<std::string, std::set<std::string>>& placed,
                     const std::set<std::string>& overwritten,
                     const std::set<std::string>& readOnly, const std::string& out,
                     const std::string& err, int status, const Listing& after);

}  // namespace varnel::testing_support
