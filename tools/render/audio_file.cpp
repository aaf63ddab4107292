/*
 * Decodes sound files into planar float buffers and encodes planar blocks into sound files, with
 * libsndfile doing the format work. Reading starts in openInput, which settles whether the bytes
 * stay behind a descriptor or sit in memory; the callbacks in virtualIo serve both cases from one
 * VirtualFile, and truncation looks at the same bytes again afterwards. Writing goes through open,
 * then write for successive blocks, then finish, which alone puts the output in place. Ordinary
 * output goes straight to a temporary file's descriptor, while direct output is built in memory_
 * and sent at the end.
 */
#include "audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <cstdio>

#include "data_chunk.h"

namespace z60render {

namespace {

// Bytes of one sample of a libsndfile format's encoding, 0 when it has no
// fixed size (compressed and ADPCM encodings).
int bytesPerSample(int format) {
    // The format word also carries the container, so it is masked down to the encoding first:
    // SF_FORMAT_WAV | SF_FORMAT_PCM_24 gives 3.
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            return 1;
        case SF_FORMAT_PCM_16:
            return 2;
        case SF_FORMAT_PCM_24:
            return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return 4;
        case SF_FORMAT_DOUBLE:
            return 8;
        default:
            return 0;
    }
}

std::string secondsText(double frames, double rate) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f s", frames / rate);
    return buf;
}

