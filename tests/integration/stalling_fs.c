// A file system for tests whose mount can stop answering: it passes every
// call through to a backing folder, except while the hang flag file exists,
// when every call waits until the flag is gone (as a network share does when
// its server stops answering). A hang flag that names a call ("unlink")
// holds that call only, as a share that still lists and reads but no longer
// deletes; one that names a call on a path ("getattr:/a", the path as seen
// inside the mount) holds that call on that path only. A flag "slow:400"
// (or "slow:300-1500") holds nothing for good but answers each call after
// that many milliseconds, as a share on a slow link does. Nothing is cached
// by the kernel, so a hang is seen by the very next call.
//
// With a fail flag file, the mount can also lose what was written: while that
// file exists, the call it names ("fsync", or "flush", which every close(2)
// makes) answers EIO, as a full or broken share does when it writes back.
//
//   stalling_fs <backing folder> <hang flag file> <mount point> [<fail flag file>]
//
// Runs in the foreground until it is unmounted (fusermount3 -u).
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

static const char* backing;
static const char* hang_flag;
static const char* fail_flag;

// What the hang flag says of `call`: 1 when it holds it (an empty flag holds
// every call, one that names a call holds that one only), 0 when not; a flag
// "slow:<ms>" or "slow:<least>-<most>" holds none but answers every call
// after that long (a random time in the range), as a share on a slow link.
static int holds(const char* call, const char* path, long* slow_ms) {
    *slow_ms = 0;
    FILE* flag = fopen(hang_flag, "r");
    if (flag == NULL) return 0;
    char named[64];
    size_t length = fread(named, 1, sizeof named - 1, flag);
    fclose(flag);
    named[length] = '\0';
    if (strncmp(named, "slow:", 5) == 0) {
        char* rest = NULL;
        long least = strtol(named + 5, &rest, 10);
        long most = *rest == '-' ? strtol(rest + 1, NULL, 10) : least;
        if (most < least) most = least;
        *slow_ms = least + (most > least ? random() % (most - least + 1) : 0);
        return 0;
    }
    // "getattr:/a": that call on that path only.
    char* at = strchr(named, ':');
    if (at != NULL) {
        *at = '\0';
        return strcmp(named, call) == 0 && strcmp(at + 1, path) == 0;
    }
    return length == 0 || strcmp(named, call) == 0;
}

// Waits while the mount hangs for `call`. A call whose caller gave up (a
// signal, a killed process) ends with EINTR, as on a share mounted
// interruptible.
static int wait_while_hung(const char* call, const char* path) {
    const struct timespec pause = {0, 20 * 1000 * 1000};
    long slow_ms = 0;
    while (holds(call, path, &slow_ms)) {
        if (fuse_interrupted()) return -EINTR;
        nanosleep(&pause, NULL);
    }
    for (; slow_ms > 0; slow_ms -= 20) {
        if (fuse_interrupted()) return -EINTR;
        const struct timespec step = {0, (slow_ms < 20 ? slow_ms : 20) * 1000 * 1000};
        nanosleep(&step, NULL);
    }
    return 0;
}

// In fs_<call>: waits while the mount hangs for <call> (on `at`).
#define HOLD_AT(at)                                        \
    do {                                                   \
        int stopped = wait_while_hung(__func__ + 3, (at)); \
        if (stopped != 0) return stopped;                  \
    } while (0)
#define HOLD() HOLD_AT(path)

// The backing path of `path`.
static const char* real(char* out, const char* path) {
    snprintf(out, PATH_MAX, "%s%s", backing, path);
    return out;
}

// Only breaks the wait of an interrupted call; fuse_interrupted() says why.
static void on_interrupt_signal(int signal) { (void)signal; }

static int result(int value) { return value == -1 ? -errno : 0; }

static void* fs_init(struct fuse_conn_info* conn, struct fuse_config* config) {
    (void)conn;
    config->use_ino = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->kernel_cache = 0;
    config->intr = 1;  // a caller that gives up interrupts its call (fuse_interrupted)
    return NULL;
}

static int fs_getattr(const char* path, struct stat* info, struct fuse_file_info* file) {
    HOLD();
    char p[PATH_MAX];
    if (file != NULL) {
        return result(fstat((int)file->fh, info));
    }
    return result(lstat(real(p, path), info));
}

static int fs_access(const char* path, int mask) {
    HOLD();
    char p[PATH_MAX];
    return result(access(real(p, path), mask));
}

static int fs_readlink(const char* path, char* buffer, size_t size) {
    HOLD();
    char p[PATH_MAX];
    ssize_t length = readlink(real(p, path), buffer, size - 1);
    if (length == -1) return -errno;
    buffer[length] = '\0';
    return 0;
}

static int fs_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info* file, enum fuse_readdir_flags flags) {
    HOLD();
    (void)offset;
    (void)file;
    (void)flags;
    char p[PATH_MAX];
    DIR* dir = opendir(real(p, path));
    if (dir == NULL) return -errno;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        struct stat info;
        memset(&info, 0, sizeof info);
        info.st_ino = entry->d_ino;
        info.st_mode = (mode_t)entry->d_type << 12;
        if (fill(buffer, entry->d_name, &info, 0, 0)) break;
    }
    closedir(dir);
    return 0;
}

static int fs_mkdir(const char* path, mode_t mode) {
    HOLD();
    char p[PATH_MAX];
    return result(mkdir(real(p, path), mode));
}

