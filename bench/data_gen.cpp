#include "data_gen.h"

#include <fcntl.h>
#include <sys/uio.h>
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
constexpr const char* kFirstNames[] = {"Jan", "Anna", "Piotr", "Ewa", "Marek",
                                       "Zofia", "Tomasz", "Olga", "Adam", "Irena"};
constexpr const char* kSurnames[] = {"Testowski", "Probna", "Wzorcowy", "Zmyslona",
                                     "Fikcyjny", "Przykladowa", "Umowny", "Nibylska",
                                     "Wymyslny", "Pozorna"};
constexpr const char* kPayers[] = {"Przyklad Sp. z o.o.", "Wzorzec S.A.",
                                   "Probny Zaklad Pracy", "Fikcja i Wspolnicy"};
constexpr const char* kRowTexts[] = {"skladka emerytalna", "skladka rentowa",
                                     "skladka chorobowa", "skladka zdrowotna",
                                     "zaliczka na podatek", "przychod", "koszty uzyskania"};

using Rng = std::mt19937_64;

std::size_t Pick(Rng& rng, std::size_t n) {
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

std::string Period(int year, int month) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d", year, month);
  return text;
}

// Eleven digits in the PESEL layout (birth date, serial, check digit); the
// people behind them do not exist.
std::string MadeUpPesel(Rng& rng) {
  const int year = 1950 + static_cast<int>(Pick(rng, 55));
  const int month = 1 + static_cast<int>(Pick(rng, 12)) + (year >= 2000 ? 20 : 0);
  const int day = 1 + static_cast<int>(Pick(rng, 28));
  char digits[40];
  std::snprintf(digits, sizeof digits, "%02d%02d%02d%04d", year % 100, month, day,
                static_cast<int>(Pick(rng, 10000)));
  constexpr int kWeights[] = {1, 3, 7, 9, 1, 3, 7, 9, 1, 3};
  int sum = 0;
  for (int i = 0; i < 10; ++i) sum += (digits[i] - '0') * kWeights[i];
  digits[10] = static_cast<char>('0' + (10 - sum % 10) % 10);
  digits[11] = '\0';
  return digits;
}

std::string Header(std::string_view code, int version, const std::string* period,
                   const std::string* pesel, Rng& rng) {
  std::string h = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<Deklaracja idTypu=\"";
  h += code;
  h += "\" wersjaTypu=\"" + std::to_string(version) + "\"";
  if (period) h += " okresSprawozdawczy=\"" + *period + "\"";
  if (pesel) h += " pesel=\"" + *pesel + "\"";
  h += " >\n  <Platnik nazwa=\"";
  h += kPayers[Pick(rng, std::size(kPayers))];
  char nip[16];
  std::snprintf(nip, sizeof nip, "%010llu",
                static_cast<unsigned long long>(Pick(rng, 10000000000ull)));
  h += "\" nip=\"";
  h += nip;
  h += "\" />\n";
  if (pesel) {
    h += "  <Ubezpieczony imie=\"";
    h += kFirstNames[Pick(rng, std::size(kFirstNames))];
    h += "\" nazwisko=\"";
    h += kSurnames[Pick(rng, std::size(kSurnames))];
    h += "\" />\n";
  }
  return h;
}

// Families of the kinds whose canonical name carries only the period.
enum class PeriodFamily { Infd, Wnd, Wnd2, Wnd3, Wnu };
constexpr int kFirstYear = 2001, kYears = 36;

}  // namespace

