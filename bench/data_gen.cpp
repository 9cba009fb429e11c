/*
 * Plans and writes folders of made-up XML declarations for a benchmark, along with the result a
 * renaming run should give. PlanFolder and PlanPlainXml build Entry records in memory through one
 * seeded Maker, whose counter and set of used PESELs keep names and targets apart. WriteFolder
 * then turns each entry into a file: header, a run of rows from a shared pool, footer.
 * ExpectedAfterRun and RenameTable read the same entries and touch no files, so they can be called
 * before or after the writing. An empty target in an entry means that the file keeps its name.
 */
#include "data_gen.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

namespace varnel::bench {
namespace {

// Invented people and payers; any likeness to real ones is chance.
constexpr const char* kFirstNames[] = {"Jan",   "Anna",   "Piotr", "Ewa",  "Marek",
                                       "Zofia", "Tomasz", "Olga",  "Adam", "Irena"};
constexpr const char* kSurnames[] = {"Testowski",   "Probna", "Wzorcowy", "Zmyslona", "Fikcyjny",
                                     "Przykladowa", "Umowny", "Nibylska", "Wymyslny", "Pozorna"};
// These texts go into attributes unescaped, so a new one must hold no quotes, ampersands or angle
// brackets. They must also stay plain ASCII to agree with the windows-1250 encoding that the
// headers declare.
constexpr const char* kPayers[] = {"Przyklad Sp. z o.o.", "Wzorzec S.A.", "Probny Zaklad Pracy",
                                   "Fikcja i Wspolnicy"};
constexpr const char* kRowTexts[] = {
    "skladka emerytalna",  "skladka rentowa", "skladka chorobowa", "skladka zdrowotna",
    "zaliczka na podatek", "przychod",        "koszty uzyskania"};

// Closes the root element that Header opens; the list footer below does the same for the list
// header.
constexpr std::string_view kDeclarationFooter = "</Deklaracja>\n";
constexpr std::string_view kListHeader =
    "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<Lista>\n";
constexpr std::string_view kListFooter = "</Lista>\n";

using Rng = std::mt19937_64;

// Draws an index from 0 to n - 1, both ends included. n must be at least 1: for 0 the subtraction
// wraps to the largest size_t and the result would fit no array.
std::size_t Pick(Rng& rng, std::size_t n) {
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

// Rounds to the nearest whole file, so small folders may get none of a kind: 0.01 of 40 files is
// 0.4 and gives 0, while 0.05 of 40 gives 2.
std::size_t Share(double share, std::size_t count) {
  return static_cast<std::size_t>(std::llround(share * static_cast<double>(count)));
}

// Zero padding gives the month two digits, as in 2009-03, the form used both in the header
// attribute and in the target name.
std::string Period(int year, int month) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d", year, month);
  return text;
}

// Eleven digits in the PESEL layout (birth date, serial, check digit); the
// people behind them do not exist.
std::string MadeUpPesel(Rng& rng) {
  // Years run from 1950 to 2004. The layout stores only two year digits, so births from 2000 on
  // add 20 to the month: March 2003 becomes 0323.
  const int year = 1950 + static_cast<int>(Pick(rng, 55));
  const int month = 1 + static_cast<int>(Pick(rng, 12)) + (year >= 2000 ? 20 : 0);
  // Stopping at 28 keeps the date valid in every month, February included.
  const int day = 1 + static_cast<int>(Pick(rng, 28));
  char digits[40];
  std::snprintf(digits, sizeof digits, "%02d%02d%02d%04d", year % 100, month, day,
                static_cast<int>(Pick(rng, 10000)));
  // The check digit brings the weighted sum up to a multiple of ten. For 0323050001 the sum is 68,
  // so the digit is 2. The outer % 10 turns a 10 into 0 when the sum already ends in 0.
  constexpr int kWeights[] = {1, 3, 7, 9, 1, 3, 7, 9, 1, 3};
  int sum = 0;
  for (int i = 0; i < 10; ++i) sum += (digits[i] - '0') * kWeights[i];
  // Overwrites the terminator snprintf left after the ten digits, hence the new one on the next
  // line.
  digits[10] = static_cast<char>('0' + (10 - sum % 10) % 10);
  digits[11] = '\0';
  return digits;
}

// The opening of a declaration; each attribute only when given.
std::string Header(std::string_view code, const std::string* version, const std::string* period,
                   const std::string* pesel, Rng& rng) {
  std::string h = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<Deklaracja idTypu=\"";
  h += code;
  h += "\"";
  if (version) h += " wersjaTypu=\"" + *version + "\"";
  if (period) h += " okresSprawozdawczy=\"" + *period + "\"";
  if (pesel) h += " pesel=\"" + *pesel + "\"";
  h += " >\n  <Platnik nazwa=\"";
  h += kPayers[Pick(rng, std::size(kPayers))];
  char nip[16];
  // Padded to ten digits, so small draws keep their leading zeros. The bound exceeds 32 bits and
  // needs a 64-bit size_t.
  std::snprintf(nip, sizeof nip, "%010llu",
                static_cast<unsigned long long>(Pick(rng, 10000000000ull)));
  h += "\" nip=\"";
  h += nip;
  h += "\" />\n";
  // The insured person's element goes with the PESEL: without the attribute there is no person
  // either.
  if (pesel) {
    h += "  <Ubezpieczony imie=\"";
    h += kFirstNames[Pick(rng, std::size(kFirstNames))];
    h += "\" nazwisko=\"";
    h += kSurnames[Pick(rng, std::size(kSurnames))];
    h += "\" />\n";
  }
  return h;
}

// Families of the kinds whose canonical name carries only the period; each
// period is given at most once per family, as in a payer's folder.
enum class PeriodFamily { Infd, Wnd, Wnd2, Wnd3, Wnu };
// kFamilies must equal the number of PeriodFamily values, since Maker casts 0 to kFamilies - 1 to
// that type. Together they give 5 * 100 * 12 = 6000 family and period pairs.
constexpr int kFamilies = 5, kFirstYear = 1990, kYears = 100;

// Makes entries of each kind from one random stream, so the order of calls decides the outcome: an
// added or moved draw changes everything planned after it.
class Maker {
 public:
  explicit Maker(std::uint64_t seed) : rng_(seed) {
    // Lists every pair of family and month once and shuffles them. Taking them from the front then
    // gives random periods without repeats, with no need to remember which were used.
    for (int f = 0; f < kFamilies; ++f)
      for (int p = 0; p < kYears * 12; ++p) slots_.emplace_back(PeriodFamily(f), p);
    std::shuffle(slots_.begin(), slots_.end(), rng_);
  }

