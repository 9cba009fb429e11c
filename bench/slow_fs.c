/* A passthrough file system in FUSE whose every request the client waits
 * for sleeps a set delay, as a round trip to a NAS or a Windows share
 * would; like the clients of NFS and CIFS, it reports no entry types in a
 * listing and refuses RENAME_NOREPLACE with EINVAL. Each request is
 * counted, by kind, into a file at unmount.
 *
 * Usage: slow_fs SOURCE MOUNTPOINT DELAY_US COUNTS_FILE [FUSE OPTION...]
 * It sets the entry, attribute and negative timeouts to zero and direct I/O
 * itself (Init), so that the kernel hides no call, and serves requests on up
 * to kThreads threads (Serve). It ends when the program that started it ends
 * (a test or a benchmark killed mid-run); started with -o auto_unmount, its
 * mount goes with it however it ends. */
#define FUSE_USE_VERSION 312
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* "rename" counts the renames granted or failed by the folder beneath,
   "refused" those refused here for asking to take a free name only. */
enum Kind { kGetattr, kOpendir, kReaddir, kOpen, kRead, kFlush, kRelease, kRename, kRefused, kOther,
            kKinds };
static const char* const kNames[kKinds] = {"getattr", "opendir", "readdir", "open",    "read",
                                           "flush",   "release", "rename",  "refused", "other"};

static int source = -1;  /* the source folder, every path taken below it */
static long delayUs = 0;
static const char* countsFile = NULL;
static atomic_long counts[kKinds];

/* The threads of the client that made requests, by what they asked: a thread
   that only ever looked at names (getattr) is one that looks aside for its
   program, where its readers and its driver open, read or rename too. A
   thread's number is in every request. */
enum { kThreadSlots = 1024 };
static struct {
  pid_t tid;
  int looked, worked;
} threads[kThreadSlots];
static pthread_mutex_t threadsLock = PTHREAD_MUTEX_INITIALIZER;

static void Note(enum Kind kind) {
  const struct fuse_context* context = fuse_get_context();
  const pid_t tid = context != NULL ? context->pid : 0;
  if (tid <= 0) return;
  pthread_mutex_lock(&threadsLock);
  for (unsigned i = (unsigned)tid % kThreadSlots, n = 0; n < kThreadSlots;
       i = (i + 1) % kThreadSlots, ++n) {
    if (threads[i].tid != tid && threads[i].tid != 0) continue;
    threads[i].tid = tid;
    if (kind == kGetattr) threads[i].looked = 1;
    else threads[i].worked = 1;
    break;
  }
  pthread_mutex_unlock(&threadsLock);
}

static long Lookers(void) {
  long n = 0;
  for (int i = 0; i < kThreadSlots; ++i) n += threads[i].tid != 0 && threads[i].looked && !threads[i].worked;
  return n;
}

