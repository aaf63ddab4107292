// A file written under a temporary name next to its final path and renamed
// into place on success, so that a failed or interrupted run leaves no
// partial output behind.
#pragma once

#include <string>

namespace z60render {

class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();  // removes the temporary file unless it was committed

    // Creates a new, empty temporary file in the folder of finalPath and
    // returns its open descriptor (the caller closes it), or -1 with a
    // sentence in *err.
    int create(const std::string& finalPath, std::string* err);
    // Renames the temporary file to the final path. False with a sentence in
    // *err (and the temporary file removed) on failure.
    bool commit(std::string* err);
    // Removes the temporary file if it still exists.
    void discard();

    const std::string& path() const { return tmp_; }

private:
    std::string final_, tmp_;
    int slot_ = -1;  // entry in the interrupt clean-up table
};

// Writes data as the whole content of path: into a temporary file beside it,
// renamed into place once written and closed. False with a sentence naming
// what (e.g. "state file") and the path in *err on failure, leaving path as
// it was.
bool writeFileWhole(const std::string& path, const std::string& data, const char* what,
                    std::string* err);

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove every
// uncommitted temporary file before the process ends.
void removeTempFilesOnInterrupt();

}  // namespace z60render