  Rng& rng() { return rng_; }

  // A form that carries neither PESEL nor version.
  Entry PerPeriod() {
    // Once all 6000 pairs are spent, a repeat would give two entries the same target, so further
    // calls fall back to per-person forms.
    if (nextSlot_ == slots_.size()) return PerPerson();
    // p counts months from January 1990: 230 gives 1990 + 19 and 1 + 2, which is 2009-03.
    const auto [family, p] = slots_[nextSlot_++];
    const std::string period = Period(kFirstYear + p / 12, 1 + p % 12);
    // Chooses between two type codes that lead to the same target name. Infd has one code and
    // ignores it.
    const bool second = Pick(rng_, 2) == 1;
    Entry e = Declaration();
    switch (family) {
      case PeriodFamily::Infd:
        e.header = Header("3", nullptr, &period, nullptr, rng_);
        e.name = "deklaracja_roczna_" + Next() + ".xml";
        e.target = "infd_" + period + ".xml";
        break;
      case PeriodFamily::Wnd:
        e.header = Header(second ? "9" : "8", nullptr, &period, nullptr, rng_);
        e.name = "wniosek " + Next() + ".xml";
        e.target = "wnd_" + period + ".xml";
        break;
      case PeriodFamily::Wnd2:
        e.header = Header(second ? "9" : "8", nullptr, &period, nullptr, rng_);
        e.name = "Wnd2_" + Next() + ".xml";
        e.target = "wnd2_" + period + ".xml";
        break;
      case PeriodFamily::Wnd3:
        e.header = Header(second ? "9" : "8", nullptr, &period, nullptr, rng_);
        e.name = "eksport-WND3-" + Next() + ".XML";
        e.target = "wnd3_" + period + ".xml";
        break;
      case PeriodFamily::Wnu:
        e.header = Header(second ? "32" : "31", nullptr, &period, nullptr, rng_);
        e.name = "wnu_zgloszenie_" + Next() + ".xml";
        e.target = "wnu_" + period + ".xml";
        break;
    }
    return e;
  }