static void Wait(enum Kind kind) {
  atomic_fetch_add(&counts[kind], 1);
  Note(kind);
  if (delayUs <= 0) return;
  struct timespec t = {delayUs / 1000000, (delayUs % 1000000) * 1000};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

/* "/a/b" -> "a/b"; "/" -> "." */
static const char* Rel(const char* path) { return path[1] != '\0' ? path + 1 : "."; }

static int Getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  Wait(kGetattr);
  int r = fi != NULL ? fstat((int)fi->fh, st) : fstatat(source, Rel(path), st, AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : -errno;
}

static int Readlink(const char* path, char* buffer, size_t size) {
  Wait(kOther);
  ssize_t n = readlinkat(source, Rel(path), buffer, size - 1);
  if (n < 0) return -errno;
  buffer[n] = '\0';
  return 0;
}

static int Opendir(const char* path, struct fuse_file_info* fi) {
  Wait(kOpendir);
  int fd = openat(source, Rel(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  DIR* dir = fdopendir(fd);
  if (dir == NULL) {
    close(fd);
    return -errno;
  }
  fi->fh = (uint64_t)(uintptr_t)dir;
  return 0;
}

static int Readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                   struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)path;
  (void)offset;
  (void)flags;
  Wait(kReaddir);
  DIR* dir = (DIR*)(uintptr_t)fi->fh;
  rewinddir(dir);
  for (struct dirent* e; (e = readdir(dir)) != NULL;) {
    /* No type: the client must ask each entry what it is. */
    if (fill(buffer, e->d_name, NULL, 0, 0) != 0) break;
  }
  return 0;
}

static int Releasedir(const char* path, struct fuse_file_info* fi) {
  (void)path;
  closedir((DIR*)(uintptr_t)fi->fh);
  return 0;
}

static int Open(const char* path, struct fuse_file_info* fi) {
  Wait(kOpen);
  int fd = openat(source, Rel(path), fi->flags & ~O_CREAT);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  fi->direct_io = 1;
  return 0;
}

static int Create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  Wait(kOther);
  int fd = openat(source, Rel(path), fi->flags, mode);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int Read(const char* path, char* buffer, size_t size, off_t offset,
                struct fuse_file_info* fi) {
  (void)path;
  Wait(kRead);
  ssize_t n = pread((int)fi->fh, buffer, size, offset);
  return n >= 0 ? (int)n : -errno;
}

static int Write(const char* path, const char* buffer, size_t size, off_t offset,
                 struct fuse_file_info* fi) {
  (void)path;
  Wait(kOther);
  ssize_t n = pwrite((int)fi->fh, buffer, size, offset);
  return n >= 0 ? (int)n : -errno;
}

static int Flush(const char* path, struct fuse_file_info* fi) {
  (void)path;
  (void)fi;
  Wait(kFlush);
  return 0;
}

static int Release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  Wait(kRelease);
  close((int)fi->fh);
  return 0;
}

static int Rename(const char* from, const char* to, unsigned int flags) {
  /* As the clients of NFS and CIFS: no RENAME_NOREPLACE. */
  Wait(flags != 0 ? kRefused : kRename);
  if (flags != 0) return -EINVAL;
  return renameat(source, Rel(from), source, Rel(to)) == 0 ? 0 : -errno;
}

static int Unlink(const char* path) {
  Wait(kOther);
  return unlinkat(source, Rel(path), 0) == 0 ? 0 : -errno;
}

static int Mkdir(const char* path, mode_t mode) {
  Wait(kOther);
  return mkdirat(source, Rel(path), mode) == 0 ? 0 : -errno;
}

static int Rmdir(const char* path) {
  Wait(kOther);
  return unlinkat(source, Rel(path), AT_REMOVEDIR) == 0 ? 0 : -errno;
}

static int Symlink(const char* target, const char* path) {
  Wait(kOther);
  return symlinkat(target, source, Rel(path)) == 0 ? 0 : -errno;
}

static int Mknod(const char* path, mode_t mode, dev_t dev) {
  Wait(kOther);
  return mknodat(source, Rel(path), mode, dev) == 0 ? 0 : -errno;
}

static int Chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  Wait(kOther);
  int r = fi != NULL ? fchmod((int)fi->fh, mode) : fchmodat(source, Rel(path), mode, 0);
  return r == 0 ? 0 : -errno;
}

static int Truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  Wait(kOther);
  int r;
  if (fi != NULL) {
    r = ftruncate((int)fi->fh, size);
  } else {
    int fd = openat(source, Rel(path), O_WRONLY);
    if (fd < 0) return -errno;
    r = ftruncate(fd, size);
    close(fd);
  }
  return r == 0 ? 0 : -errno;
}

static int Utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
  Wait(kOther);
  int r = fi != NULL ? futimens((int)fi->fh, tv)
                     : utimensat(source, Rel(path), tv, AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : -errno;
}

static void* Init(struct fuse_conn_info* conn, struct fuse_config* config) {
  (void)conn;
  config->use_ino = 1;  /* the source's inode numbers, as a share keeps them */
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  config->direct_io = 1;
  return NULL;
}

