/*
 * Puts output in place whole by writing a temporary file in the target's folder and renaming it
 * over the target. placeToWrite sorts a name into file, stream or refused, and TempFile::create
 * acts on that. The caller then writes and closes the descriptor before commit renames the file;
 * discard, also run by the destructor, unlinks one that was not committed. A small table of paths
 * shared with the signal handler lets an interrupt remove the files registered in it. Streams are
 * written directly and skip the rename.
 */
#include "temp_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace z60render {

namespace {

// Paths the interrupt handler removes. A slot is published by setting its
// flag after the path is in place, and withdrawn by clearing the flag first.
constexpr int SLOTS = 4;
constexpr size_t PATH_CAP = 4096;
// Plain arrays, because a signal handler must not allocate or read a std::string that may be in
// the middle of a change.
char g_paths[SLOTS][PATH_CAP];
volatile sig_atomic_t g_used[SLOTS];

// Returns the slot taken, or -1 when the path is too long or all slots are in use. The file can
// still be written and committed then, but the signal handler does not know of it; withdraw
// accepts the -1.
int publish(const std::string& path) {
    if (path.size() >= PATH_CAP) return -1;
    for (int i = 0; i < SLOTS; ++i) {
        if (g_used[i]) continue;
        std::memcpy(g_paths[i], path.c_str(), path.size() + 1);
        g_used[i] = 1;
        return i;
    }
    return -1;
}

void withdraw(int slot) {
    if (slot >= 0) g_used[slot] = 0;
}

// Calls only unlink, signal and raise, which POSIX allows inside a signal handler.
void onSignal(int sig) {
    for (int i = 0; i < SLOTS; ++i)
        if (g_used[i]) unlink(g_paths[i]);
    // With the default action restored, the raised signal ends the process once the handler
    // returns, so the parent sees a death by that signal and not a normal exit.
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Symbolic links followed one after another before the chain counts as a loop
// (the system's own limit).
constexpr int MAX_LINKS = 40;

// What a name that is not a regular file is, for a refusal.
const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

std::string followLinks(const std::string& path) {
    std::string p = path;
    // The loop makes 41 passes: up to 40 links are followed, and the last pass confirms that the
    // chain has ended.
    for (int hops = 0; hops <= MAX_LINKS; ++hops) {
        struct stat st{};
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        // st_size is normally the length of the target, but links in places such as /proc report
        // 0, hence the 255. The spare bytes make a full buffer a sign that the target was cut
        // short.
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        const ssize_t n = readlink(p.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size()) return {};
        const std::string t(target.data(), static_cast<size_t>(n));
        // A relative target counts from the folder of the link: if "out/a" points to "b", the next
        // name is "out/b".
        p = t[0] == '/' ? t : folderOf(p) + "/" + t;
    }
    return {};
}

bool isStream(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
}

WritePlace placeToWrite(const std::string& name, Streams streams) {
    WritePlace w;
    auto refuse = [&](const std::string& why) {
        w.kind = WritePlace::Refused;
        w.error = "cannot write '" + name + "': " + why;
        return w;
    };
    if (name.empty() || name.back() == '/') return refuse("not a file name");
    struct stat st{};
    if (stat(name.c_str(), &st) != 0) {
        // ENOENT also covers a missing folder; that is reported later, when create calls mkstemp
        // there.
        if (errno != ENOENT) return refuse(std::strerror(errno));
        // A new file, or the file a dangling link points at.
        w.entry = followLinks(name);
        if (w.entry.empty()) return refuse(std::strerror(ELOOP));
        return w;
    }
    if (S_ISREG(st.st_mode)) {
        w.entry = followLinks(name);
        if (w.entry.empty()) return refuse(std::strerror(ELOOP));
        return w;
    }
    if ((S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) && streams == Streams::Write) {
        w.kind = WritePlace::Stream;
        return w;
    }
    return refuse(std::string("it is ") + kindOf(st.st_mode) + ", not a file it may replace");
}

int writeAll(int fd, const char* data, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno and could repeat forever, so it is reported as EIO.
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

TempFile::~TempFile() { discard(); }

int TempFile::create(const std::string& name, Streams streams, std::string* err) {
    // The object may be used again; a pending file from an earlier create is removed first.
    discard();
    direct_ = false;
    const WritePlace w = placeToWrite(name, streams);
    if (w.kind == WritePlace::Refused) {
        if (err) *err = w.error;
        return -1;
    }
    name_ = name;
    if (w.kind == WritePlace::Stream) {
        // Without O_CREAT, a name that has vanished since the check is an error and not a new
        // regular file. O_NOCTTY keeps a terminal from becoming the controlling one.
        const int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            if (err) *err = "cannot write '" + name + "': " + std::strerror(errno);
            return -1;
        }
        struct stat st{};
        // placeToWrite judged the name, not this descriptor. If a regular file took its place in
        // between, it must not be written directly.
        if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
            close(fd);
            if (err) *err = "cannot write '" + name + "': it changed while it was opened";
            return -1;
        }
        direct_ = true;
        return fd;
    }
    // It has to be the same folder, since rename cannot cross file systems. For "out/a.wav" the
    // template is "out/.a.wav.tmp-XXXXXX".
    const std::string tmpl = folderOf(w.entry) + "/." + baseOf(w.entry) + ".tmp-XXXXXX";
    std::string buf = tmpl;  // mkstemp rewrites the X's in place
    int fd = mkstemp(buf.data());
    if (fd < 0) {
        if (err) *err = "cannot write '" + name + "': " + std::strerror(errno);
        return -1;
    }
    // mkstemp makes the file private (0600): give it the permissions of the
    // file it replaces, or the usual ones for a new file.
    struct stat old{};
    if (stat(w.entry.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        (void)fchmod(fd, old.st_mode & 07777);
    } else {
        // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives
        // a new file 0644.
        mode_t mask = umask(0);
        umask(mask);
        (void)fchmod(fd, 0666 & ~mask);
    }
    final_ = w.entry;
    tmp_ = buf;
    slot_ = publish(tmp_);
    return fd;
}

bool TempFile::commit(std::string* err) {
    if (direct_) return true;
    if (tmp_.empty()) {
        if (err) *err = "nothing to write to '" + name_ + "'";
        return false;
    }
    if (std::rename(tmp_.c_str(), final_.c_str()) != 0) {
        if (err) *err = "cannot write '" + name_ + "': " + std::strerror(errno);
        discard();
        return false;
    }
    withdraw(slot_);
    slot_ = -1;
    // The temporary name no longer exists after the rename; an empty tmp_ turns the destructor's
    // discard into a no-op.
    tmp_.clear();
    return true;
}

void TempFile::discard() {
    if (tmp_.empty()) return;
    withdraw(slot_);
    slot_ = -1;
    unlink(tmp_.c_str());
    tmp_.clear();
}

void removeTempFilesOnInterrupt() {
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool writeFileWhole(const std::string& path, const std::string& data, const char* what,
                    Streams streams, std::string* err) {
    TempFile tmp;
    const int fd = tmp.create(path, streams, err);
    if (fd < 0) return false;
    int e = writeAll(fd, data.data(), data.size());
    // close can report a write error that was held back until then, so it counts too, unless
    // writeAll already failed. On an error the function returns without commit, and the destructor
    // of tmp removes the temporary file.
    if (close(fd) != 0 && !e) e = errno;
    if (e) {
        *err = std::string("cannot write ") + what + " '" + path + "': " + std::strerror(e);
        return false;
    }
    return tmp.commit(err);
}

}  // namespace z60render