// Reads up to n bytes at pos of a virtual file; the count read (short at its end).
size_t readVirtual(VirtualFile& f, int64_t pos, void* buf, size_t n) {
    if (pos < 0 || pos >= f.size) return 0;
    // The check above keeps the difference positive. With size 100 and pos 90, a request for 64
    // bytes becomes 10.
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), f.size - pos));
    if (f.fd < 0) {
        std::memcpy(buf, f.bytes.data() + pos, n);
        return n;
    }
    size_t done = 0;
    while (done < n) {
        // pread ignores the descriptor's own offset, which openInput has left at the file's end.
        const ssize_t got = pread(f.fd, static_cast<char*>(buf) + done, n - done,
                                  static_cast<off_t>(pos) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // libsndfile sees only a short count, which looks like the end of the file, so the
            // errno is kept for readAudio to report.
            if (got < 0) f.error = errno;
            break;
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

// libsndfile's view of a VirtualFile.
sf_count_t vLength(void* user) { return static_cast<VirtualFile*>(user)->size; }

// A target before the start is refused and leaves pos unchanged. One past the end is accepted: a
// read there returns 0, and a write first fills the gap with zero bytes.
sf_count_t vSeek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<VirtualFile*>(user);
    const int64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->size : 0;
    if (base + offset < 0) return -1;
    f->pos = base + offset;
    return f->pos;
}

sf_count_t vRead(void* ptr, sf_count_t count, void* user) {
    auto* f = static_cast<VirtualFile*>(user);
    const size_t want = static_cast<size_t>(std::max<sf_count_t>(count, 0));
    const size_t n = readVirtual(*f, f->pos, ptr, want);
    f->pos += static_cast<int64_t>(n);
    return static_cast<sf_count_t>(n);
}

sf_count_t vWrite(const void* ptr, sf_count_t count, void* user) {
    auto* f = static_cast<VirtualFile*>(user);
    if (f->fd >= 0 || count < 0) return 0;  // only a file in memory is written
    const size_t end = static_cast<size_t>(f->pos + count);
    // The buffer only ever grows. Rewriting 44 header bytes at the start of 1000 leaves the size
    // at 1000 and pos at 44, so a header can be updated after the samples.
    if (end > f->bytes.size()) f->bytes.resize(end);
    std::memcpy(f->bytes.data() + f->pos, ptr, static_cast<size_t>(count));
    f->pos = static_cast<int64_t>(end);
    f->size = static_cast<int64_t>(f->bytes.size());
    return count;
}

sf_count_t vTell(void* user) { return static_cast<VirtualFile*>(user)->pos; }

// SF_VIRTUAL_IO fixes this order: length, seek, read, write, tell.
SF_VIRTUAL_IO virtualIo = {vLength, vSeek, vRead, vWrite, vTell};

// Opens a file for reading once: read in place when it can seek, else taken
// in whole (a FIFO or pipe cannot be read twice). The system's own words for
// a missing or unreadable file in *err.
bool openInput(const std::string& path, VirtualFile* f, std::string* err) {
    f->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f->fd < 0) {
        *err = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    struct stat st{};
    // Opening a folder read-only succeeds, so it has to be caught here.
    if (fstat(f->fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        *err = "cannot read '" + path + "': it is a folder";
        return false;
    }
    // Test and measurement in one: a pipe gives -1 and falls through to the loop below, a seekable
    // file gives its length.
    const off_t end = lseek(f->fd, 0, SEEK_END);
    if (end >= 0) {
        f->size = end;
        return true;
    }
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = read(f->fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *err = "cannot read '" + path + "': " + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        f->bytes.append(buf, static_cast<size_t>(n));
    }
    close(f->fd);
    // From here on readVirtual takes its data from bytes, and the Descriptor in readAudio, which
    // refers to this same field, finds nothing left to close.
    f->fd = -1;
    f->size = static_cast<int64_t>(f->bytes.size());
    return true;
}

// The warning for a file whose header announces more audio than it holds,
// or empty.
std::string truncation(const std::string& path, VirtualFile& file, const SF_INFO& info,
                       sf_count_t framesRead) {
    const std::string intro = "'" + path + "' is cut short: its header announces ";
    if (framesRead < info.frames)
        return intro + secondsText(static_cast<double>(info.frames), info.samplerate) +
               " of audio, the file holds " +
               secondsText(static_cast<double>(framesRead), info.samplerate);
    // All the frames libsndfile reported were delivered, but its count may already be fitted to a
    // shortened file, so the sizes in the header itself are compared.
    DataChunk data;
    const ReadAt readAt = [&file](uint64_t pos, unsigned char* buf, size_t n) {
        return readVirtual(file, static_cast<int64_t>(pos), buf, n) == n;
    };
    if (!findDataChunk(static_cast<uint64_t>(file.size), readAt, &data) ||
        data.declared <= data.present)
        return {};
    // For 24-bit stereo this is 3 * 2 = 6, so 600000 declared bytes are 100000 frames, or 2.083 s
    // at 48000 Hz. Encodings without a fixed size give 0, which must be caught before the
    // divisions.
    const uint64_t frameBytes = static_cast<uint64_t>(bytesPerSample(info.format)) * info.channels;
    if (frameBytes == 0)
        return intro + std::to_string(data.declared) + " bytes of audio, the file holds " +
               std::to_string(data.present);
    return intro + secondsText(static_cast<double>(data.declared / frameBytes), info.samplerate) +
           " of audio, the file holds " +
           secondsText(static_cast<double>(data.present / frameBytes), info.samplerate);
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int& fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

}  // namespace

bool readAudio(const std::string& path, Audio* out, std::string* err) {
    VirtualFile file;
    // Covers every return below, including a failure in openInput after the descriptor was opened.
    // Being declared after file, it is destroyed before the field it refers to.
    Descriptor closer{file.fd};
    if (!openInput(path, &file, err)) return false;
    SF_INFO info{};
    SNDFILE* sf = sf_open_virtual(&virtualIo, SFM_READ, &info, &file);
    if (!sf) {
        *err = "cannot read '" + path + "': " +
               (file.error ? std::strerror(file.error) : sf_strerror(nullptr));
        return false;
    }
    if (info.channels != 1 && info.channels != 2) {
        *err = "'" + path + "' has " + std::to_string(info.channels) +
               " channels; only mono and stereo files can be rendered";
        sf_close(sf);
        return false;
    }
    if (info.samplerate <= 0) {
        *err = "'" + path + "' has no valid sample rate";
        sf_close(sf);
        return false;
    }
    const int ch = info.channels;
    out->rate = info.samplerate;
    out->channels.assign(ch, {});
    std::vector<float> buf(4096 * ch);
    sf_count_t frames = 0;
    for (;;) {
        // Counts are in frames, not samples: in stereo, frame i lies at buf[2 * i] and buf[2 * i +
        // 1].
        sf_count_t got = sf_readf_float(sf, buf.data(), 4096);
        if (got <= 0) break;
        frames += got;
        for (int c = 0; c < ch; ++c)
            for (sf_count_t i = 0; i < got; ++i) out->channels[c].push_back(buf[i * ch + c]);
    }
    // The error state belongs to the handle, so it is fetched before the close.
    int e = sf_error(sf);
    sf_close(sf);
    // A failed read ends the loop just as the end of the file does; without this check the part
    // read could pass for a file cut short.
    if (file.error) {
        *err = "cannot read '" + path + "': " + std::strerror(file.error);
        return false;
    }
    if (e != SF_ERR_NO_ERROR) {
        *err = "cannot read '" + path + "': " + sf_error_number(e);
        return false;
    }
    // Needs the descriptor still open: sf_close leaves it alone for virtual I/O, and closer runs
    // only on return.
    out->warning = truncation(path, file, info, frames);
    return true;
}

int outputFormat(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // In "takes.v2/out" the last dot belongs to the folder, so the path has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "wav") return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    if (ext == "aif" || ext == "aiff") return SF_FORMAT_AIFF | SF_FORMAT_PCM_24;
    if (ext == "flac") return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    return 0;
}

AudioWriter::~AudioWriter() {
    // Closing may still write through to the temporary file or memory_, so it comes before the
    // rest of the cleanup.
    if (sf_) sf_close(sf_);
    if (streamFd_ >= 0) close(streamFd_);
    tmp_.discard();
}

bool AudioWriter::open(const std::string& path, int format, double rate, int channels,
                       std::string* err) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(rate));
    info.channels = channels;
    info.format = format;
    if (!sf_format_check(&info)) {
        *err = "cannot write '" + path + "' in that format at " +
               std::to_string(info.samplerate) + " Hz";
        return false;
    }
    const int fd = tmp_.create(path, Streams::Write, err);
    if (fd < 0) return false;
    if (tmp_.direct()) {
        streamFd_ = fd;
        memory_ = VirtualFile{};
        sf_ = sf_open_virtual(&virtualIo, SFM_WRITE, &info, &memory_);
    } else {
        // SF_TRUE hands the descriptor over to libsndfile, so sf_close closes it and streamFd_
        // stays -1.
        sf_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
        if (!sf_) close(fd);
    }
    if (!sf_) {
        *err = "cannot write '" + path + "': " + sf_strerror(nullptr);
        tmp_.discard();
        return false;
    }
    // Clip samples beyond full scale instead of letting the integer conversion wrap.
    sf_command(sf_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    path_ = path;
    channels_ = channels;
    return true;
}

bool AudioWriter::write(const std::vector<std::vector<float>>& planar, size_t offset,
                        size_t frames, std::string* err) {
    if (!sf_) return false;
    interleaved_.resize(frames * channels_);
    for (int c = 0; c < channels_; ++c)
        for (size_t i = 0; i < frames; ++i) {
            // The caller must supply channels_ buffers of at least offset + frames samples;
            // nothing here checks it.
            float x = planar[c][offset + i];
            // Counts samples, not frames: a stereo frame beyond range on both sides adds 2, and
            // exactly 1.0 adds nothing.
            if (std::fabs(x) > 1.0f) ++clipped;
            interleaved_[i * channels_ + c] = x;
        }
    sf_count_t n = static_cast<sf_count_t>(frames);
    if (sf_writef_float(sf_, interleaved_.data(), n) != n) {
        *err = "cannot write '" + path_ + "': " + sf_strerror(sf_);
        return false;
    }
    return true;
}

bool AudioWriter::finish(std::string* err) {
    if (!sf_) return false;
    sf_write_sync(sf_);
    int e = sf_close(sf_);
    // Cleared even when closing failed, so that the destructor does not close the handle again.
    sf_ = nullptr;
    if (e != 0) {
        *err = "cannot write '" + path_ + "': " + sf_error_number(e);
        tmp_.discard();
        return false;
    }
    if (streamFd_ >= 0) {
        // Only after sf_close does memory_ hold the finished header, so nothing is sent earlier.
        int w = writeAll(streamFd_, memory_.bytes.data(), memory_.bytes.size());
        // Closing can report a failure of its own, but an earlier error from writeAll takes
        // precedence.
        if (close(streamFd_) != 0 && !w) w = errno;
        streamFd_ = -1;
        memory_ = VirtualFile{};
        if (w) {
            *err = "cannot write '" + path_ + "': " + std::strerror(w);
            return false;
        }
    }
    return tmp_.commit(err);
}

}  // namespace z60render
