// Audio files through libsndfile: reading a whole input file into memory and
// writing the rendered output block by block under a temporary name.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../cli/temp_file.h"

namespace z60render {

// Planar audio in memory.
struct Audio {
    double rate = 48000;
    std::vector<std::vector<float>> channels;  // each the same length
    std::string warning;  // what was wrong with a file that was read all the same

    size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// Reads a mono or stereo file (any format libsndfile reads). The file is
// opened once, so a FIFO or pipe reads as well as a file (it is taken in
// whole first). False with a sentence in *err when it cannot be read or has
// another channel count. A file that ends before the audio its header
// announces is read as far as it goes, with a sentence saying so in
// out->warning.
bool readAudio(const std::string& path, Audio* out, std::string* err);

// The libsndfile format for an output path, from its extension: WAV (.wav),
// AIFF (.aif, .aiff) or FLAC (.flac), always as 24-bit PCM. 0 for any other.
int outputFormat(const std::string& path);

// A file libsndfile reads or writes through its virtual I/O: read in place
// through a descriptor (fd >= 0), or held in memory.
struct VirtualFile {
    int fd = -1;
    std::string bytes;  // the content when held in memory
    int64_t size = 0;   // the file's length
    int64_t pos = 0;    // libsndfile's position
    int error = 0;      // errno of a read that failed
};

// An output file being written: a temporary file next to the file the path
// leads to, renamed into place by finish(); or, for a FIFO or character
// device (a pipe to a player, /dev/stdout), made in memory (its header needs
// its length) and written to it whole by finish().
class AudioWriter {
public:
    AudioWriter() = default;
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;
    ~AudioWriter();  // an unfinished file is removed

    bool open(const std::string& path, int format, double rate, int channels, std::string* err);
    // Appends frames from planar channel buffers starting at offset.
    bool write(const std::vector<std::vector<float>>& planar, size_t offset, size_t frames,
               std::string* err);
    // Closes the file and moves it to its final path.
    bool finish(std::string* err);

    uint64_t clipped = 0;  // samples beyond full scale, clipped in the file

private:
    SNDFILE* sf_ = nullptr;
    TempFile tmp_;
    int streamFd_ = -1;  // the FIFO or device written by finish()
    VirtualFile memory_;
    std::string path_;
    int channels_ = 0;
    std::vector<float> interleaved_;
};

}  // namespace z60render