static int fs_unlink(const char* path) {
    HOLD();
    char p[PATH_MAX];
    return result(unlink(real(p, path)));
}

static int fs_rmdir(const char* path) {
    HOLD();
    char p[PATH_MAX];
    return result(rmdir(real(p, path)));
}

static int fs_symlink(const char* target, const char* path) {
    HOLD();
    char p[PATH_MAX];
    return result(symlink(target, real(p, path)));
}

static int fs_rename(const char* from, const char* to, unsigned int flags) {
    HOLD_AT(from);
    if (flags != 0) return -EINVAL;
    char a[PATH_MAX];
    char b[PATH_MAX];
    real(a, from);
    return result(rename(a, real(b, to)));
}

static int fs_chmod(const char* path, mode_t mode, struct fuse_file_info* file) {
    HOLD();
    (void)file;
    char p[PATH_MAX];
    return result(chmod(real(p, path), mode));
}

static int fs_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* file) {
    HOLD();
    (void)file;
    char p[PATH_MAX];
    return result(lchown(real(p, path), uid, gid));
}

static int fs_truncate(const char* path, off_t size, struct fuse_file_info* file) {
    HOLD();
    char p[PATH_MAX];
    if (file != NULL) {
        return result(ftruncate((int)file->fh, size));
    }
    return result(truncate(real(p, path), size));
}

static int fs_utimens(const char* path, const struct timespec times[2], struct fuse_file_info* file) {
    HOLD();
    (void)file;
    char p[PATH_MAX];
    return result(utimensat(AT_FDCWD, real(p, path), times, AT_SYMLINK_NOFOLLOW));
}

static int fs_create(const char* path, mode_t mode, struct fuse_file_info* file) {
    HOLD();
    char p[PATH_MAX];
    int fd = open(real(p, path), file->flags, mode);
    if (fd == -1) return -errno;
    file->fh = (uint64_t)fd;
    return 0;
}

static int fs_open(const char* path, struct fuse_file_info* file) {
    HOLD();
    char p[PATH_MAX];
    int fd = open(real(p, path), file->flags);
    if (fd == -1) return -errno;
    file->fh = (uint64_t)fd;
    return 0;
}

static int fs_read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* file) {
    HOLD();
    (void)path;
    ssize_t done = pread((int)file->fh, buffer, size, offset);
    return done == -1 ? -errno : (int)done;
}

static int fs_write(const char* path, const char* buffer, size_t size, off_t offset,
                    struct fuse_file_info* file) {
    HOLD();
    (void)path;
    ssize_t done = pwrite((int)file->fh, buffer, size, offset);
    return done == -1 ? -errno : (int)done;
}

static int fs_statfs(const char* path, struct statvfs* info) {
    HOLD();
    char p[PATH_MAX];
    return result(statvfs(real(p, path), info));
}

// Whether the fail flag names `call`.
static int fails(const char* call) {
    if (fail_flag == NULL) return 0;
    FILE* flag = fopen(fail_flag, "r");
    if (flag == NULL) return 0;
    char named[16] = {0};
    size_t length = fread(named, 1, sizeof named - 1, flag);
    fclose(flag);
    while (length > 0 && (named[length - 1] == '\n' || named[length - 1] == ' ')) named[--length] = '\0';
    return strcmp(named, call) == 0;
}

// Called at every close(2) of a file; its answer is close's.
static int fs_flush(const char* path, struct fuse_file_info* file) {
    (void)path;
    (void)file;
    return fails("flush") ? -EIO : 0;
}

static int fs_release(const char* path, struct fuse_file_info* file) {
    (void)path;
    close((int)file->fh);
    return 0;
}

static int fs_fsync(const char* path, int data_only, struct fuse_file_info* file) {
    HOLD();
    (void)path;
    if (fails("fsync")) return -EIO;
    return result(data_only ? fdatasync((int)file->fh) : fsync((int)file->fh));
}

static const struct fuse_operations operations = {
    .getattr = fs_getattr,
    .readlink = fs_readlink,
    .mkdir = fs_mkdir,
    .unlink = fs_unlink,
    .rmdir = fs_rmdir,
    .symlink = fs_symlink,
    .rename = fs_rename,
    .chmod = fs_chmod,
    .chown = fs_chown,
    .truncate = fs_truncate,
    .open = fs_open,
    .read = fs_read,
    .write = fs_write,
    .statfs = fs_statfs,
    .flush = fs_flush,
    .release = fs_release,
    .fsync = fs_fsync,
    .readdir = fs_readdir,
    .init = fs_init,
    .access = fs_access,
    .create = fs_create,
    .utimens = fs_utimens,
};

int main(int argc, char* argv[]) {
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s <backing folder> <hang flag file> <mount point> [<fail flag file>]\n",
                argv[0]);
        return 2;
    }
    static char backing_path[PATH_MAX];
    if (realpath(argv[1], backing_path) == NULL) {
        perror(argv[1]);
        return 2;
    }
    backing = backing_path;
    hang_flag = argv[2];
    fail_flag = argc == 5 ? argv[4] : NULL;
    // libfuse interrupts a call by sending SIGUSR1 to the thread serving it;
    // the handler must be in place before the mount, or the signal ends this
    // process and every later call on the mount fails.
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt_signal;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGUSR1, &action, NULL) == -1) {
        perror("sigaction");
        return 2;
    }
    char* fuse_argv[] = {argv[0], "-f", "-o", "fsname=stalling_fs", argv[3], NULL};
    return fuse_main(5, fuse_argv, &operations, NULL);
}
