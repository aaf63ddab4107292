// Where a WAV or AIFF file's sample data lies and how long its header says
// it is, for telling a file that was cut short from a complete one (the
// reader quietly plays what is there).
#pragma once

#include <cstdint>
#include <string>

namespace z60render {

// The sample data of a file as its header announces it.
struct DataChunk {
    uint64_t offset = 0;    // where the samples start, in bytes from the file's start
    uint64_t declared = 0;  // bytes of samples the header announces
    uint64_t present = 0;   // bytes of samples the file holds from offset on
};

// Walks the chunks of a RIFF/RF64/RIFX WAVE or a FORM AIFF/AIFC file up to
// its sample data. False for other formats, for a file without a data
// chunk, or when it cannot be read.
bool findDataChunk(const std::string& path, DataChunk* out);

}  // namespace z60render
