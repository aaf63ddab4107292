// The audio processing of a block: amplifier hand-over with fades, resets, parameter application with a short mute around switch
// changes, the automatic input reference, one amplifier per distinct
// channel, latency alignment, output gain, meters, load and idling; a host
// block longer than the work buffers runs as consecutive pieces.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <numbers>

#include "plugin/fp_mode.h"
#include "plugin/instance.h"
#include "plugin/tail.h"

namespace {

// Clears frames off .. off + n - 1 of every output channel.
void zeroRange(const ProcessBlock& b, uint32_t off, uint32_t n) {
    for (uint32_t c = 0; c < b.outChannels; ++c) {
        if (b.out && b.out[c])
            std::memset(b.out[c] + off, 0, n * sizeof(float));
        else if (b.out64 && b.out64[c])
            std::memset(b.out64[c] + off, 0, n * sizeof(double));
    }
}

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// CPU time the calling thread has used, in nanoseconds: what the processor
// load figure counts, so that time the thread spends preempted on a busy
// machine does not read as load. 0 where the clock is not available.
int64_t threadCpuNs() {
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// How long each of the output's fades lasts, in seconds, so that it lasts
// the same at every sample rate.
struct FadeTimes {
    double handOver;    // each way, around a change of amplifier
    double switchOut;   // before a switch change takes effect
    double switchHold;  // silence after it (30 samples at 48 kHz)
    double switchIn;    // after the silence
};
constexpr FadeTimes FADES{0.003, 0.003, 0.000625, 0.004};

// Samples a time spans at the instance's rate: at least one.
int fadeSamples(const Plugin* p, double seconds) {
    return std::max(1, static_cast<int>(std::lround(seconds * p->sampleRate)));
}

// Starts a raised-cosine fade of the output: out (dir -1) or in (+1).
void startFade(Plugin* p, int dir, double seconds) {
    p->fadeLen = fadeSamples(p, seconds);
    p->fadePos = 0;
    p->fadeDir = dir;
    p->fadeHold = 0;
}

// After a switch change: silence while the switched circuit settles, then
// the fade-in.
void startSwitchFadeIn(Plugin* p) {
    startFade(p, +1, FADES.switchIn);
    p->fadeHold = fadeSamples(p, FADES.switchHold);
}

// The gain of the next output sample, given the output gain g: g without a
// fade. A fade-in that completes ends the fade; a completed fade-out stays
// silent until the hand-over or the switch change it waits for.
double fadeGain(Plugin* p, double g) {
    if (p->fadeDir == 0) return g;
    if (p->fadeHold > 0) {
        --p->fadeHold;
        return 0;
    }
    double w = 1;
    if (p->fadePos < p->fadeLen) {
        w = 0.5 - 0.5 * std::cos(std::numbers::pi * p->fadePos / p->fadeLen);
        ++p->fadePos;
    }
    if (p->fadeDir < 0) return (1 - w) * g;
    if (p->fadePos >= p->fadeLen) p->fadeDir = 0;
    return w * g;
}

void clearDelays(Plugin* p) {
    std::fill(std::begin(p->delayL), std::end(p->delayL), 0.0f);
    std::fill(std::begin(p->delayR), std::end(p->delayR), 0.0f);
    p->delayLPos = p->delayRPos = 0;
}

// A sample through a latency ring of LATENCY samples.
inline float delay(float* ring, int32_t& pos, float x) {
    const float y = ring[pos];
    ring[pos] = x;
    pos = pos == LATENCY - 1 ? 0 : pos + 1;
    return y;
}

// The amplifiers over frames start .. start + count - 1 of the work buffers.
void runRange(Plugin* p, int start, int count, bool processRight) {
    float* l = p->bufL.data() + start;
    float* r = p->bufR.data() + start;
    if (processRight)
        z60::processPair(*p->amp, *p->amp2, l, r, count);  // both circuits in one pass
    else
        p->amp->process(l, count);
}

void applySwitch(Plugin* p) {
    p->switchFade = false;
    for (int i = 0; i < N_PARAMS; ++i) p->applied[i] = p->param[i].load();
    p->applyTo(p->amp, false);
    if (!p->rightStale) p->applyTo(p->amp2, false);
}

// Puts the pending pair in place of the running amplifiers, at the current
// setting, and fades it in.
void swapPending(Plugin* p) {
    AmpPair* pair = p->pending;
    std::swap(p->amp, pair->amp);
    std::swap(p->amp2, pair->amp2);
    std::swap(p->proto, pair->proto);
    retire(p, pair);
    p->pending = nullptr;
    for (int i = 0; i < N_PARAMS; ++i) p->applied[i] = p->param[i].load();
    p->applyTo(p->amp, true);
    p->osFactor.store(p->amp->os);
    p->dualMono = p->rightStale = true;
    p->dirty.store(true);
    p->silentSamples = 0;
    clearDelays(p);
    if (p->amp->os == 1) {
        // Its latency line, filled while it warmed up: the fade-in starts
        // with the first sample it gives.
        std::copy(std::begin(p->delayP), std::end(p->delayP), std::begin(p->delayL));
        p->delayLPos = p->delayPPos;
    }
    p->building.store(false);
    startFade(p, +1, FADES.handOver);
    ask_main(p);  // frees the retired pair
    askBuild(p);  // the factor asked for may have moved on meanwhile
}

// Takes over a newly built amplifier pair behind fades; a reset request
// completes the hand-over at once.
void handOver(Plugin* p) {
    if (!p->pending && !p->switchFade) {
        if (AmpPair* pair = p->ready.exchange(nullptr)) {
            if (pair->amp->os == wantedFactor(p)) {
                p->pending = pair;
                p->applyTo(pair->amp, true);  // built at the neutral setting
                std::fill(std::begin(p->delayP), std::end(p->delayP), 0.0f);
                p->delayPPos = 0;
                startFade(p, -1, FADES.handOver);
            } else {
                retire(p, pair);  // asked for another factor meanwhile
                p->building.store(false);
                ask_main(p);
                askBuild(p);
            }
        }
    }
    if (p->pending && ((p->fadeDir < 0 && p->fadePos >= p->fadeLen) || p->resetReq.load()))
        swapPending(p);
}

void reset(Plugin* p) {
    if (p->pending) swapPending(p);
    *p->amp = *p->proto;
    p->applyTo(p->amp, true);
    p->dirty.store(false);
    // The values just applied may ask for another factor (set in the very
    // block the reset came with): its build is asked for here, as a change
    // of value would have asked for it.
    if (wantedFactor(p) != p->osFactor.load()) askBuild(p);
    p->switchFade = false;
    p->fadeLen = p->fadePos = p->fadeDir = p->fadeHold = 0;
    for (int i = 0; i < N_PARAMS; ++i) p->applied[i] = p->param[i].load();
    p->dualMono = p->rightStale = true;
    p->silentSamples = 0;
    clearDelays(p);
    p->idle.store(false);
    p->outGainTarget = std::pow(10.0, p->param[P_OUTPUT_LEVEL].load() / 20);
    p->outGain = -1;
}

void applyParams(Plugin* p) {
    if (!p->switchFade) {
        bool now = p->fadeDir != 0 || p->outGain < 0 || p->idle.load();
        if (!now) {
            bool switched = false;
            for (int i = 0; i < N_PARAMS; ++i)
                if (PD[i].names && i != P_OVERSAMPLING && i != P_INPUT_REF && i != P_SPEAKER &&
                    paramStep(i, p->param[i].load()) != paramStep(i, p->applied[i]))
                    switched = true;
            if (switched) {
                p->switchFade = true;
                startFade(p, -1, FADES.switchOut);
            } else {
                now = true;
            }
        }
        if (now) {
            for (int i = 0; i < N_PARAMS; ++i) p->applied[i] = p->param[i].load();
            p->applyTo(p->amp, false);
            if (!p->rightStale) p->applyTo(p->amp2, false);
        }
    }
    p->outGainTarget = std::pow(10.0, p->param[P_OUTPUT_LEVEL].load() / 20);
    p->silentSamples = 0;
    if (wantedFactor(p) != p->osFactor.load()) askBuild(p);
}

// Input frames off .. off + n - 1 into the work buffers; a channel the host
// gives no buffer for enters as silence.
template <class T>
void captureInput(Plugin* p, T* const* data, uint32_t channels, uint32_t off, uint32_t n) {
    const T* l = data[0];
    const T* r = channels > 1 ? data[1] : data[0];
    auto copy = [&](const T* src, float* dst) {
        if (!src) {
            std::fill(dst, dst + n, 0.0f);
            return;
        }
        for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[off + i]);
    };
    copy(l, p->bufL.data());
    copy(r, p->bufR.data());
}

// Normalises the input to the running peak of the player's signal.
void inputReference(Plugin* p, uint32_t n, bool stereo) {
    if (p->inPeakReset.exchange(false)) p->inPeak.store(0);
    if (p->inPeakLoad.exchange(false)) p->inPeak.store(p->inPeakLoaded.load());
    double pk = p->inPeak.load();
    float* l = p->bufL.data();
    float* r = p->bufR.data();
    for (uint32_t i = 0; i < n; ++i) {
        double x = std::fabs(l[i]);
        if (stereo) x = std::max(x, static_cast<double>(std::fabs(r[i])));
        double gain;
        if (std::isfinite(x) && x > pk && x > 1000) {
            pk = 1000;
            gain = 0.001;
        } else {
            if (std::isfinite(x) && x > pk) pk = x;
            gain = pk < 0.01 ? 100 : 1 / pk;
        }
        l[i] = static_cast<float>(l[i] * gain);
        if (stereo) r[i] = static_cast<float>(r[i] * gain);
    }
    p->inPeak.store(pk);
}

template <class T>
void writeOutput(const Plugin* p, T* const* data, uint32_t channels, uint32_t off, uint32_t n,
                 bool stereo) {
    for (uint32_t c = 0; c < channels; ++c) {
        if (!data[c]) continue;
        const float* src = (c == 1 && stereo) ? p->bufR.data() : p->bufL.data();
        for (uint32_t i = 0; i < n; ++i) data[c][off + i] = static_cast<T>(src[i]);
    }
}

void publishMeters(Plugin* p, bool processRight) {
    const z60::Parts& parts = p->amp->parts;
    auto scaled = [&](z60::Amp* a, double out[6]) {
        out[0] = a->pkIn / parts.swingIn;
        out[1] = a->pkChanA / parts.swingPre;
        out[2] = a->pkDiode / 0.6;
        out[3] = a->pkFet / 6.0;
        out[4] = a->pkEq / parts.swingPre;
        out[5] = a->pkPower * a->pkPower * 0.5 / parts.rSpk;
        a->pkIn = a->pkChanA = a->pkDiode = a->pkFet = a->pkEq = a->pkPower = 0;
    };
    double lv[6], rv[6];
    scaled(p->amp, lv);
    if (processRight) {
        scaled(p->amp2, rv);
        for (int k = 0; k < 6; ++k) lv[k] = std::max(lv[k], rv[k]);
    }
    for (int k = 0; k < 6; ++k) p->levels[k].store(lv[k]);
}

// Whether the audio stopped flowing since the last block for longer than
// max(3 blocks, 0.2 s): measured by the host's steady time when it gives one
// that runs on from the last block's, else by the wall clock.
bool audioGap(const Plugin* p, const ProcessBlock& b) {
    const double limit = std::max(3.0 * b.frames / p->sampleRate, 0.2);
    if (b.steadyTime >= 0 && p->nextSteady >= 0 && b.steadyTime >= p->nextSteady)
        return (b.steadyTime - p->nextSteady) / p->sampleRate > limit;
    return p->lastProcess != 0 && (nowNs() - p->lastProcess) * 1e-9 > limit;
}

// How a piece's channels run: two in and out (stereo), the right channel
// through its own amplifier (processRight), and whether alike input ran through
// both, so that the outputs are compared afterwards (compareAfter).
struct Channels {
    bool stereo = false;
    bool processRight = false;
    bool compareAfter = false;
};

// The host's input for frames off .. off + n - 1 into the work buffers;
// silence when the host gives none.
void capture(Plugin* p, const ProcessBlock& b, uint32_t off, uint32_t n) {
    if (b.in && b.inChannels > 0) {
        captureInput(p, b.in, b.inChannels, off, n);
    } else if (b.in64 && b.inChannels > 0) {
        captureInput(p, b.in64, b.inChannels, off, n);
    } else {
        std::fill(p->bufL.begin(), p->bufL.begin() + n, 0.0f);
        std::fill(p->bufR.begin(), p->bufR.begin() + n, 0.0f);
    }
}

// The dual-mono test on the input: while both channels have been alike, one
// amplifier serves both; once they differ, the right channel's amplifier
// takes over the left one's state (and latency line) and runs on its own
// until both outputs agree again.
Channels dualMonoBefore(Plugin* p, uint32_t n, bool stereo) {
    Channels c;
    c.stereo = stereo;
    if (stereo && std::memcmp(p->bufL.data(), p->bufR.data(), n * sizeof(float)) == 0) {
        c.processRight = !p->dualMono;
        c.compareAfter = true;
    } else if (stereo) {
        p->dualMono = false;
        if (p->rightStale) {
            *p->amp2 = *p->amp;
            std::copy(std::begin(p->delayL), std::end(p->delayL), std::begin(p->delayR));
            p->delayRPos = p->delayLPos;
            p->rightStale = false;
        }
        c.processRight = true;
    } else {
        p->dualMono = p->rightStale = true;
    }
    return c;
}

// The dual-mono test on the output: one amplifier's output serves both
// channels; alike input through both whose outputs agree goes back to one.
void dualMonoAfter(Plugin* p, uint32_t n, const Channels& c) {
    if (!c.processRight && c.stereo) std::copy_n(p->bufL.begin(), n, p->bufR.begin());
    if (c.processRight && c.compareAfter) {
        bool same = true;
        for (uint32_t i = 0; i < n && same; ++i) same = std::fabs(p->bufL[i] - p->bufR[i]) <= 1e-7f;
        if (same) p->dualMono = p->rightStale = true;
    }
}

// Below these the input and output count as silence; after IDLE_AFTER
// seconds of it the instance idles.
constexpr float SILENT_IN = 1e-6f;
constexpr double SILENT_OUT = 0.0003;
constexpr double IDLE_AFTER = 2;

float inputPeak(const Plugin* p, uint32_t n) {
    float pk = 0;
    for (uint32_t i = 0; i < n; ++i) pk = std::max({pk, std::fabs(p->bufL[i]), std::fabs(p->bufR[i])});
    return pk;
}

// Wakes an idling instance on input; returns whether it idles on.
bool idlesOn(Plugin* p, float inPk) {
    if (p->idle.load() && inPk >= SILENT_IN) {
        p->idle.store(false);
        p->silentSamples = 0;
    }
    return p->idle.load();
}

// The incoming amplifier hears the input while the running one fades out,
// so that it comes in settled into the signal.
void warmUpPending(Plugin* p, uint32_t n) {
    if (!p->pending) return;
    std::copy_n(p->bufL.begin(), n, p->bufP.begin());
    z60::Amp& a = *p->pending->amp;
    a.process(p->bufP.data(), static_cast<int>(n));
    if (a.os == 1)
        for (uint32_t i = 0; i < n; ++i) delay(p->delayP, p->delayPPos, p->bufP[i]);
}

// The amplifiers over the piece. A switch change waiting for its fade-out
// takes effect where that ends; returns that frame, or -1.
int runAmplifiers(Plugin* p, int n, bool processRight) {
    if (!p->switchFade) {
        runRange(p, 0, n, processRight);
        return -1;
    }
    const int g = std::min(p->fadeLen - p->fadePos, n);
    if (g <= 0) {
        applySwitch(p);
        runRange(p, 0, n, processRight);
        return 0;
    }
    runRange(p, 0, g, processRight);
    if (g == n) return -1;
    applySwitch(p);
    runRange(p, g, n - g, processRight);
    return g;
}

// A 1x amplifier's output through its latency line, to the delay the
// oversampling filter gives the others.
void alignLatency(Plugin* p, uint32_t n, bool processRight) {
    if (p->amp->os == 1)
        for (uint32_t i = 0; i < n; ++i) p->bufL[i] = delay(p->delayL, p->delayLPos, p->bufL[i]);
    if (processRight && p->amp2->os == 1)
        for (uint32_t i = 0; i < n; ++i) p->bufR[i] = delay(p->delayR, p->delayRPos, p->bufR[i]);
}

// The processor load figure: CPU time since t0 over the piece's duration, smoothed.
void measureLoad(Plugin* p, int64_t t0, uint32_t n) {
    const double load = (threadCpuNs() - t0) * 1e-9 / (n / p->sampleRate);
    p->cpuLoad.store(0.9 * p->cpuLoad.load() + 0.1 * load);
}

double outputPeak(const Plugin* p, uint32_t n, bool stereo) {
    double pk = 0;
    for (uint32_t i = 0; i < n; ++i) {
        pk = std::max(pk, static_cast<double>(std::fabs(p->bufL[i])));
        if (stereo) pk = std::max(pk, static_cast<double>(std::fabs(p->bufR[i])));
    }
    return pk;
}

// The output gain, gliding to its target, and the fades; at frame split a
// switch change took effect: silence, then the fade-in.
void applyGain(Plugin* p, uint32_t n, bool stereo, int split) {
    const double a = std::exp(-1 / (0.02 * p->sampleRate));
    double g = p->outGain >= 0 ? p->outGain : p->outGainTarget;
    for (uint32_t i = 0; i < n; ++i) {
        g += (p->outGainTarget - g) * (1 - a);
        double gain = 0;
        if (static_cast<int>(i) == split)
            startSwitchFadeIn(p);
        else
            gain = fadeGain(p, g);
        p->bufL[i] = static_cast<float>(p->bufL[i] * gain);
        if (stereo) p->bufR[i] = static_cast<float>(p->bufR[i] * gain);
    }
    p->outGain = g;
}

// The work buffers into the host's output, frames off .. off + n - 1.
void writeBack(const Plugin* p, const ProcessBlock& b, uint32_t off, uint32_t n, bool stereo) {
    if (b.out)
        writeOutput(p, b.out, b.outChannels, off, n, stereo);
    else if (b.out64)
        writeOutput(p, b.out64, b.outChannels, off, n, stereo);
}

// Publishes the stage meters ten times a second.
void meter(Plugin* p, uint32_t n, bool processRight) {
    p->meterCount += static_cast<int32_t>(n);
    if (p->meterCount >= p->sampleRate / 10) {
        p->meterCount = 0;
        publishMeters(p, processRight);
    }
}

// Counts silence in and out (not while a build runs) and idles after
// IDLE_AFTER seconds of it, with the load and meters at 0.
void detectIdle(Plugin* p, uint32_t n, float inPk, double outPk) {
    if (inPk < SILENT_IN && outPk < SILENT_OUT && !p->building.load())
        p->silentSamples += n;
    else
        p->silentSamples = 0;
    if (p->silentSamples >= static_cast<int64_t>(IDLE_AFTER * p->sampleRate) && !p->idle.load()) {
        p->idle.store(true);
        p->cpuLoad.store(0);
        for (auto& l : p->levels) l.store(0);
    }
}

// Frames off .. off + n - 1 of the host block, n at most the work buffers' size.
// Returns whether the instance idled through them (their output is silence).
bool processFrames(Plugin* p, const ProcessBlock& b, uint32_t off, uint32_t n) {
    handOver(p);
    if (p->resetReq.exchange(false) && p->proto) reset(p);
    if (p->dirty.exchange(false)) applyParams(p);

    const int64_t t0 = threadCpuNs();
    capture(p, b, off, n);
    const Channels ch = dualMonoBefore(p, n, b.inChannels > 1 && b.outChannels > 1);
    const float inPk = inputPeak(p, n);
    if (idlesOn(p, inPk)) {
        zeroRange(b, off, n);
        return true;
    }
    if (!z60::switchOn(p->param[P_INPUT_REF].load())) inputReference(p, n, ch.stereo);
    warmUpPending(p, n);
    const int split = runAmplifiers(p, static_cast<int>(n), ch.processRight);
    alignLatency(p, n, ch.processRight);
    dualMonoAfter(p, n, ch);
    measureLoad(p, t0, n);
    const double outPk = outputPeak(p, n, ch.stereo);
    applyGain(p, n, ch.stereo, split);
    writeBack(p, b, off, n, ch.stereo);
    meter(p, n, ch.processRight);
    detectIdle(p, n, inPk, outPk);
    return false;
}

// Returns whether the whole block was idle: every output channel silent.
bool processImpl(Plugin* p, const ProcessBlock& b) {
    checkTail(p);
    tellTail(p);
    if (!b.audio) return false;
    if (!p->amp) {
        zeroRange(b, 0, b.frames);
        return false;
    }
    const uint32_t n = b.frames;
    if (n == 0) return false;
    // Before the hand-over, which a reset completes at once.
    if (audioGap(p, b) && !p->idle.load()) p->resetReq.store(true);
    const uint32_t chunk = static_cast<uint32_t>(p->bufL.size()) - BUFFER_SLACK;
    bool quiet = true;
    for (uint32_t off = 0; off < n;) {
        const uint32_t m = std::min(chunk, n - off);
        if (!processFrames(p, b, off, m)) quiet = false;
        off += m;
    }
    return quiet;
}

}  // namespace

bool instProcess(Plugin* p, const ProcessBlock& b) {
    FlushDenormals ftz;
    bool quiet = false;
    try {
        quiet = processImpl(p, b);
    } catch (...) {
        if (b.audio) zeroRange(b, 0, b.frames);
    }
    p->lastProcess = nowNs();
    const int64_t t = b.steadyTime;
    p->nextSteady = t >= 0 && t <= INT64_MAX - b.frames ? t + static_cast<int64_t>(b.frames) : -1;
    return quiet;
}
