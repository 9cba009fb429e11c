/*
 * Turns a run's moves into lines of text appended to a string the caller owns, and reads such text
 * back into a `Parsed`. Writing and reading mirror each other: what AppendEscaped and AppendId
 * write, Unescape and ParseId take back, so a change to one side needs the same change on the
 * other. The Append functions check nothing and keep no state, so the caller must number moves
 * from 1 without gaps, and write a move before its end or its kept copy. Parse holds the text to
 * that order and stops at the first line that breaks it.
 */
#include "app/record.h"

#include <charconv>

namespace varnel::record {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Takes an unsigned char so that bytes from 0x80 up, as in UTF-8 names, are not taken for negative
// values below 0x20. The '%' is in the set because a plain one in a name would read back as the
// start of an escape.
bool Escaped(unsigned char c) { return c < 0x20 || c == 0x7f || c == '%'; }

// Capitals only, as kHex writes them: "%0a" is refused where "%0A" is read.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Gives nothing for a field AppendEscaped could not have written; an empty field gives an empty
// name, which the caller must judge.
std::optional<std::string> Unescape(std::string_view field) {
  std::string name;
  name.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto c = static_cast<unsigned char>(field[i]);
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (c != '%') {
      name += static_cast<char>(c);
      continue;
    }
    // Both digits must lie within the field: in "%2" i is 0 and 0 + 2 reaches the size 2, so it is
    // refused, while "%25" passes with size 3.
    if (i + 2 >= field.size()) return std::nullopt;
    const int high = HexValue(field[i + 1]), low = HexValue(field[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const auto byte = static_cast<unsigned char>(high * 16 + low);
    // Only what AppendEscaped writes so is read so: one spelling for each name.
    if (!Escaped(byte)) return std::nullopt;
    name += static_cast<char>(byte);
    i += 2;
  }
  return name;
}

// The whole text must be one number in the range of T: "0" is read, but "", "07", "7x" and a value
// too large are refused.
template <class T>
bool Number(std::string_view text, T& value) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// The fields are views into `line` and live no longer than its text. An empty line still gives one
// empty field, so f[0] can be read unchecked; "a", two tabs and "b" give three fields, the middle
// one empty.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

template <class T>
void AppendNumber(std::string& out, T value) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error;  // 24 digits hold any 64-bit number
  out.append(digits, static_cast<std::size_t>(end - digits));
}

// Five numbers in the order ParseId expects, such as 3:57:0:-12:800.
void AppendId(std::string& out, const fileops::FileId& id) {
  AppendNumber(out, id.volume);
  out += ':';
  AppendNumber(out, id.index);
  out += ':';
  AppendNumber(out, id.birth);
  out += ':';
  AppendNumber(out, id.modified);
  out += ':';
  AppendNumber(out, id.size);
}

// Appends `name` with '%', the tab and every control byte as %XX.
void AppendEscaped(std::string& out, std::string_view name) {
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (Escaped(c)) {
      out += '%';
      // The high half of the byte first: '%' is 0x25, so digits 2 and 5 give "%25".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

// On failure `id` may be partly filled, so it must not be used then.
bool ParseId(std::string_view text, fileops::FileId& id) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t colon = text.find(':');
    parts.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (parts.size() != 5) return false;
  // The sign is taken off first so that Number sees bare digits and its ban on leading zeros holds
  // for negatives too; "-0" is refused, since zero is written "0".
  const auto signedNumber = [](std::string_view t, std::int64_t& v) {
    if (t.starts_with('-')) {
      std::uint64_t magnitude = 0;
      if (!Number(t.substr(1), magnitude) || magnitude == 0 ||
          magnitude > static_cast<std::uint64_t>(INT64_MAX))
        return false;
      v = -static_cast<std::int64_t>(magnitude);
      return true;
    }
    return Number(t, v);
  };
  return Number(parts[0], id.volume) && Number(parts[1], id.index) &&
         signedNumber(parts[2], id.birth) && signedNumber(parts[3], id.modified) &&
         Number(parts[4], id.size);
}

// Stands in the order of the enumerators of End: AppendEnd uses the value as an index, and Parse
// turns the index back into the value.
constexpr std::string_view kEnds[] = {"moved", "unmoved", "unknown"};

// The move numbered `seq`, where one was begun (moves are numbered from 1,
// in the order they stand).
Move* Begun(Parsed& parsed, std::uint64_t seq) {
  // Zero is caught first, as seq - 1 would wrap round to the largest number.
  if (seq == 0 || seq > parsed.moves.size()) return nullptr;
  return &parsed.moves[static_cast<std::size_t>(seq - 1)];
}

}  // namespace

void AppendHeader(std::string& out, const Header& header) {
  out += kMagic;
  out += ' ';
  out += std::to_string(kFormat);
  for (const std::string* field : {&header.date, &header.version, &header.folder}) {
    out += '\t';
    AppendEscaped(out, *field);
  }
  out += '\n';
}

// Written straight into `out`: a record line a move, in a pass over
// thousands of files.
void AppendMove(std::string& out, std::uint64_t seq, std::string_view from, std::string_view to,
                const fileops::FileId& id) {
  out += "move\t";
  AppendNumber(out, seq);
  out += '\t';
  AppendEscaped(out, from);
  out += '\t';
  AppendEscaped(out, to);
  out += '\t';
  AppendId(out, id);
  out += '\n';
}

void AppendEnd(std::string& out, std::uint64_t seq, End end) {
  out += "end\t";
  AppendNumber(out, seq);
  out += '\t';
  out += kEnds[static_cast<int>(end)];
  out += '\n';
}

void AppendKeptCopy(std::string& out, std::uint64_t seq, const fileops::FileId& holder) {
  out += "kept\t";
  AppendNumber(out, seq);
  out += '\t';
  AppendId(out, holder);
  out += '\n';
}

// On damage `parsed` may still hold the moves read before the bad line, so the caller must go by
// the result.
std::optional<Damage> Parse(std::string_view text, Parsed& parsed) {
  parsed = {};
  std::size_t number = 0;
  std::uint64_t lastSeq = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return Damage{Damage::Kind::BadLine, number};
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const std::vector<std::string_view> f = Fields(line);
    if (number == 1) {
      const std::string_view first = f[0];
      if (!first.starts_with(std::string(kMagic) + ' ')) return Damage{Damage::Kind::NotARecord, 1};
      int format = 0;
      if (!Number(first.substr(kMagic.size() + 1), format))
        return Damage{Damage::Kind::NotARecord, 1};
      // Judged before the number of fields, so that a later format with another first line is told
      // as Newer and not as a bad line.
      if (format > kFormat) return Damage{Damage::Kind::Newer, 1};
      if (format != kFormat || f.size() != 4) return Damage{Damage::Kind::BadLine, 1};
      const auto date = Unescape(f[1]), version = Unescape(f[2]), folder = Unescape(f[3]);
      if (!date || !version || !folder) return Damage{Damage::Kind::BadLine, 1};
      parsed.header = {*date, *version, *folder};
      continue;
    }
    if (f[0] == "move" && f.size() == 5) {
      Move move;
      const auto from = Unescape(f[2]), to = Unescape(f[3]);
      if (!Number(f[1], move.seq) || !from || !to || from->empty() || to->empty() ||
          !ParseId(f[4], move.id))
        return Damage{Damage::Kind::BadLine, number};
      // With no gap and no repeat, move n stands at index n - 1, which Begun relies on: after 1
      // and 2, a 4 or a second 2 is refused.
      if (move.seq != lastSeq + 1) return Damage{Damage::Kind::BadNumber, number};
      lastSeq = move.seq;
      move.line = number;
      move.from = *from;
      move.to = *to;
      parsed.moves.push_back(std::move(move));
      continue;
    }
    if (f[0] == "end" && f.size() == 3) {
      std::uint64_t seq = 0;
      std::optional<End> how;
      for (std::size_t i = 0; i < std::size(kEnds); ++i)
        if (f[2] == kEnds[i]) how = static_cast<End>(i);
      if (!Number(f[1], seq) || !how) return Damage{Damage::Kind::BadLine, number};
      Move* move = Begun(parsed, seq);
      // An end must follow its move, and a move has one end at most.
      if (move == nullptr || move->end) return Damage{Damage::Kind::BadNumber, number};
      move->end = how;
      continue;
    }
    if (f[0] == "kept" && f.size() == 3) {
      std::uint64_t seq = 0;
      fileops::FileId id;
      if (!Number(f[1], seq) || !ParseId(f[2], id)) return Damage{Damage::Kind::BadLine, number};
      Move* move = Begun(parsed, seq);
      // One kept copy a move at most; it may stand before or after the move's end.
      if (move == nullptr || move->copied) return Damage{Damage::Kind::BadNumber, number};
      move->copied = id;
      continue;
    }
    return Damage{Damage::Kind::BadLine, number};
  }
  // An empty text never enters the loop and has no first line to judge.
  if (number == 0) return Damage{Damage::Kind::NotARecord, 1};
  return std::nullopt;
}

}  // namespace varnel::record
