/*
 * Turns a parameter id into what the host shows for it: name, group, range, current value and
 * text. PD and MODULE are both indexed by id, so a parameter must stand at the same place in each.
 * The host callbacks check ids and pointers, then leave the text work to valueText and textValue,
 * which need no instance and index PD unchecked. Of the functions defined here, only par_value
 * reads the instance, and none of them changes a parameter.
 */
#include "plugin/params.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "amp/knob_laws.h"
#include "plugin/number_text.h"
#include "plugin/clap_shell.h"

namespace {

// In this and the lists below, a name's position is the parameter value it stands for: 0 shows
// "Pushed in", 1 "Pulled". Reordering a list would change what existing values mean.
const char* const N_PULL[] = {"Pushed in", "Pulled"};
const char* const N_CHAN[] = {"A", "B"};
const char* const N_JACK[] = {"High (1 Mohm)", "Low (60 kohm, -12 dB)"};
const char* const N_PWR[] = {"Linear (no clipping)", "On (clipping at 100 W into 4 ohm)"};
const char* const N_OS[] = {"1x", "2x", "4x"};
const char* const N_TAP[] = {z60::TAPER_NAMES[0].value, z60::TAPER_NAMES[1].value,
                             z60::TAPER_NAMES[2].value};
const char* const N_SPK[] = {"Off (speaker terminals)", "On (2 x 12\" G12T-75, open back)"};

// The group a host shows each parameter in (the info's module path), by id.
const char M_A[] = "Channel A";
const char M_B[] = "Channel B";
const char M_EQ[] = "EQ";
const char M_REV[] = "Reverb";
const char M_IO[] = "Input and output";
const char M_OPT[] = "Options";
const char* const MODULE[] = {
    M_A,  M_A,  M_A,  M_A,   M_A,   M_A,   M_IO,   // 0-6: channel A, channel select
    M_B,  M_B,  M_B,  M_B,   M_B,   M_B,   M_B,    // 7-13: channel B
    M_EQ, M_EQ, M_EQ, M_IO,  M_OPT, M_IO,  M_OPT,  // 14-20: EQ, jack, power amp, level, oversampling
    M_IO, M_OPT, M_REV, M_REV, M_IO, M_OPT,        // 21-26: output, taper, reverb, tank, reference, speaker
};
// MODULE takes its size from its entries, so a parameter added without a group stops the build
// here instead of letting par_info read past the end.
static_assert(sizeof MODULE / sizeof MODULE[0] == N_PARAMS);

// clap_id is unsigned, so a negative int cast to it becomes a huge number and fails this one
// comparison too: paramModule(-1) gives "".
bool validId(clap_id id) { return id < static_cast<clap_id>(N_PARAMS); }

}  // namespace

namespace qfin {
const char* const N_REF[2] = {"Peak of your playing (auto)",
                              "0 dBFS (fixed, before this version)"};
}

// Rows with value names run from 0 to count - 1, and count must match the list because textValue
// walks it. A forgotten row would still compile, as the array's tail is filled with zeros and null
// names.
const ParamDesc PD[N_PARAMS] = {
    {"A: Volume", 0, 10, 5, nullptr, 0},
    {"A: Treble", 0, 10, 5, nullptr, 0},
    {"A: Middle", 0, 10, 5, nullptr, 0},
    {"A: Bass", 0, 10, 5, nullptr, 0},
    {"A: Pull Fat (volume)", 0, 1, 0, N_PULL, 2},
    {"A: Pull Bright (treble)", 0, 1, 0, N_PULL, 2},
    {"Channel (A/B)", 0, 1, 0, N_CHAN, 2},
    {"B: Gain", 0, 10, 5, nullptr, 0},
    {"B: Master Volume", 0, 10, 5, nullptr, 0},
    {"B: Treble", 0, 10, 5, nullptr, 0},
    {"B: Middle", 0, 10, 5, nullptr, 0},
    {"B: Bass", 0, 10, 5, nullptr, 0},
    {"B: Pull Fat (gain)", 0, 1, 0, N_PULL, 2},
    {"B: Pull Bright (treble)", 0, 1, 0, N_PULL, 2},
    {"EQ: Level", -5, 5, 0, nullptr, 0},
    {"EQ: Q", 0, 10, 5, nullptr, 0},
    {"EQ: Frequency", 0, 10, 5, nullptr, 0},
    {"Input jack", 0, 1, 0, N_JACK, 2},
    {"Power amp", 0, 1, 1, N_PWR, 2},
    {"Instrument level (mV peak)", 1, 5000, 100, nullptr, 0},
    {"Oversampling (distortion)", 0, 2, 1, N_OS, 3},
    {"Output level (dB)", -36, 24, 0, nullptr, 0},
    {"Pot taper (A pots)", 0, 2, 0, N_TAP, 3},
    {"Reverb", 0, 10, 0, nullptr, 0},
    {"Reverb tank nonlinearity (0 = linear as 1.1)", 0, 10, 5, nullptr, 0},
    {"Input reference", 0, 1, 0, qfin::N_REF, 2},
    {"Speaker (2 x 12\" Celestion G12T-75, open back)", 0, 1, 0, N_SPK, 2},
};

