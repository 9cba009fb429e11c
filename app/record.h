#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fileops/file_system.h"

namespace varnel::record {

// The record of a run kept for its undo: UTF-8 lines, fields parted by tabs.
// Names are written as the tool holds them (bytes on Linux, WTF-8 on
// Windows), with '%', the tab and every byte below 0x20 or 0x7f written as
// %XX, so that no name breaks a line or a field.
//
//   varnel-record 1 <TAB> date <TAB> version <TAB> folder
//   move <TAB> seq <TAB> old name <TAB> new name <TAB> identity
//   end <TAB> seq <TAB> how
//   kept <TAB> seq <TAB> identity
//
// A move is written before its rename, its end after. The holder a move
// replaces is kept in the run's folder under the move's number (`seq`): a
// link is that very file, and the record needs no line for it; a copy is
// another file, and the record gives the identity of the file it stands
// for (before the rename), so that the undo knows it for that file.
inline constexpr std::string_view kMagic = "varnel-record";
inline constexpr int kFormat = 1;

enum class End {
  Moved,     // the file bears the new name
  Unmoved,   // the file kept its name, or went back to it
  Unknown,   // what the rename moved cannot be told
};

struct Move {
  std::uint64_t seq = 0;
  std::string from, to;
  fileops::FileId id;
  std::optional<End> end;  // none: begun, its end not written
  // The holder replaced, where it was kept as a copy: which file it was.
  std::optional<fileops::FileId> copied;
  std::size_t line = 0;    // where the move stands in the record
};

struct Header {
  std::string date, version, folder;
};

struct Parsed {
  Header header;
  std::vector<Move> moves;  // in the order they were begun
};

// Appends to `out`: what the lines hold.
void AppendHeader(std::string& out, const Header& header);
void AppendMove(std::string& out, std::uint64_t seq, std::string_view from, std::string_view to,
                const fileops::FileId& id);
void AppendEnd(std::string& out, std::uint64_t seq, End end);
void AppendKeptCopy(std::string& out, std::uint64_t seq, const fileops::FileId& holder);

// Why a record cannot be read; the line it broke at (1 from the start).
struct Damage {
  enum class Kind {
    NotARecord,  // no first line of a record
    Newer,       // of a format this version does not know
    BadLine,     // a line of no known shape, or cut short
    BadNumber,   // a move's number out of order, or an end of no move
    BadName,     // a name that is no bare name of the working folder
  } kind;
  std::size_t line = 0;
};

// Reads a whole record: every line must be whole and of a known shape, or
// nothing of it is taken. The record is written whole lines at a time, even
// by a run that is killed: a last line without its end is damage, told, not
// guessed at.
std::optional<Damage> Parse(std::string_view text, Parsed& parsed);

}  // namespace varnel::record
