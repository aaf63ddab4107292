// Where a WAV or AIFF file's sample data lies and how long its header says
// it is, for telling a file that was cut short from a complete one (the
// reader quietly plays what is there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace z60render {

// The sample data of a file as its header announces it.
struct DataChunk {
    uint64_t offset = 0;    // where the samples start, in bytes from the file's start
    uint64_t declared = 0;  // bytes of samples the header announces
    uint64_t present = 0;   // bytes of samples the file holds from offset on
};

// Reads n bytes from position pos of the file into buf; false when the file
// does not hold them.
using ReadAt = std::function<bool(uint64_t pos, unsigned char* buf, size_t n)>;

// Walks the chunks of a RIFF/RF64/RIFX WAVE or a FORM AIFF/AIFC file of
// `size` bytes, read through readAt, up to its sample data. False for other
// formats, for a file without a data chunk, or when it cannot be read.
bool findDataChunk(uint64_t size, const ReadAt& readAt, DataChunk* out);

}  // namespace z60render
