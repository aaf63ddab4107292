// Whether two path names reach the same file, judged by device and inode
// rather than by spelling, so that a render never writes over a file it
// reads, nor writes two things to one place.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace z60render {

// Where a path name leads: the file it names (through symbolic links), if
// there is one, and the directory entry its links lead to (its folder's
// device and inode and its last component), which a file renamed into place
// replaces.
struct FileIdentity {
    bool exists = false;  // the path names an existing file
    dev_t dev = 0;
    ino_t ino = 0;
    bool folderKnown = false;  // the path's folder exists
    dev_t folderDev = 0;
    ino_t folderIno = 0;
    std::string entry;  // the last component of the path
};

FileIdentity identify(const std::string& path);

// True when both name the same existing file, or the same directory entry
// (two names for one output that does not exist yet).
bool sameFile(const FileIdentity& a, const FileIdentity& b);

// A file a command reads or writes.
struct FileRole {
    const char* what;  // "the input", "the output", ...
    std::string path;  // empty when the command line has none
    bool written;
};

// The sentence refusing the first two roles that reach one file while at
// least one of them is written, or empty when there are none.
std::string sharedFile(const std::vector<FileRole>& roles);

}  // namespace z60render
