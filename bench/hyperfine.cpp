/*
 * Times commands by running hyperfine as a child process once per round and pooling the figures
 * from its JSON exports. RunRounds builds the argument list for a round, RunHyperfine spawns it
 * and waits, and ExportReader then picks names, times and exit codes out of the export file. The
 * wait has to come first, as the export is read straight from disk. Samples are joined by command
 * name across rounds, and a failed step throws std::runtime_error, which ends the whole series.
 */
#include "hyperfine.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace varnel::bench {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Just enough of JSON for hyperfine's export: each result's "command" (a
// name given with -n, so no escapes), its "times" and its "exit_codes".
class ExportReader {
 public:
  explicit ExportReader(std::string text) : text_(std::move(text)) {}

  std::map<std::string, Samples> Results() {
    std::map<std::string, Samples> out;
    std::size_t at = 0;
    while ((at = text_.find("\"command\"", at)) != std::string::npos) {
      // The next "command" key bounds this result. For the last one it is npos, which sets no
      // bound and then ends the loop.
      const std::size_t next = text_.find("\"command\"", at + 1);
      const std::string name = StringAfter(at);
      Samples& s = out[name];
      for (const std::string& v : ArrayAfter("\"times\"", at, next))
        s.seconds.push_back(std::strtod(v.c_str(), nullptr));
      for (const std::string& v : ArrayAfter("\"exit_codes\"", at, next))
        s.exits.push_back(v == "null" ? -1 : std::atoi(v.c_str()));
      // Time i and exit code i must belong to the same run, so unequal or missing lists are
      // refused rather than paired wrongly.
      if (s.seconds.empty() || s.seconds.size() != s.exits.size())
        throw std::runtime_error("hyperfine's export lacks the runs of " + name);
      at = next;
    }
    return out;
  }

 private:
  std::string StringAfter(std::size_t key) const {
    const std::size_t colon = text_.find(':', key + 1);
    const std::size_t open = text_.find('"', colon);
    const std::size_t close = text_.find('"', open + 1);
    if (colon == std::string::npos || open == std::string::npos || close == std::string::npos)
      throw std::runtime_error("unreadable hyperfine export");
    return text_.substr(open + 1, close - open - 1);
  }

  std::vector<std::string> ArrayAfter(std::string_view key, std::size_t from,
                                      std::size_t before) const {
    const std::size_t k = text_.find(key, from);
    // A key found beyond `before` belongs to a later result, so this one lacks it.
    if (k == std::string::npos || k > before) return {};
    const std::size_t open = text_.find('[', k), close = text_.find(']', k);
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    std::vector<std::string> values;
    std::string value;
    // The closing bracket is visited too, as it stores the last value: "[0.5, 1.2]" gives "0.5"
    // and "1.2", and "[]" gives nothing.
    for (std::size_t i = open + 1; i <= close; ++i) {
      const char c = text_[i];
      if (c == ',' || c == ']') {
        if (!value.empty()) values.push_back(value);
        value.clear();
      } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
        value += c;
      }
    }
    return values;
  }

  std::string text_;
};

void RunHyperfine(const std::vector<std::string>& args, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions run in the child in the order added: stdout must already point at the log when
  // stderr is made a copy of it.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  // The pointers borrow from `args`, which stays alive and unchanged until the spawn has returned.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so the message is made from `rc` and not from
  // errno.
  if (rc != 0)
    throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc) +
                             " (Debian: apt-get install hyperfine)");
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw std::runtime_error("waitpid: " + std::string(std::strerror(errno)));
  // With --ignore-failure, a timed command's non-zero exit lands in the export and does not fail
  // hyperfine. `status` is the raw wait status, so exit code 1 is reported as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("hyperfine failed (status " + std::to_string(status) +
                             "); its report: " + log);
}

}  // namespace

std::string ShellQuoted(const std::string& text) {
  std::string q = "'";
  for (const char c : text) {
    // A quote cannot stand inside single quotes, so the word is closed, an escaped quote added and
    // the word reopened: it's becomes 'it'\''s'.
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

std::map<std::string, Samples> RunRounds(const std::string& label,
                                         const std::vector<Command>& commands,
                                         const RoundPlan& rounds, bool pinned,
                                         const std::string& resultsDir, const std::string& log,
                                         const std::function<void()>& afterRound) {
  bool anyPrepare = false;
  for (const Command& c : commands) anyPrepare = anyPrepare || !c.prepare.empty();

  std::map<std::string, Samples> all;
  const std::size_t n = commands.size();
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds.max; ++round) {
    const double spent =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Projects the total after one more average round: 48 s over 3 rounds gives 48 * 4 / 3 = 64 s,
    // which exceeds a budget of 60. The time spent in `afterRound` counts too, and `round > 0`
    // keeps the division valid when `min` is 0.
    if (round > 0 && round >= rounds.min && spent * (round + 1) / round > rounds.budgetSeconds)
      break;
    const std::string json = resultsDir + "/" + label + "-" + std::to_string(round + 1) + ".json";
    std::vector<std::string> args;
    if (pinned) args = {"taskset", "-c", "0,1"};
    for (const char* a :
         {"hyperfine", "--shell=none", "--style", "basic", "--ignore-failure", "--runs", "1"})
      args.push_back(a);
    args.insert(args.end(), {"--warmup", round == 0 ? "1" : "0", "--export-json", json});
    for (std::size_t k = 0; k < n; ++k) {
      // With three commands, the second round runs them in the order 1, 2, 0.
      const Command& c = commands[(k + static_cast<std::size_t>(round)) % n];
      std::string line;
      for (const std::string& a : c.argv) {
        if (!line.empty()) line += ' ';
        line += ShellQuoted(a);
      }
      args.insert(args.end(), {"--command-name", c.name});
      // hyperfine takes one --prepare for all commands or one per command, so once any command has
      // one, the others get the no-op "true".
      if (anyPrepare)
        args.insert(args.end(), {"--prepare", c.prepare.empty() ? "true" : c.prepare});
      args.push_back(line);
    }
    RunHyperfine(args, log);
    // Rotation changes the order in the export, so samples are matched by name; commands sharing a
    // name would be pooled together.
    for (auto& [name, s] : ExportReader(ReadAll(json)).Results()) {
      Samples& into = all[name];
      into.seconds.insert(into.seconds.end(), s.seconds.begin(), s.seconds.end());
      into.exits.insert(into.exits.end(), s.exits.begin(), s.exits.end());
    }
    if (afterRound) afterRound();
  }
  return all;
}

}  // namespace varnel::bench