  // Type 5 in all its versions, or type 30 (whose version half of the files
  // leave out); told apart by their PESELs.
  Entry PerPerson() {
    const std::string pesel = FreshPesel();
    const std::string period =
        Period(2005 + static_cast<int>(Pick(rng_, 20)), 1 + static_cast<int>(Pick(rng_, 12)));
    // Drawn apart from the names Header picks, so the file name and the content may name different
    // people.
    const std::string person = std::string(kSurnames[Pick(rng_, std::size(kSurnames))]) + "_" +
                               kFirstNames[Pick(rng_, std::size(kFirstNames))];
    Entry e = Declaration();
    if (Pick(rng_, 4) == 0) {
      const std::string version = "1";
      // The target is the same with or without the version.
      e.header = Header("30", Pick(rng_, 2) ? &version : nullptr, &period, &pesel, rng_);
      e.name = "informacja " + person + " " + Next() + ".xml";
      e.target = "infup_" + period + "_" + pesel + ".xml";
    } else {
      const int v = 1 + static_cast<int>(Pick(rng_, 12));
      const std::string version = std::to_string(v);
      e.header = Header("5", &version, &period, &pesel, rng_);
      e.name = (Pick(rng_, 3) == 0 ? "PIT_" + Next() + ".XML" : person + "_" + Next() + ".xml");
      // Versions 1 to 4 share the bare prefix, later ones add their number: version 3 gives
      // infdp_2009-03_ and version 12 gives infdp12_2009-03_, each followed by the PESEL.
      e.target = "infdp" + (v <= 4 ? std::string() : version) + "_" + period + "_" + pesel + ".xml";
    }
    return e;
  }

  // A declaration to be renamed: one in twenty of the per-period kinds.
  Entry Renamed() { return Pick(rng_, 20) == 0 ? PerPeriod() : PerPerson(); }

  // A declaration that bears its canonical name already.
  Entry Named() {
    Entry e = Renamed();
    // The target must be copied before it is cleared; the empty target then marks the file as one
    // to leave alone. Its period slot or PESEL stays used up, so no later entry can claim this
    // name.
    e.name = e.target;
    e.target.clear();
    return e;
  }

  // Files the tool must leave as they are, in turn: a form type the tool does
  // not know, a per-person form without its PESEL, one without a period.
  Entry NotQualifying() {
    const std::string period = Period(2009, 1 + static_cast<int>(Pick(rng_, 12)));
    const std::string version = "3";
    Entry e = Declaration();
    // The counter outlives the call, so five calls give cases 0, 1, 2, 0, 1 and the three kinds
    // stay balanced. None of them sets a target.
    switch (notQualifying_++ % 3) {
      case 0:
        e.header = Header(Pick(rng_, 2) ? "7" : "05", &version, &period, nullptr, rng_);
        e.name = "notatka_" + Next() + ".xml";
        break;
      case 1:
        e.header = Header("5", &version, &period, nullptr, rng_);
        e.name = "szkic_" + Next() + ".xml";
        break;
      default:
        e.header = Header("3", nullptr, nullptr, nullptr, rng_);
        e.name = "bez_okresu_" + Next() + ".xml";
        break;
    }
    return e;
  }

  // XML that is no declaration.
  Entry PlainXml() {
    constexpr const char* kStems[] = {"lista_", "raport ", "eksport_danych_", "Zestawienie-"};
    Entry e;
    e.header = kListHeader;
    e.footer = kListFooter;
    // Four in five get the lower-case extension, as Pick returns 0 only once in five.
    e.name = kStems[Pick(rng_, std::size(kStems))] + Next() + (Pick(rng_, 5) ? ".xml" : ".XML");
    return e;
  }

  // A declaration the tool never lists: its name does not end in .xml.
  Entry OtherName() {
    Entry e = PerPerson();
    e.name = "kopia_" + Next() + (Pick(rng_, 2) ? ".xml.bak" : ".txt");
    e.target.clear();
    return e;
  }

  // A second export of a declaration to be renamed, saved beside the first as
  // browsers do: both yield one name.
  Entry SecondExport(const Entry& first) {
    // The copy keeps header and target, so PIT_7.XML may become PIT_7 (12).XML with the same
    // target. The name must contain a dot, or substr would throw.
    Entry e = first;
    const auto dot = e.name.rfind('.');
    e.name = e.name.substr(0, dot) + " (" + Next() + ")" + e.name.substr(dot);
    return e;
  }