static void Destroy(void* data) {
  (void)data;
  FILE* out = fopen(countsFile, "w");
  if (out == NULL) return;
  for (int k = 0; k < kKinds; ++k) fprintf(out, "%s %ld\n", kNames[k], atomic_load(&counts[k]));
  /* Not a request: the threads that only looked. */
  fprintf(out, "lookers %ld\n", Lookers());
  fclose(out);
}

static const struct fuse_operations kOperations = {
    .getattr = Getattr,
    .readlink = Readlink,
    .mknod = Mknod,
    .mkdir = Mkdir,
    .unlink = Unlink,
    .rmdir = Rmdir,
    .symlink = Symlink,
    .rename = Rename,
    .chmod = Chmod,
    .truncate = Truncate,
    .open = Open,
    .read = Read,
    .write = Write,
    .flush = Flush,
    .release = Release,
    .opendir = Opendir,
    .readdir = Readdir,
    .releasedir = Releasedir,
    .init = Init,
    .destroy = Destroy,
    .create = Create,
    .utimens = Utimens,
};

/* A server answers every request of its clients at once: as many threads as
 * the tool and the floor can have requests waiting (the tool's readers, at
 * most 16, its driver and its looks made aside, and the kernel's background
 * requests, 12 by default), so that no request waits for a thread, and all of
 * them kept when idle, so that none is started per request. fuse_main cannot
 * say so: libfuse 3.14 hands its unset idle count (UINT_MAX) to the loop,
 * which refuses it ("Ignoring invalid max threads value 4294967295") and keeps
 * 10 threads at most. */
enum { kThreads = 64 };

/* fuse_main's steps, with the loop's thread counts set. */
static int Serve(int argc, char** argv) {
  struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
  struct fuse_cmdline_opts opts;
  if (fuse_parse_cmdline(&args, &opts) != 0) return 1;
  int res = 1;
  struct fuse* fuse = NULL;
  struct fuse_loop_config* loop = NULL;
  if (opts.mountpoint == NULL) {
    fprintf(stderr, "slow_fs: no mount point\n");
    goto out;
  }
  fuse = fuse_new(&args, &kOperations, sizeof kOperations, NULL);
  if (fuse == NULL) goto out;
  if (fuse_mount(fuse, opts.mountpoint) != 0) goto out_destroy;
  if (fuse_daemonize(opts.foreground) != 0 || fuse_set_signal_handlers(fuse_get_session(fuse)) != 0)
    goto out_unmount;
  if (opts.singlethread) {
    res = fuse_loop(fuse) != 0;
  } else if ((loop = fuse_loop_cfg_create()) != NULL) {
    fuse_loop_cfg_set_clone_fd(loop, (unsigned)opts.clone_fd);
    fuse_loop_cfg_set_max_threads(loop, kThreads);
    fuse_loop_cfg_set_idle_threads(loop, kThreads);
    res = fuse_loop_mt(fuse, loop) != 0;
    fuse_loop_cfg_destroy(loop);
  }
  fuse_remove_signal_handlers(fuse_get_session(fuse));
out_unmount:
  fuse_unmount(fuse);
out_destroy:
  fuse_destroy(fuse);
out:
  free(opts.mountpoint);
  fuse_opt_free_args(&args);
  return res;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s SOURCE MOUNTPOINT DELAY_US COUNTS_FILE [FUSE OPTION...]\n", argv[0]);
    return 2;
  }
  /* As if stopped: unmounted, its counts written. */
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  source = open(argv[1], O_RDONLY | O_DIRECTORY);
  if (source < 0) {
    perror(argv[1]);
    return 1;
  }
  delayUs = strtol(argv[3], NULL, 10);
  countsFile = argv[4];  /* an absolute path: a daemon leaves its folder */
  /* Serve takes: program, mount point, then the options. */
  char** args = calloc((size_t)argc, sizeof *args);
  int n = 0;
  args[n++] = argv[0];
  args[n++] = argv[2];
  for (int i = 5; i < argc; ++i) args[n++] = argv[i];
  return Serve(n, args);
}
