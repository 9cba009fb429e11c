#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fileops/file_system.h"
#include "fileops/standard_streams.h"

namespace varnel::testing_support {

// A working directory kept in memory, with the calls made on it logged, so
// that the driver can be run without a disk and faults put where a real file
// system cannot be timed.
class VirtualFileSystem final : public fileops::FileSystem {
 public:
  struct Entry {
    fileops::EntryKind kind = fileops::EntryKind::Regular;
    std::string content;
    std::uint64_t index = 0;  // the file's number; hard links share it
    // When the file was made and last written, as ticks of the folder's
    // clock: a rename keeps both, a file put in its place has its own.
    std::int64_t born = 0, written = 0;
    bool readOnly = false;
    int openError = 0;  // errno to fail an open with
    // What opening an entry that is no regular file gives: Refused, the open
    // says so (a link, a socket); Stream, it opens and a read takes nothing
    // (a pipe opened without waiting); Device, it opens and reads like a file,
    // and only asking the open file tells it apart.
    enum class Opens { Refused, Stream, Device } opens = Opens::Refused;
    // The last change of the file or its attributes (a write, a setting of
    // times, a rename, a link made): what a rewrite that puts the time
    // back does not keep.
    std::int64_t changed = 0;
    // Which file this is, whatever number it is given: its names and open
    // handles share it, and it is never given again.
    std::uint64_t file = 0;
    int version = 0;  // how often it was written since it was made
  };

  // Inspect: a full look, the permissions with it; LookUp: which entry a
  // name leads to, and nothing more.
  enum class Call { List, Open, Read, Identify, Close, Inspect, Rename, RenameIfFree, LookUp };
  static constexpr Call kCalls[] = {Call::List,   Call::Open,        Call::Read,
                                    Call::Identify, Call::Close,     Call::Inspect,
                                    Call::Rename, Call::RenameIfFree, Call::LookUp};
  struct Logged {
    Call call;
    std::string name;  // calls on an open file: the name it was opened by
    friend bool operator==(const Logged&, const Logged&) = default;
  };

  void AddFile(const std::string& name, std::string content, bool readOnly = false);
  void AddEntry(const std::string& name, fileops::EntryKind kind);
  void AddLink(const std::string& name, const std::string& existing);  // a hard link
  void AddPipe(const std::string& name);
  void AddDevice(const std::string& name, std::string content);

  // Changes another program makes: a file written anew and renamed over
  // `name` (its number as `numbers` says); two names swapped.
  // Where files are moved by handle, a file that is open cannot be
  // replaced: false, and nothing changes.
  bool Replace(const std::string& name, std::string content);
  // A file written anew in place: the same file, with its number and birth,
  // under every name it has; an open file reads what was written. Where
  // files are moved by handle, a file open to the run cannot be written:
  // false, and nothing changes.
  bool Rewrite(const std::string& name, std::string content);
  // The same, its modification time put back as it was (touch -d, a copy
  // that keeps times): only its change time tells.
  bool RewriteKeepingTime(const std::string& name, std::string content);
  // A file of the same time put in place of the file at `name` (a copy that
  // keeps times): only its birth time, or its number where numbers do not
  // stay with names, tells it apart. False where nothing regular is there.
  bool ReplaceKeepingTime(const std::string& name, std::string content);
  bool Swap(const std::string& a, const std::string& b);

