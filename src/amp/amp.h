// The complete amplifier for one audio channel at one host rate and one
// oversampling factor: the simulated preamp with its spring tank, optional
// oversampling around it, the power amp's response and soft clipping, the
// output capacitor into the load, the optional speaker, and the output scaling.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "amp/core.h"
#include "amp/iir.h"
#include "amp/parts.h"
#include "amp/setting.h"
#include "amp/speaker.h"

namespace z60 {

// Volts at the circuit input for one host sample: non-finite samples enter
// as 0 V, everything else is scaled and limited to +-20 V.
inline double inputVolts(float sample, double inScale) {
    if (!(std::fabs(sample) <= 3.402823466e38f)) return 0;
    const double x = sample * inScale;
    return x > 20 ? 20 : x < -20 ? -20 : x;
}

// The power amp's soft clip: above the knee the magnitude approaches the ceiling.
inline double softClip(double u, double knee, double ceiling) {
    const double a = std::fabs(u);
    if (a <= knee) return u;
    const double span = ceiling - knee;
    return std::copysign(knee + span * std::tanh((a - knee) / span), u);
}

// Coefficients in each phase of the oversampling filter, which is
// PHASE_TAPS * os - 1 taps long and linear-phase.
inline constexpr int PHASE_TAPS = 32;
inline constexpr int filterTaps(int os) { return PHASE_TAPS * os - 1; }
// The circuit step within a host sample whose output completes the
// down-sampled host sample.
inline constexpr int outputPhase(int os) { return os - 2; }
// Host samples by which the oversampling delays the sound: the filter runs
// once up and once down (twice half its length less one, in circuit
// samples), less the phase the host sample is taken at, over the factor. The
// same at every factor; at 1x the plug-in delays by as much.
inline constexpr int oversamplingDelay(int os) { return (filterTaps(os) - 1 - outputPhase(os)) / os; }
inline constexpr int OS_DELAY = oversamplingDelay(2);
static_assert(oversamplingDelay(4) == OS_DELAY && (filterTaps(4) - 1 - outputPhase(4)) % 4 == 0 &&
              (filterTaps(2) - 1 - outputPhase(2)) % 2 == 0);

struct Amp {
    double sampleRate = 48000;
    int32_t os = 1;
    Core core;           // the running circuit at sampleRate * os
    Parts parts;
    Setting target;      // the setting the core glides toward
    bool live = false;   // init has completed
    int32_t glideCount = 0;
    double inScale = 0.1;  // volts per unit of digital sample value
    bool powerOn = true;
    bool speakerOn = false;
    double spkMix = -1;    // crossfade terminals (0) .. speaker (1)
    Iir paFilter;          // the power amp's frequency response
    Iir hpFilter;          // the output capacitor into the load
    double clipMax = 0;
    double clipKnee = 0;
    g12t::Speaker speaker;
    // Stage peaks, raised here, read and cleared by the plug-in.
    double pkIn = 0, pkChanA = 0, pkDiode = 0, pkFet = 0, pkEq = 0, pkPower = 0;
    int32_t taps = 0;              // oversampling filter length (0 at 1x)
    std::vector<double> fir;       // the filter
    std::vector<double> poly;      // its os phases of PHASE_TAPS coefficients
    std::vector<double> upHist;    // last PHASE_TAPS inputs, stored twice
    std::vector<double> downHist;  // last taps circuit outputs, stored twice
    std::vector<double> phaseIn;   // circuit inputs of the current host sample
    double hostY = 0;              // output of the current host sample
    int32_t upPos = 0;
    int32_t downPos = 0;
    Core snapshot;       // the core right after settling, for recovery
    int32_t muteCount = 0;  // host samples left in the recovery hold-off
    // Largest circuit output (V) the op-amp rails allow, with margin; a
    // circuit output beyond it, or a non-finite one, is a blow-up.
    double railLimit = HUGE_VAL;
    bool blown = false;  // run1 saw a blow-up since process last looked

    // Builds, settles (0.5 s, abandoned early when abort reads true) and
    // prepares every filter. Runs on a worker thread.
    void init(double rate, int factor, const Parts& p, const Setting& s,
              const std::atomic<bool>* abort = nullptr);
    // Processes n samples in place.
    void process(float* samples, int n);
    // One circuit-rate step after the oversampling filter: input in volts,
    // output as a fraction of digital full scale.
    double run1(double x);

    // Process in parts, as process runs them for every host sample: the
    // input with the knob glide and up-sampling into phaseIn (os circuit
    // inputs); after each circuit step (phase ph, outputs y) the stages
    // behind the circuit and down-sampling into hostY; then the guard, which
    // gives the sample to write.
    void hostInput(float sample);
    void phaseOutput(int ph, const double* y);
    float hostOutput();

private:
    double afterCircuit(const double* y);
    void glideStep();
    void recover();
};

// Processes a left and a right channel of n samples in place through two
// amplifiers: a.process(l), then b.process(r). (Stepping both circuits side
// by side, sample by sample, read their shared operators once but ran
// slower: the two circuits' data do not fit the first-level cache together.)
void processPair(Amp& a, Amp& b, float* l, float* r, int n);

}  // namespace z60
