#include "audio_file.h"

#include <fcntl.h>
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

// The warning for a file whose header announces more audio than it holds,
// or empty.
std::string truncation(const std::string& path, const SF_INFO& info, sf_count_t framesRead) {
    const std::string intro = "'" + path + "' is cut short: its header announces ";
    if (framesRead < info.frames)
        return intro + secondsText(static_cast<double>(info.frames), info.samplerate) +
               " of audio, the file holds " +
               secondsText(static_cast<double>(framesRead), info.samplerate);
    DataChunk data;
    if (!findDataChunk(path, &data) || data.declared <= data.present) return {};
    const uint64_t frameBytes = static_cast<uint64_t>(bytesPerSample(info.format)) * info.channels;
    if (frameBytes == 0)
        return intro + std::to_string(data.declared) + " bytes of audio, the file holds " +
               std::to_string(data.present);
    return intro + secondsText(static_cast<double>(data.declared / frameBytes), info.samplerate) +
           " of audio, the file holds " +
           secondsText(static_cast<double>(data.present / frameBytes), info.samplerate);
}

}  // namespace

bool readAudio(const std::string& path, Audio* out, std::string* err) {
    // The system's own words for a missing or unreadable file.
    int probe = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0) {
        *err = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    close(probe);
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf) {
        *err = "cannot read '" + path + "': " + sf_strerror(nullptr);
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
        sf_count_t got = sf_readf_float(sf, buf.data(), 4096);
        if (got <= 0) break;
        frames += got;
        for (int c = 0; c < ch; ++c)
            for (sf_count_t i = 0; i < got; ++i) out->channels[c].push_back(buf[i * ch + c]);
    }
    int e = sf_error(sf);
    sf_close(sf);
    if (e != SF_ERR_NO_ERROR) {
        *err = "cannot read '" + path + "': " + sf_error_number(e);
        return false;
    }
    out->warning = truncation(path, info, frames);
    return true;
}

int outputFormat(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "wav") return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    if (ext == "aif" || ext == "aiff") return SF_FORMAT_AIFF | SF_FORMAT_PCM_24;
    if (ext == "flac") return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    return 0;
}

AudioWriter::~AudioWriter() {
    if (sf_) sf_close(sf_);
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
    int fd = tmp_.create(path, err);
    if (fd < 0) return false;
    sf_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!sf_) {
        *err = "cannot write '" + path + "': " + sf_strerror(nullptr);
        close(fd);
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
            float x = planar[c][offset + i];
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
    sf_ = nullptr;
    if (e != 0) {
        *err = "cannot write '" + path_ + "': " + sf_error_number(e);
        tmp_.discard();
        return false;
    }
    return tmp_.commit(err);
}

}  // namespace z60render
