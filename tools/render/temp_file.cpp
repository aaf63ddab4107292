/*
 * Writes output under a hidden temporary name and renames it to the final one when complete. A
 * TempFile moves from create to commit or discard, and a non-empty tmp_ marks that a file is
 * pending. Pending paths are also listed in a fixed global table, which the signal handler walks
 * to delete them before the process ends.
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

namespace z60render {

namespace {

// Paths the interrupt handler removes. A slot is published by setting its
// flag after the path is in place, and withdrawn by clearing the flag first.
constexpr int SLOTS = 4;
constexpr size_t PATH_CAP = 4096;
char g_paths[SLOTS][PATH_CAP];
volatile sig_atomic_t g_used[SLOTS];

// The copy includes the terminating zero that unlink needs. With a path too long or no slot free
// it returns -1; the file still works but is not in the handler's table.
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

// Uses only calls allowed in a signal handler, hence the fixed arrays instead of strings.
// Restoring the default action and raising the signal again lets the parent see which signal ended
// the process.
void onSignal(int sig) {
    for (int i = 0; i < SLOTS; ++i)
        if (g_used[i]) unlink(g_paths[i]);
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

}  // namespace

TempFile::~TempFile() { discard(); }

int TempFile::create(const std::string& finalPath, std::string* err) {
    discard();
    if (finalPath.empty() || finalPath.back() == '/') {
        if (err) *err = "cannot write '" + finalPath + "': not a file name";
        return -1;
    }
    // Staying in the same folder keeps the rename within one file system: "out/a.csv" is written
    // as "out/.a.csv.tmp-" plus six characters.
    std::string tmpl = folderOf(finalPath) + "/." + baseOf(finalPath) + ".tmp-XXXXXX";
    std::string buf = tmpl;  // mkstemp rewrites the X's in place
    int fd = mkstemp(buf.data());
    if (fd < 0) {
        if (err) *err = "cannot write '" + finalPath + "': " + std::strerror(errno);
        return -1;
    }
    // mkstemp makes the file private (0600); give it the usual permissions.
    mode_t mask = umask(0);
    // The mask can only be read by setting it, so this puts it back. A mask of 022 yields mode
    // 0644.
    umask(mask);
    (void)fchmod(fd, 0666 & ~mask);
    final_ = finalPath;
    tmp_ = buf;
    slot_ = publish(tmp_);
    return fd;
}

bool TempFile::commit(std::string* err) {
    if (tmp_.empty()) {
        if (err) *err = "nothing to write to '" + final_ + "'";
        return false;
    }
    if (std::rename(tmp_.c_str(), final_.c_str()) != 0) {
        if (err) *err = "cannot write '" + final_ + "': " + std::strerror(errno);
        discard();
        return false;
    }
    // Withdrawn only after the rename, so a signal in between merely tries to delete a name
    // already gone. Clearing tmp_ then makes the destructor's discard do nothing.
    withdraw(slot_);
    slot_ = -1;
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
}

bool writeFileWhole(const std::string& path, const std::string& data, const char* what,
                    std::string* err) {
    TempFile tmp;
    const int fd = tmp.create(path, err);
    if (fd < 0) return false;
    int e = 0;
    // A write may take only part of the data, so the loop resumes at done. A result of 0 counts as
    // EIO, which prevents an endless loop.
    for (size_t done = 0; done < data.size() && !e;) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            e = n < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(n);
    }
    // Closing can report a delayed write error, so it is checked before the rename; an earlier
    // error takes precedence.
    if (close(fd) != 0 && !e) e = errno;
    if (e) {
        *err = std::string("cannot write ") + what + " '" + path + "': " + std::strerror(e);
        return false;
    }
    return tmp.commit(err);
}

}  // namespace z60render
