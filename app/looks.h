#pragma once

#include <chrono>
#include <string>

#include "app/looks_aside.h"
#include "fileops/file_system.h"

namespace varnel {

// What a look asks of a name: with its permissions (a holder's decide), or
// only which entry it leads to.
enum class LookFor { Attributes, Identity };

// Where a move's looks are made: on the driver, each when it is needed, or,
// for the look after a rename and the look at a file's own name before it,
// aside, asked for early.
class Looks {
 public:
  using Ticket = LooksAside::Ticket;
  virtual ~Looks() = default;

  // The look at a file's own name before its rename, asked for before room
  // is made; none: the rename makes it when it needs it.
  virtual Ticket AskEarly(const std::string& name) = 0;
  // All that the look at the new name after a rename needs, made before the
  // rename; none: the look is made at once after it.
  virtual Ticket PrepareAfter(const std::string& name) = 0;
  // A look of the driver's own, made now.
  virtual fileops::EntryInfo Now(const std::string& name, LookFor what) = 0;

 protected:
  static fileops::EntryInfo Make(fileops::FileSystem& files, const std::string& name,
                                 LookFor what) {
    return what == LookFor::Identity ? files.LookUp(name.c_str()) : files.Inspect(name.c_str());
  }
};

// Every look on the driver, when it is needed; timed where the looks may go
// aside once they keep waiting on round trips.
class InlineLooks final : public Looks {
 public:
  InlineLooks(fileops::FileSystem& files, bool timed) : files_(files), timed_(timed) {}

  Ticket AskEarly(const std::string& /*name*/) override { return {}; }
  Ticket PrepareAfter(const std::string& /*name*/) override { return {}; }
  fileops::EntryInfo Now(const std::string& name, LookFor what) override {
    if (!timed_) return Make(files_, name, what);
    const auto start = std::chrono::steady_clock::now();
    fileops::EntryInfo info = Make(files_, name, what);
    if (std::chrono::steady_clock::now() - start < kWaitingLook) waiting_ = 0;
    else ++waiting_;
    return info;
  }
  // Whether the looks kept waiting on round trips: they are better made aside.
  bool Wait() const { return waiting_ >= kWaitingLooks; }

 private:
  // A driver's look that takes this long waits on a round trip to a server,
  // not on the system's caches (a cached local look takes a few
  // microseconds, one on a share 0.3 ms and more). Below it a look made aside
  // costs more than it saves: each handing over waits for a thread to wake,
  // and a local rename pass of 20,000 files took 2.3 s with its looks aside,
  // 0.54 s without.
  static constexpr std::chrono::microseconds kWaitingLook{100};
  // So many such looks in a row, and the looks go aside.
  static constexpr int kWaitingLooks = 8;

  fileops::FileSystem& files_;
  const bool timed_;
  int waiting_ = 0;  // looks in a row that waited on a round trip
};

// The look after a rename, and the look at a file's own name before it, on
// the threads of `aside`; the driver's own looks on the driver, untimed.
class AsideLooks final : public Looks {
 public:
  AsideLooks(fileops::FileSystem& files, LooksAside& aside) : files_(files), aside_(aside) {}

  Ticket AskEarly(const std::string& name) override { return aside_.Ask(name); }
  Ticket PrepareAfter(const std::string& name) override { return aside_.Prepare(name); }
  fileops::EntryInfo Now(const std::string& name, LookFor what) override {
    return Make(files_, name, what);
  }

 private:
  fileops::FileSystem& files_;
  LooksAside& aside_;
};

}  // namespace varnel
