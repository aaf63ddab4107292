// Files written whole: under a temporary name next to the file a name leads
// to, renamed into place on success, so that a failed or interrupted run
// leaves no partial output behind. Symbolic links are followed (the link
// stays, its target gets the content); a FIFO or a character device such as
// /dev/stdout is written directly where the caller allows it; anything else
// that is not a file (a folder, a socket) is refused and never replaced.
#pragma once

#include <cstddef>
#include <string>

namespace z60render {

// Whether a name that is a FIFO or a character device may be written
// directly (an audio output piped to a player, a table to /dev/stdout) or is
// refused (a file the program keeps for itself).
enum class Streams { Refuse, Write };

// What writing a name would do.
struct WritePlace {
    enum Kind { File, Stream, Refused };
    Kind kind = File;
    // File: the name the finished file is renamed to, with symbolic links
    // followed to the name they point at (which need not exist yet).
    std::string entry;
    std::string error;  // Refused: a sentence naming the path and why
};

WritePlace placeToWrite(const std::string& name, Streams streams);

// The name a path's symbolic links lead to, followed link by link while they
// exist, so a dangling link leads to the name it points at; the path itself
// when it is no link. Empty when the links loop or cannot be read.
std::string followLinks(const std::string& path);

// True when the path names (through links) a FIFO or a character device.
bool isStream(const std::string& path);

// Writes all of data to fd, retrying interrupted writes; 0 or the errno.
int writeAll(int fd, const char* data, size_t size);

class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();  // removes the temporary file unless it was committed

    // Opens where name is written, as placeToWrite says: a new, empty
    // temporary file in the folder of the file name leads to, or the FIFO or
    // device itself (direct()). Returns the open descriptor (the caller
    // closes it), or -1 with a sentence in *err.
    int create(const std::string& name, Streams streams, std::string* err);
    // Renames the temporary file to the final path (nothing to do for a
    // direct write). False with a sentence in *err (and the temporary file
    // removed) on failure.
    bool commit(std::string* err);
    // Removes the temporary file if it still exists.
    void discard();

    // The descriptor create() returned is the named FIFO or device itself.
    bool direct() const { return direct_; }
    const std::string& path() const { return tmp_; }

private:
    std::string name_, final_, tmp_;
    bool direct_ = false;
    int slot_ = -1;  // entry in the interrupt clean-up table
};

// Writes data as the whole content of path: into a temporary file beside the
// file it leads to, renamed into place once written and closed, or directly
// into a FIFO or device when streams allows it. False with a sentence naming
// what (e.g. "state file") and the path in *err on failure, leaving the file
// as it was.
bool writeFileWhole(const std::string& path, const std::string& data, const char* what,
                    Streams streams, std::string* err);

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove every
// uncommitted temporary file before the process ends, and ignores SIGPIPE so
// that a reader of a pipe going away is a write error rather than the end.
void removeTempFilesOnInterrupt();

}  // namespace z60render