  // Called with the name before each open, to change the directory then.
  std::function<void(const std::string&)> beforeOpen;
  // Called with the name before each look at what stands there.
  std::function<void(const std::string&)> beforeInspect;
  // Called with each call and its name (on an open file: the name it was
  // opened by; a rename: the old name) before the call acts, and after.
  std::function<void(Call, const std::string&)> beforeCall, afterCall;
  // The same before a call on a name (an open, a look, a rename) takes the
  // lock: there one thread may wait for another, a reader for the driver or
  // the driver for a reader, without holding up the calls of the rest.
  std::function<void(Call, const std::string&)> beforeLock;
  // Called once, outside the lock, before the first call that the thread
  // which listed the directory (the driver) makes after listing: there the
  // driver may wait for its reader threads.
  std::function<void()> beforeDriversFirstCall;
  // How files get their numbers. GivenAgain, as ext4: a number that no name
  // nor open file uses any more is given again, the one freed last first.
  // StayWithNames, as a share reached through a client that numbers names: a
  // file put at a name (or swapped there) takes the name's number, a rename
  // takes its number along, and a number is never given again.
  enum class Numbers { GivenAgain, StayWithNames } numbers = Numbers::GivenAgain;
  // Whether looks report the birth time (ext4 does, a share through FUSE
  // does not): without it, the time of the last write and the size tell a
  // file from one put in its place.
  bool reportsBirth = true;
  // Whether looks report the change time (every POSIX file system does).
  bool reportsChange = true;
  // Whether the folder says which change times a change from now on can
  // bear (a disk of this machine does; a share does not).
  bool stampsByOurClock = true;
  std::map<std::string, int> renameErrors;  // by source name, for both kinds of rename
  bool renamesOnlyReplacing = false;        // RenameIfFree is unsupported
  // As on Windows: a rename moves the file of the handle it is given,
  // wherever it stands, and a file open to another handle can be neither
  // renamed nor replaced (EBUSY; blockedRenames counts the renames so
  // refused).
  bool movesByHandle = false;
  int blockedRenames = 0;

  // The nth call (from 1) of one kind fails with `error`; a failed Close
  // changes nothing, as close(2) on a file opened for reading.
  struct Fault {
    Call call;
    int nth;
    int error;
  };
  std::optional<Fault> fault;

  // The directory: names to contents ("<dir>" and "<other>" for the rest).
  std::map<std::string, std::string> Listing() const;
  int Count(Call call) const;  // may be asked while readers run
  // Whether the run read `file` whole, as it now is.
  bool Judged(const Entry& file) const {
    const auto it = judged_.find(file.file);
    return it != judged_.end() && it->second == file.version;
  }
  // Runs `f` while no call is being made, from any thread.
  template <typename F>
  void WithLock(F&& f) const {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    f();
  }
  // Waits until `count` calls of a kind have been made, each whole; false
  // when that takes a minute (a run gone wrong, not a slow one).
  bool WaitFor(Call call, int count) const;
  // The calls made for one name, in order.
  std::vector<Call> CallsFor(const std::string& name) const;

  std::map<std::string, Entry> entries;
  std::vector<std::string> listedOrder;  // the order listing yields; empty: map order
  std::vector<Logged> log;
  // Every rename that moved an entry, in order: which file it moved, and
  // what it replaced, if anything, and whether the run had read that file
  // whole, as it was then, since it was last written (judged it).
  struct Renamed {
    std::string from, to;
    std::uint64_t file = 0;
    std::optional<Entry> replaced = std::nullopt;
    bool replacedJudged = false;
    // The file moved is one the run read, in some version.
    bool movedRead = false;
    std::size_t call = 0;  // its place in `log`
  };
  std::vector<Renamed> renamed;
  std::uint64_t bytesRead = 0;
  int openHandles = 0;

