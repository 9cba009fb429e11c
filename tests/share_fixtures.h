#pragma once

#include <sys/types.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/tool_runner.h"

namespace varnel::testing_support {

// The file systems like a share that the tests mount. Every server here is
// started so that it dies with the test process (a test killed by its
// timeout included), and every mount goes away by itself when its server
// ends (FUSE's auto_unmount, or for rclone, whose FUSE library takes no
// options, a watcher of its own): a dead test leaves no mount behind, and
// its scratch folder is removed by the next test that starts (ScratchDir).

// Whether `path` is a mount point, as this process sees them.
bool Mounted(const std::string& path);

// Every mount point at or below `dir`.
std::vector<std::string> MountsUnder(const std::string& dir);

// The passthrough of bench/slow_fs.c (`program`) over `source` at `point`,
// sleeping `delayUs` in every request and counting them by kind into
// `counts` when it is unmounted.
class SlowFsMount {
 public:
  SlowFsMount(const std::string& program, const std::string& source, const std::string& point,
              const std::string& delayUs, const std::string& counts);
  ~SlowFsMount();
  SlowFsMount(const SlowFsMount&) = delete;
  SlowFsMount& operator=(const SlowFsMount&) = delete;

  bool mounted() const { return mounted_; }
  pid_t server() const { return server_; }
  // Unmounts and waits for the server; true when the unmount succeeded.
  bool Unmount();

 private:
  std::string point_;
  pid_t server_ = -1;
  bool mounted_ = false;
};

// The user-space SMB clients a Linux desktop reaches a share with, under
// FUSE: smbnetfs (libsmbclient) with every cache of the kernel off, and as a
// user mounts it, at its defaults; GNOME's GVFS (libsmbclient too: gvfsd
// with its FUSE bridge, gvfsd-fuse, on a D-Bus session of its own); and
// `rclone mount` of an smb remote (its own SMB code), at its defaults.
enum class SmbClient { Smbnetfs, SmbnetfsDefaults, Gvfs, Rclone };
// As a test's parameter is named: smbnetfs, smbnetfs_defaults, gvfs, rclone.
const char* NameOf(SmbClient client);
inline void PrintTo(SmbClient client, std::ostream* out) { *out << NameOf(client); }

// A Samba server of the test's own, serving a scratch folder as a share on
// 127.0.0.1 at a port of its own, and that share mounted through FUSE by
// `client`: a share as a Linux desktop reaches a NAS. Everything it writes
// (smbd's state and logs, the client's configuration, sessions and cache,
// the mount point) is under one scratch folder.
class SambaShare {
 public:
  // Why no share can be made here with `client`, or "" when one can.
  static std::string Unavailable(SmbClient client = SmbClient::Smbnetfs);

  // Throws std::runtime_error, with what went wrong, when the share cannot
  // be made.
  explicit SambaShare(SmbClient client = SmbClient::Smbnetfs);
  ~SambaShare();
  SambaShare(const SambaShare&) = delete;
  SambaShare& operator=(const SambaShare&) = delete;

  // The folder as the server holds it: changes here are the server's own.
  const ScratchDir& served() const { return served_; }
  // The same folder through the client's mount.
  const std::string& mounted() const { return share_; }
  const std::string& root() const { return root_.path(); }
  // The processes it started: the server, the client's.
  std::vector<pid_t> processes() const;

 private:
  void MountWithSmbnetfs(int port, const std::string& user, bool cachesOff);
  void MountWithGvfs(int port, const std::string& user);
  void MountWithRclone(int port, const std::string& user);
  void Stop();

  ScratchDir root_;
  ScratchDir served_;
  std::string point_, share_;
  pid_t smbd_ = -1;
  pid_t client_ = -1;  // smbnetfs, gvfsd-fuse or rclone
  pid_t bus_ = -1, gvfsd_ = -1;
  pid_t watcher_ = -1;  // unmounts rclone's mount when rclone ends
  std::string url_;                // the share as GVFS names it
  std::vector<std::string> env_;   // GVFS's session, for gio
};

}  // namespace varnel::testing_support
