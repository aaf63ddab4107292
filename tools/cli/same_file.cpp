/*
 * Decides whether path names collide by comparing stat results instead of spellings. For each path
 * identify records the existing file it reaches and, separately, the folder and last component
 * that a rename would replace. sameFile accepts a match on either, and sharedFile applies it to
 * pairs of named roles of which at least one is written.
 */
#include "same_file.h"

#include <sys/stat.h>

#include "temp_file.h"

namespace z60render {

FileIdentity identify(const std::string& path) {
    FileIdentity id;
    struct stat st{};
    if (!path.empty() && stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
    }
    // The entry a file written there is renamed to: where the links lead.
    std::string p = path.empty() ? path : followLinks(path);
    // followLinks gives an empty string when the links loop or cannot be read; the name as given
    // is used then.
    if (p.empty()) p = path;
    const size_t slash = p.rfind('/');
    // "a.wav" gives ".", "/a.wav" gives "/" and "out/a.wav" gives "out".
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    id.entry = slash == std::string::npos ? p : p.substr(slash + 1);
    if (!id.entry.empty() && stat(folder.c_str(), &st) == 0) {
        id.folderKnown = true;
        id.folderDev = st.st_dev;
        id.folderIno = st.st_ino;
    }
    return id;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    // Catches hard links too: their entries differ, but device and inode are the same.
    if (a.exists && b.exists && a.dev == b.dev && a.ino == b.ino) return true;
    return a.folderKnown && b.folderKnown && a.folderDev == b.folderDev &&
           a.folderIno == b.folderIno && a.entry == b.entry;
}

std::string sharedFile(const std::vector<FileRole>& roles) {
    std::vector<FileIdentity> ids;
    // A role without a path still gets an entry, so that ids[i] belongs to roles[i].
    for (const FileRole& r : roles) ids.push_back(r.path.empty() ? FileIdentity{} : identify(r.path));
    for (size_t j = 1; j < roles.size(); ++j)
        for (size_t i = 0; i < j; ++i) {
            const FileRole &a = roles[i], &b = roles[j];
            if (a.path.empty() || b.path.empty() || !(a.written || b.written)) continue;
            if (sameFile(ids[i], ids[j]))
                return std::string(b.what) + " '" + b.path + "' is the same file as " + a.what +
                       " '" + a.path + "'; nothing was written";
        }
    return {};
}

}  // namespace z60render
