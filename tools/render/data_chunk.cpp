#include "data_chunk.h"

#include <cstring>

namespace z60render {

namespace {

uint64_t littleEndian(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

uint64_t bigEndian(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

// A RIFF chunk size of all ones in an RF64 file defers to the ds64 chunk.
constexpr uint64_t RF64_DEFERRED = 0xffffffffu;

}  // namespace

bool findDataChunk(uint64_t size, const ReadAt& readAt, DataChunk* out) {
    if (size < 12) return false;

    unsigned char head[12];
    if (!readAt(0, head, sizeof head)) return false;
    const bool riff = std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0;
    const bool rifx = std::memcmp(head, "RIFX", 4) == 0;
    const bool aiff = std::memcmp(head, "FORM", 4) == 0 &&
                      (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
    if (!((riff || rifx) && std::memcmp(head + 8, "WAVE", 4) == 0) && !aiff) return false;
    auto number = [&](const unsigned char* p, int bytes) {
        return riff ? littleEndian(p, bytes) : bigEndian(p, bytes);
    };

    uint64_t ds64Data = 0;  // the data size an RF64 file keeps in its ds64 chunk
    for (uint64_t pos = 12; pos + 8 <= size;) {
        unsigned char chunk[8];
        if (!readAt(pos, chunk, sizeof chunk)) return false;
        const uint64_t length = number(chunk + 4, 4);
        if (std::memcmp(chunk, "ds64", 4) == 0) {
            unsigned char ds[16];
            if (readAt(pos + 8, ds, sizeof ds)) ds64Data = littleEndian(ds + 8, 8);
        } else if (!aiff && std::memcmp(chunk, "data", 4) == 0) {
            out->offset = pos + 8;
            out->declared = length == RF64_DEFERRED && ds64Data ? ds64Data : length;
            out->present = size - out->offset;
            return true;
        } else if (aiff && std::memcmp(chunk, "SSND", 4) == 0) {
            // Two numbers precede the samples: an offset into the data and a block size.
            unsigned char ssnd[4];
            if (length < 8 || !readAt(pos + 8, ssnd, sizeof ssnd)) return false;
            const uint64_t skip = bigEndian(ssnd, 4);
            out->offset = pos + 16 + skip;
            out->declared = length - 8 >= skip ? length - 8 - skip : 0;
            out->present = size > out->offset ? size - out->offset : 0;
            return true;
        }
        pos += 8 + length + (length & 1);  // chunks are padded to an even length
    }
    return false;
}

}  // namespace z60render