std::vector<Entry> PlanFolder(const FolderPlan& plan) {
  Rng rng(plan.seed);
  const auto share = [&](double s) {
    return static_cast<std::size_t>(std::llround(s * static_cast<double>(plan.count)));
  };
  const std::size_t notQualifying = share(plan.notQualifying);
  const std::size_t duplicates = share(plan.duplicates);
  const std::size_t unique = plan.count - notQualifying - duplicates;

  // Per-period kinds are a small share, as in a payer's folder: at most one
  // declaration of a family per period.
  std::vector<std::pair<PeriodFamily, int>> slots;
  for (int f = 0; f < 5; ++f)
    for (int p = 0; p < kYears * 12; ++p) slots.emplace_back(PeriodFamily(f), p);
  std::shuffle(slots.begin(), slots.end(), rng);
  const std::size_t perPeriod =
      std::min(slots.size(), std::max<std::size_t>(unique / 50, std::min<std::size_t>(unique, 5)));

  std::vector<Entry> entries;
  entries.reserve(plan.count);
  std::unordered_set<std::string> pesels;
  std::size_t serial = 0;
  const auto next = [&] { return std::to_string(++serial); };

  for (std::size_t i = 0; i < perPeriod; ++i) {
    const auto [family, p] = slots[i];
    const std::string period = Period(kFirstYear + p / 12, 1 + p % 12);
    const bool second = Pick(rng, 2) == 1;
    Entry e;
    switch (family) {
      case PeriodFamily::Infd:
        e.header = Header("3", 1, &period, nullptr, rng);
        e.name = "deklaracja_roczna_" + next() + ".xml";
        e.target = "infd_" + period + ".xml";
        break;
      case PeriodFamily::Wnd:
        e.header = Header(second ? "9" : "8", 1, &period, nullptr, rng);
        e.name = "wniosek " + next() + ".xml";
        e.target = "wnd_" + period + ".xml";
        break;
      case PeriodFamily::Wnd2:
        e.header = Header(second ? "9" : "8", 1, &period, nullptr, rng);
        e.name = "Wnd2_" + next() + ".xml";
        e.target = "wnd2_" + period + ".xml";
        break;
      case PeriodFamily::Wnd3:
        e.header = Header(second ? "9" : "8", 1, &period, nullptr, rng);
        e.name = "eksport-WND3-" + next() + ".XML";
        e.target = "wnd3_" + period + ".xml";
        break;
      case PeriodFamily::Wnu:
        e.header = Header(second ? "32" : "31", 1, &period, nullptr, rng);
        e.name = "wnu_zgloszenie_" + next() + ".xml";
        e.target = "wnu_" + period + ".xml";
        break;
    }
    entries.push_back(std::move(e));
  }

  // The rest are per-person declarations (type 5 in all its versions, and
  // type 30), told apart by their PESELs.
  for (std::size_t i = perPeriod; i < unique; ++i) {
    std::string pesel;
    do pesel = MadeUpPesel(rng);
    while (!pesels.insert(pesel).second);
    const std::string period =
        Period(2005 + static_cast<int>(Pick(rng, 20)), 1 + static_cast<int>(Pick(rng, 12)));
    Entry e;
    const std::string person = std::string(kSurnames[Pick(rng, std::size(kSurnames))]) + "_" +
                               kFirstNames[Pick(rng, std::size(kFirstNames))];
    if (Pick(rng, 4) == 0) {
      e.header = Header("30", 1, &period, &pesel, rng);
      e.name = "informacja " + person + " " + next() + ".xml";
      e.target = "infup_" + period + "_" + pesel + ".xml";
    } else {
      const int version = 1 + static_cast<int>(Pick(rng, 12));
      e.header = Header("5", version, &period, &pesel, rng);
      e.name = (Pick(rng, 3) == 0 ? "PIT_" + next() + ".XML" : person + "_" + next() + ".xml");
      e.target = "infdp" + (version <= 4 ? std::string() : std::to_string(version)) + "_" +
                 period + "_" + pesel + ".xml";
    }
    entries.push_back(std::move(e));
  }

  // Second exports of a declaration, saved beside the first as browsers do.
  for (std::size_t i = 0; i < duplicates && unique > 0; ++i) {
    Entry e = entries[Pick(rng, unique)];
    const auto dot = e.name.rfind('.');
    e.name = e.name.substr(0, dot) + " (" + next() + ")" + e.name.substr(dot);
    entries.push_back(std::move(e));
  }

  // Files the tool must leave as they are.
  for (std::size_t i = 0; i < notQualifying; ++i) {
    const std::string period = Period(2009, 1 + static_cast<int>(Pick(rng, 12)));
    std::string pesel = MadeUpPesel(rng);
    Entry e;
    switch (i % 5) {
      case 0:  // a form type the tool does not know
        e.header = Header(Pick(rng, 2) ? "7" : "05", 1, &period, nullptr, rng);
        e.name = "notatka_" + next() + ".xml";
        break;
      case 1:  // a per-person form without its PESEL
        e.header = Header("5", 3, &period, nullptr, rng);
        e.name = "szkic_" + next() + ".xml";
        break;
      case 2:  // no reporting period
        e.header = Header("3", 1, nullptr, nullptr, rng);
        e.name = "bez_okresu_" + next() + ".xml";
        break;
      case 3:  // XML, but no declaration at all
        e.header = "<?xml version=\"1.0\"?>\n<Lista>\n";
        e.name = "lista_" + next() + ".xml";
        break;
      case 4:  // not a candidate by its name
        e.header = Header("30", 1, &period, &pesel, rng);
        e.name = "kopia_" + next() + ".xml.bak";
        break;
    }
    entries.push_back(std::move(e));
  }

  std::shuffle(entries.begin(), entries.end(), rng);
  return entries;
}