  fileops::Status ListCandidates(std::vector<std::string>& names,
                                 std::vector<Unusable>& unusable) override;
  fileops::OpenedFile OpenForReading(const char* name, Access access) override;
  fileops::ReadResult Read(fileops::FileHandle handle, std::uint64_t offset, char* buffer,
                           std::size_t size) override;
  fileops::Identity Identify(fileops::FileHandle handle) override;
  void Close(fileops::FileHandle handle) override;
  std::int64_t ChangeTimeFromNow() const override {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    return stampsByOurClock && reportsChange ? clock_ : 0;
  }
  fileops::EntryInfo Inspect(const char* name) override;
  fileops::EntryInfo LookUp(const char* name) override;
  fileops::Status Rename(fileops::FileHandle file, const char* from, const char* to) override;
  Claim RenameIfFree(fileops::FileHandle file, const char* from, const char* to) override;
  fileops::Status RenameRefusal(const fileops::EntryInfo& atNewName) const override;
  std::string NameKey(std::string_view name) const override {
    std::string key(name);
    if (keysIgnoreCase)
      for (char& c : key) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return key;
  }
  bool NamesAreKeys() const override { return !keysIgnoreCase; }
  bool KnowsFilesByText() const override { return knownByText; }
  bool OpenFilesBlockRenames() const override { return knownByText; }
  // Reached through a client whose numbers, times and sizes may not tell a
  // file from one put in its place (with reportsBirth off and numbers that
  // stay with names), and whose server refuses to rename a file held open.
  bool knownByText = false;
  // All of a share's client at once: known by its text, no birth time nor
  // change time of its own, numbers that stay with names, times from a
  // clock not ours.
  void ActAsShareClient() {
    knownByText = true;
    reportsBirth = false;
    reportsChange = false;
    stampsByOurClock = false;
    numbers = Numbers::StayWithNames;
  }
  // Sizes a client kept of the files at these names, from before they were
  // replaced on the server: reads of a file opened there end at that size
  // until the open file is identified, which asks the server.
  std::map<std::string, std::size_t> sizeKeptByClient;
  // Names compared without regard to ASCII letter case, in a folder that
  // still tells case apart: a case-sensitive folder on Windows.
  bool keysIgnoreCase = false;

 private:
  void DriverCall();
  fileops::EntryInfo Look(Call call, const char* name);
  // Logs a call and says whether it is the one to fail.
  bool Record(Call call, const std::string& name);
  fileops::Status Injected() const;

  fileops::Status Move(fileops::FileHandle file, const std::string& from, const std::string& to);
  void Hook(const std::function<void(Call, const std::string&)>& hook, Call call,
            const std::string& name);
  bool Pinned(const std::string& name) const;
  std::uint64_t NewIndex();
  fileops::FileId IdOf(const Entry& entry) const;
  // The entry that holds `file` under some name, if any.
  const Entry* FileOf(std::uint64_t file) const;
  bool Written(const std::string& name, std::string content, bool keepTime);
  void Released(std::uint64_t index);  // a name or handle let go of it

  // Readers may run on threads of their own; callbacks run under it too.
  mutable std::recursive_mutex mutex_;
  mutable std::condition_variable_any called_;  // a call was made
  struct Open {
    std::string name;
    std::string content;
    std::uint64_t index;
    std::uint64_t file;
    fileops::FileId id;  // what the file was when opened
    fileops::EntryKind kind;
    Entry::Opens opens;
    Access access;
    // The file's version at the read from its start, and whether it was
    // written between that read and a later one.
    int readFrom = -1;
    bool torn = false;
    // Reads end here until the open file is identified (a client's kept size).
    std::size_t readsTo = static_cast<std::size_t>(-1);
  };
  // Files by the version the run read whole, as it then was.
  std::map<std::uint64_t, int> judged_;
  std::map<fileops::FileHandle, Open> open_;
  std::map<Call, int> counts_;
  std::atomic<std::thread::id> lister_{};
  std::atomic<bool> driverCalled_{false};
  fileops::FileHandle nextHandle_ = 3;
  std::uint64_t nextIndex_ = 1;
  std::uint64_t nextFile_ = 1;
  std::int64_t clock_ = 1;
  std::vector<std::uint64_t> freeIndexes_;
};

// Standard output and error caught in strings, and both as they came in one
// stream, as on a shared terminal; output may be made to fail.
class CapturedStreams final : public fileops::StandardStreams {
 public:
  fileops::Status Write(fileops::Stream stream, std::string_view bytes) override;
  bool IsTerminal(fileops::Stream) override { return terminal; }

  std::string out, err, both;
  std::vector<std::size_t> outputWrites;  // the size of each write to standard output
  int failOutputWith = 0;                 // errno
  bool terminal = false;
};

}  // namespace varnel::testing_support