 private:
  static Entry Declaration() {
    Entry e;
    e.footer = kDeclarationFooter;
    return e;
  }

  // One counter serves all kinds of source names, which keeps them distinct within a Maker even
  // when stem and person repeat.
  std::string Next() { return std::to_string(++serial_); }

  // Draws again until insert reports a number not seen before. Per-person targets rely on this to
  // be unique.
  std::string FreshPesel() {
    std::string pesel;
    do pesel = MadeUpPesel(rng_);
    while (!pesels_.insert(pesel).second);
    return pesel;
  }

  Rng rng_;
  std::vector<std::pair<PeriodFamily, int>> slots_;
  std::size_t nextSlot_ = 0;
  std::unordered_set<std::string> pesels_;
  std::size_t serial_ = 0;
  unsigned notQualifying_ = 0;
};

// Body rows, each file taking a run of them from a random place, wrapping
// round at the end.
class BodyPool {
 public:
  explicit BodyPool(Rng& rng) {
    // Stops after the row that reaches 1 MiB, so the pool ends with a whole row and its newline.
    // WriteFolder needs that to wrap round cleanly.
    for (unsigned lp = 1; text_.size() < kBytes; ++lp) {
      rowStarts_.push_back(text_.size());
      char row[160];
      const int n = std::snprintf(
          row, sizeof row, "  <Pozycja lp=\"%u\" kod=\"%c%02u\" kwota=\"%u.%02u\" opis=\"%s\" />\n",
          lp, static_cast<char>('A' + Pick(rng, 6)), static_cast<unsigned>(Pick(rng, 60)),
          static_cast<unsigned>(Pick(rng, 20000)), static_cast<unsigned>(Pick(rng, 100)),
          kRowTexts[Pick(rng, std::size(kRowTexts))]);
      // The longest possible row is well below 160 bytes, so n is the length really written and
      // not that of a truncated row.
      text_.append(row, static_cast<std::size_t>(n));
    }
  }

  std::size_t RandomRowStart(Rng& rng) const { return rowStarts_[Pick(rng, rowStarts_.size())]; }
  // The view is valid only while the pool lives.
  std::string_view text() const { return text_; }

 private:
  static constexpr std::size_t kBytes = 1 << 20;
  std::string text_;
  std::vector<std::size_t> rowStarts_;
};

// Writes one file in pieces of about a MiB, whatever its size.
class FileWriter {
 public:
  explicit FileWriter(const std::string& path) : path_(path) {
    // O_EXCL makes an existing file an error instead of overwriting it, so a duplicate name or a
    // folder already filled stops the run.
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    buffer_.reserve(kFlushAt * 2);
  }
  // Only releases the descriptor, for when an exception cuts the writing short. Buffered bytes are
  // dropped here, so a finished file needs Close.
  ~FileWriter() {
    if (fd_ >= 0) close(fd_);
  }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void Put(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= kFlushAt) Flush();
  }
  void PutBlanks(std::size_t n) {
    buffer_.append(n, ' ');
    if (buffer_.size() >= kFlushAt) Flush();
  }