void WriteFolder(const std::string& dir, const std::vector<Entry>& entries,
                 std::size_t fileBytes, std::uint64_t seed) {
  // A pool of body rows; each file takes a run of them from a random place.
  Rng rng(seed);
  std::string pool;
  std::vector<std::size_t> rowStarts;
  const std::size_t poolBytes = fileBytes + 256 * 1024;
  for (unsigned lp = 1; pool.size() < poolBytes; ++lp) {
    rowStarts.push_back(pool.size());
    char row[160];
    const int n = std::snprintf(
        row, sizeof row, "  <Pozycja lp=\"%u\" kod=\"%c%02u\" kwota=\"%u.%02u\" opis=\"%s\" />\n",
        lp, static_cast<char>('A' + Pick(rng, 6)), static_cast<unsigned>(Pick(rng, 60)),
        static_cast<unsigned>(Pick(rng, 20000)), static_cast<unsigned>(Pick(rng, 100)),
        kRowTexts[Pick(rng, std::size(kRowTexts))]);
    pool.append(row, static_cast<std::size_t>(n));
  }
  const std::size_t usableRows = rowStarts.size() / 2;
  static constexpr std::string_view kFooter = "</Deklaracja>\n";

  for (const Entry& e : entries) {
    const std::size_t spread = fileBytes / 8;  // files differ a little in size
    const std::size_t want = fileBytes - spread / 2 + Pick(rng, spread + 1);
    const std::size_t start = rowStarts[Pick(rng, usableRows)];
    std::size_t bodyBytes = want > e.header.size() + kFooter.size()
                                ? want - e.header.size() - kFooter.size() : 0;
    bodyBytes = std::min(bodyBytes, pool.size() - start);
    // End on a whole row.
    const auto lastNewline = std::string_view(pool).substr(start, bodyBytes).rfind('\n');
    bodyBytes = lastNewline == std::string_view::npos ? 0 : lastNewline + 1;

    const std::string path = dir + "/" + e.name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    iovec parts[3] = {{const_cast<char*>(e.header.data()), e.header.size()},
                      {pool.data() + start, bodyBytes},
                      {const_cast<char*>(kFooter.data()), kFooter.size()}};
    const std::size_t total = parts[0].iov_len + parts[1].iov_len + parts[2].iov_len;
    std::size_t done = 0;
    while (done < total) {
      const ssize_t n = writev(fd, parts, 3);
      if (n <= 0) { close(fd); throw std::runtime_error("cannot write " + path); }
      done += static_cast<std::size_t>(n);
      // Short writes are rare on a local disk; drop what was written and go on.
      std::size_t skip = static_cast<std::size_t>(n);
      for (iovec& part : parts) {
        const std::size_t cut = std::min(skip, part.iov_len);
        part.iov_base = static_cast<char*>(part.iov_base) + cut;
        part.iov_len -= cut;
        skip -= cut;
      }
    }
    close(fd);
  }
}

std::vector<std::string> ExpectedAfterRun(const std::vector<Entry>& entries) {
  std::set<std::string> names;
  for (const Entry& e : entries) names.insert(e.target.empty() ? e.name : e.target);
  return {names.begin(), names.end()};
}

std::string RenameTable(const std::vector<Entry>& entries) {
  std::vector<const Entry*> rows;
  for (const Entry& e : entries)
    if (!e.target.empty()) rows.push_back(&e);
  std::sort(rows.begin(), rows.end(), [](const Entry* a, const Entry* b) { return a->name < b->name; });
  std::string table;
  for (const Entry* e : rows) table += e->name + "\t" + e->target + "\n";
  return table;
}

}  // namespace varnel::bench