const char* paramModule(int id) { return validId(static_cast<clap_id>(id)) ? MODULE[id] : ""; }

namespace {

// Text of a value with the given decimals ("%.Nf", or "%+.Nf" with plus) and
// the value that text shows, so that a figure derived from it reads back the same.
double shown(char* buf, size_t size, double value, int decimals, bool plus = false) {
    formatFixed(buf, size, value, decimals, plus);
    // Starts as the exact value, which remains the result if readNumber stores nothing.
    double v = value;
    readNumber(buf, &v);
    return v;
}

}  // namespace

// The id must be valid already. Text longer than size is cut but still terminated.
void valueText(int id, double value, char* buf, uint32_t size) {
    if (!buf || size == 0) return;
    const ParamDesc& d = PD[id];
    char num[512], extra[64];
    if (d.names) {
        std::snprintf(buf, size, "%s", d.names[paramStep(id, value)]);
    } else if (id == P_OUTPUT_LEVEL) {
        formatFixed(num, sizeof num, value, 1, true);
        std::snprintf(buf, size, "%s dB", num);
    } else if (id == P_INSTRUMENT_LEVEL) {
        // The dBu figure is worked out from the rounded millivolts, so both numbers in the text
        // agree.
        const double mv = shown(num, sizeof num, value, 0);
        // Rounding can give 0, whose logarithm is not finite; the floor keeps the level a number.
        const double v = mv > 1e-6 ? mv : 1e-6;
        // Peak millivolts to volts, then to RMS by the root of 2 (a sine), then relative to 0.7746
        // V, which is 0 dBu. 100 mV gives 0.1 / 1.4142 / 0.7746 = 0.0913, or -20.8 dBu.
        formatFixed(extra, sizeof extra, 20 * std::log10(v / 1000 / std::sqrt(2.0) / 0.7745966692),
                    1, true);
        std::snprintf(buf, size, "%s mV (%s dBu)", num, extra);
    } else if (id == P_EQ_LEVEL) {
        formatFixed(num, sizeof num, value, 1, true);
        std::snprintf(buf, size, "%s", num);
    } else if (id == P_EQ_FREQUENCY) {
        // A knob at 5.04 shows "5.0", and the frequency is then taken at 0.5 of the travel, not
        // 0.504.
        const double knob = shown(num, sizeof num, value, 1);
        formatFixed(extra, sizeof extra, z60::eqFrequencyAt(knob / 10), 0);
        std::snprintf(buf, size, "%s (%s Hz)", num, extra);
    } else {
        formatFixed(num, sizeof num, value, 1);
        std::snprintf(buf, size, "%s", num);
    }
}

bool textValue(int id, const char* text, double* value) {
    const ParamDesc& d = PD[id];
    for (int k = 0; k < d.count; ++k) {
        // The text must begin with the whole name; whatever follows is ignored. "4x" gives step 2,
        // while "High" alone does not match the jack's first name.
        if (std::strncmp(text, d.names[k], std::strlen(d.names[k])) == 0) {
            *value = k;
            return true;
        }
    }
    // Anything that does not start with a finite number is refused, so that a
    // stray word typed into a field leaves the parameter where it was.
    double v = 0;
    // *value is written only on success. The number is not held to the parameter's range.
    if (!readNumber(text, &v) || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

uint32_t par_count(const clap_plugin*) { return N_PARAMS; }

bool par_info(const clap_plugin*, uint32_t index, clap_param_info* info) {
    if (!validId(index) || !info) return false;
    const ParamDesc& d = PD[index];
    std::memset(info, 0, sizeof *info);
    info->id = index;
    // Value names decide the kind: with them the parameter is a stepped enumeration, without them
    // continuous.
    info->flags = d.names ? CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_ENUM
                          : CLAP_PARAM_IS_AUTOMATABLE;
    info->cookie = nullptr;
    std::snprintf(info->name, sizeof info->name, "%s", d.name);
    std::snprintf(info->module, sizeof info->module, "%s", MODULE[index]);
    info->min_value = d.min;
    info->max_value = d.max;
    info->default_value = d.def;
    return true;
}

// Reads the shared atomic value, which can be newer than the one the audio thread has applied.
bool par_value(const clap_plugin* plugin, clap_id id, double* value) {
    if (!validId(id) || !value) return false;
    *value = self(plugin)->param[id].load();
    return true;
}

bool par_v2t(const clap_plugin*, clap_id id, double value, char* buf, uint32_t size) {
    if (!validId(id) || !buf) return false;
    valueText(static_cast<int>(id), value, buf, size);
    return true;
}

bool par_t2v(const clap_plugin*, clap_id id, const char* text, double* value) {
    if (!validId(id) || !text || !value) return false;
    return textValue(static_cast<int>(id), text, value);
}

// Filled by position, so the order must follow the members of clap_plugin_params.
const clap_plugin_params EXT_PARAMS = {par_count, par_info, par_value, par_v2t, par_t2v, par_flush};