  void Close() {
    Flush();
    const int fd = fd_;
    // Cleared before the result is checked, so that the destructor does not close the descriptor a
    // second time when this throws.
    fd_ = -1;
    if (close(fd) != 0) throw std::runtime_error("cannot write " + path_);
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 20;

  void Flush() {
    std::size_t done = 0;
    // write may take only part of the data, so the loop goes on from where it stopped and repeats
    // a call broken off by a signal. The buffer is emptied only when all of it is out.
    while (done < buffer_.size()) {
      const ssize_t n = write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
      done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
  }

  std::string path_;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace

std::vector<Entry> PlanFolder(const FolderPlan& plan) {
  Maker make(plan.seed);
  std::vector<Entry> entries;
  entries.reserve(plan.count);
  if (plan.mix == Mix::Renamed) {
    for (std::size_t i = 0; i < plan.count; ++i) entries.push_back(make.Renamed());
  } else {
    const std::size_t plain = Share(0.05, plan.count), notQualifying = Share(0.03, plan.count),
                      other = Share(0.01, plan.count), named = Share(0.02, plan.count),
                      seconds = Share(0.01, plan.count);
    // The rest goes to files to be renamed, so the parts add up to count exactly. For 1000 files
    // the shares are 50, 30, 10, 20 and 10, leaving 880.
    const std::size_t renamed = plan.count - plain - notQualifying - other - named - seconds;
    for (std::size_t i = 0; i < renamed; ++i) entries.push_back(make.Renamed());
    // Must follow the loop above: the first exports are picked from the leading renamed entries.
    // The test for renamed > 0 keeps Pick from being given 0.
    for (std::size_t i = 0; i < seconds && renamed > 0; ++i)
      entries.push_back(make.SecondExport(entries[Pick(make.rng(), renamed)]));
    for (std::size_t i = 0; i < named; ++i) entries.push_back(make.Named());
    for (std::size_t i = 0; i < notQualifying; ++i) entries.push_back(make.NotQualifying());
    for (std::size_t i = 0; i < other; ++i) entries.push_back(make.OtherName());
    for (std::size_t i = 0; i < plain; ++i) entries.push_back(make.PlainXml());
  }
  // Mixes the kinds, which were added group by group.
  std::shuffle(entries.begin(), entries.end(), make.rng());
  return entries;
}

std::vector<Entry> PlanPlainXml(std::size_t count, std::uint64_t seed) {
  Maker make(seed);
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < count; ++i) entries.push_back(make.PlainXml());
  return entries;
}

// The directory must exist already. The seed here governs only bodies and sizes, so one plan can
// be written with different contents.
void WriteFolder(const std::string& dir, const std::vector<Entry>& entries, std::uint64_t fileBytes,
                 bool sizesVary, std::uint64_t seed) {
  Rng rng(seed);
  const BodyPool pool(rng);
  const std::string_view text = pool.text();
  for (const Entry& e : entries) {
    std::uint64_t want = fileBytes;
    if (sizesVary) {
      const std::uint64_t spread = fileBytes / 4;
      // Sizes spread evenly over about an eighth either side of fileBytes: 1000 gives a spread of
      // 250 and thus 875 to 1125.
      want = fileBytes - spread / 2 + Pick(rng, static_cast<std::size_t>(spread + 1));
    }
    const std::uint64_t frame = e.header.size() + e.footer.size();
    // A size too small for header and footer gives a file of just those two, larger than asked,
    // where a plain subtraction would wrap.
    std::uint64_t body = want > frame ? want - frame : 0;

    FileWriter out(dir + "/" + e.name);
    out.Put(e.header);
    std::size_t at = pool.RandomRowStart(rng);
    while (body > 0) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(body, text.size() - at));
      const std::string_view piece = text.substr(at, n);
      // A last piece that reaches the end of the pool ends with a whole row and needs no padding.
      if (n == body && at + n < text.size()) {
        // The last piece ends inside a row: blanks stand for the rest of it.
        const auto lastRowEnd = piece.rfind('\n');
        const std::size_t keep = lastRowEnd == std::string_view::npos ? 0 : lastRowEnd + 1;
        out.Put(piece.substr(0, keep));
        if (n > keep) {
          // Blanks and newline replace the cut row byte for byte, keeping the XML well formed and
          // the size exact. With n = 100 and the last newline at index 78, keep is 79, followed by
          // 20 blanks and one newline.
          out.PutBlanks(n - keep - 1);
          out.Put("\n");
        }
      } else {
        out.Put(piece);
      }
      body -= n;
      // Becomes 0, the start of the first row, when the piece reached the end of the pool;
      // otherwise body is now 0 and the loop ends.
      at = (at + n) % text.size();
    }
    out.Put(e.footer);
    // Called explicitly so that a failed last write or close is reported.
    out.Close();
  }
}

std::vector<std::string> ExpectedAfterRun(const std::vector<Entry>& entries) {
  std::set<std::string> names;
  // The set sorts the names and merges a second export with its first, as both share a target. A
  // mixed plan of 1000 entries with 10 second exports thus expects 990 names.
  for (const Entry& e : entries) names.insert(e.target.empty() ? e.name : e.target);
  return {names.begin(), names.end()};
}

std::string RenameTable(const std::vector<Entry>& entries) {
  std::vector<const Entry*> rows;
  for (const Entry& e : entries)
    if (!e.target.empty()) rows.push_back(&e);
  // Sorting by source name undoes the shuffle of the plan. The rows are pointers into entries, so
  // no headers are copied.
  std::sort(rows.begin(), rows.end(),
            [](const Entry* a, const Entry* b) { return a->name < b->name; });
  std::string table;
  for (const Entry* e : rows) table += e->name + "\t" + e->target + "\n";
  return table;
}

}  // namespace varnel::bench
