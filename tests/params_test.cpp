// The parameters extension: info, values and text forms.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "comma_locale.h"
#include "plugin_fixture.h"

using namespace z60test;

namespace {

using Params = PluginTest;

// What get_info must report for one parameter; isEnum selects the flags expected with it.
struct Expected {
    const char* name;
    double min, max, def;
    bool isEnum;
};

// A row's index is its parameter id, so rows must keep the order of the ids, and MODULE_OF must
// follow the same order. A missing row would still compile, leaving a null name at the end.
const Expected TABLE[N_PARAMS] = {
    {"A: Volume", 0, 10, 5, false},
    {"A: Treble", 0, 10, 5, false},
    {"A: Middle", 0, 10, 5, false},
    {"A: Bass", 0, 10, 5, false},
    {"A: Pull Fat (volume)", 0, 1, 0, true},
    {"A: Pull Bright (treble)", 0, 1, 0, true},
    {"Channel (A/B)", 0, 1, 0, true},
    {"B: Gain", 0, 10, 5, false},
    {"B: Master Volume", 0, 10, 5, false},
    {"B: Treble", 0, 10, 5, false},
    {"B: Middle", 0, 10, 5, false},
    {"B: Bass", 0, 10, 5, false},
    {"B: Pull Fat (gain)", 0, 1, 0, true},
    {"B: Pull Bright (treble)", 0, 1, 0, true},
    {"EQ: Level", -5, 5, 0, false},
    {"EQ: Q", 0, 10, 5, false},
    {"EQ: Frequency", 0, 10, 5, false},
    {"Input jack", 0, 1, 0, true},
    {"Power amp", 0, 1, 1, true},
    {"Instrument level (mV peak)", 1, 5000, 100, false},
    {"Oversampling (distortion)", 0, 2, 1, true},
    {"Output level (dB)", -36, 24, 0, false},
    {"Pot taper (A pots)", 0, 2, 0, true},
    {"Reverb", 0, 10, 0, false},
    {"Reverb tank nonlinearity (0 = linear as 1.1)", 0, 10, 5, false},
    {"Input reference", 0, 1, 0, true},
    {"Speaker (2 x 12\" Celestion G12T-75, open back)", 0, 1, 0, true},
};

// The group hosts show each parameter in.
const char* const MODULE_OF[N_PARAMS] = {
    "Channel A",    "Channel A",    "Channel A", "Channel A",    "Channel A",    "Channel A",
    "Input and output", "Channel B",    "Channel B", "Channel B",    "Channel B",    "Channel B",
    "Channel B",    "Channel B",    "EQ",        "EQ",           "EQ",           "Input and output",
    "Options",      "Input and output", "Options",   "Input and output", "Options",      "Reverb",
    "Reverb",       "Input and output", "Options"};

TEST_F(Params, InfoOfEveryParameter) {
    ASSERT_EQ(params()->count(plugin()), uint32_t(N_PARAMS));
    for (uint32_t i = 0; i < N_PARAMS; ++i) {
        SCOPED_TRACE(TABLE[i].name);
        clap_param_info info;
        // Filling the record with a non-zero pattern first makes any field that get_info leaves
        // unwritten show up in the checks below.
        std::memset(&info, 0x5a, sizeof info);
        ASSERT_TRUE(params()->get_info(plugin(), i, &info));
        EXPECT_EQ(info.id, i);
        EXPECT_STREQ(info.name, TABLE[i].name);
        EXPECT_STREQ(info.module, MODULE_OF[i]);
        // A '/' would split the group into nested ones in a host.
        EXPECT_EQ(std::strchr(info.module, '/'), nullptr);
        EXPECT_EQ(info.cookie, nullptr);
        EXPECT_EQ(info.min_value, TABLE[i].min);
        EXPECT_EQ(info.max_value, TABLE[i].max);
        EXPECT_EQ(info.default_value, TABLE[i].def);
        uint32_t flags = TABLE[i].isEnum
                             ? CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_ENUM
                             : CLAP_PARAM_IS_AUTOMATABLE;
        EXPECT_EQ(info.flags, flags);
        // The record was cleared before it was filled: no stale bytes behind the texts.
        EXPECT_EQ(info.name[sizeof info.name - 1], 0);
        EXPECT_EQ(info.module[sizeof info.module - 1], 0);
    }
}

TEST_F(Params, IdsPastTheLastAreRefusedWithoutTouchingOutputs) {
    // Valid ids run from 0 to N_PARAMS - 1, so N_PARAMS is the first bad one. CLAP_INVALID_ID is
    // the largest 32-bit value, which would catch a bounds check that wraps or compares signed.
    for (clap_id id : {clap_id(N_PARAMS), clap_id(N_PARAMS + 1), 999u, CLAP_INVALID_ID}) {
        clap_param_info info;
        std::memset(&info, 0x5a, sizeof info);
        EXPECT_FALSE(params()->get_info(plugin(), id, &info));
        EXPECT_EQ(static_cast<unsigned char>(info.name[0]), 0x5a);
        double v = 42;
        EXPECT_FALSE(params()->get_value(plugin(), id, &v));
        EXPECT_FALSE(params()->text_to_value(plugin(), id, "1", &v));
        // One check covers both calls above: neither get_value nor text_to_value may write its
        // output when it refuses the id.
        EXPECT_EQ(v, 42);
        char buf[16] = "untouched";
        EXPECT_FALSE(params()->value_to_text(plugin(), id, 1, buf, sizeof buf));
        EXPECT_STREQ(buf, "untouched");
    }
    double v = 0;
    EXPECT_TRUE(params()->get_value(plugin(), N_PARAMS - 1, &v));  // the last id is valid
}

// One conversion from a value to the exact text expected for it.
struct V2T {
    clap_id id;
    double value;
    const char* text;
};

TEST_F(Params, ValueToText) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Stepped values are rounded and limited to a valid index: 1.4 becomes 1, "2x", and 7 becomes
    // 2, "4x". A knob's number is printed as given, but its frequency is limited: 12 shows the
    // 5000 Hz of 10. Frequencies between marks follow a geometric curve, so 1.4, halfway from 100
    // to 200 Hz, gives 141. The frequency comes from the rounded knob value: 0.4 gives 110 Hz,
    // where 0.40404 itself would give 111. Zero millivolts gets a finite floor of -180.8 dBu
    // instead of minus infinity.
    const V2T cases[] = {
        {P_OVERSAMPLING, 1.4, "2x"},
        {P_OVERSAMPLING, -3, "1x"},
        {P_OVERSAMPLING, 7, "4x"},
        {P_OVERSAMPLING, 0.6, "2x"},
        {P_EQ_FREQUENCY, 0, "0.0 (100 Hz)"},
        {P_EQ_FREQUENCY, 2.8, "2.8 (200 Hz)"},
        {P_EQ_FREQUENCY, 5, "5.0 (500 Hz)"},
        {P_EQ_FREQUENCY, 7.2, "7.2 (1000 Hz)"},
        {P_EQ_FREQUENCY, 10, "10.0 (5000 Hz)"},
        {P_EQ_FREQUENCY, 1.4, "1.4 (141 Hz)"},
        {P_EQ_FREQUENCY, 12, "12.0 (5000 Hz)"},
        {P_EQ_FREQUENCY, nan, "nan (100 Hz)"},
        {P_EQ_FREQUENCY, 0.40404, "0.4 (110 Hz)"},  // the frequency of the knob value shown
        {P_EQ_FREQUENCY, 2.7999, "2.8 (200 Hz)"},
        {P_INSTRUMENT_LEVEL, 100, "100 mV (-20.8 dBu)"},
        {P_INSTRUMENT_LEVEL, 0, "0 mV (-180.8 dBu)"},
        {P_INSTRUMENT_LEVEL, 1.4, "1 mV (-60.8 dBu)"},  // the level of the millivolts shown
        {P_INSTRUMENT_LEVEL, 0.4, "0 mV (-180.8 dBu)"},
        {P_OUTPUT_LEVEL, 0, "+0.0 dB"},
        {P_OUTPUT_LEVEL, -36, "-36.0 dB"},
        {P_EQ_LEVEL, -2.5, "-2.5"},
        {P_EQ_LEVEL, 0, "+0.0"},
        {P_A_VOLUME, 5, "5.0"},
        {P_REVERB, 3.25, "3.2"},
        {P_CHANNEL, 0, "A"},
        {P_CHANNEL, 1, "B"},
        {P_A_FAT, 1, "Pulled"},
        {P_INPUT_JACK, 1, "Low (60 kohm, -12 dB)"},
        {P_POWER_AMP, 0, "Linear (no clipping)"},
        {P_POT_TAPER, 2, "Linear"},
        {P_INPUT_REF, 0, "Peak of your playing (auto)"},
        {P_INPUT_REF, 1, "0 dBFS (fixed, before this version)"},
        {P_SPEAKER, 0, "Off (speaker terminals)"},
        {P_SPEAKER, 1, "On (2 x 12\" G12T-75, open back)"},
        {P_SPEAKER, nan, "Off (speaker terminals)"},
    };
    for (const V2T& c : cases) {
        char buf[128];
        ASSERT_TRUE(params()->value_to_text(plugin(), c.id, c.value, buf, sizeof buf));
        EXPECT_STREQ(buf, c.text) << "id " << c.id << " value " << c.value;
    }
}

TEST_F(Params, ValueToTextTruncatesToTheBuffer) {
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // The size passed is 4 although the array holds 8, leaving room for three characters and the
    // terminator. Truncation still counts as success, and buf[4], the first byte past the stated
    // size, must keep its fill.
    ASSERT_TRUE(params()->value_to_text(plugin(), P_INSTRUMENT_LEVEL, 100, buf, 4));
    EXPECT_STREQ(buf, "100");
    EXPECT_EQ(buf[4], 'x');
}

// One text to parse. When ok is false the value is not used, because the test then expects the
// output to be left alone.
struct T2V {
    clap_id id;
    const char* text;
    bool ok;
    double value;
};

TEST_F(Params, TextToValue) {
    // For stepped parameters a value name may be followed by more text, as in "B channel", but not
    // cut short, as in "Pu". A bare number is an index and not the number in a name: "2" for
    // oversampling gives 2, the index of "4x", while "2x" is index 1. For the others a leading
    // number is read and the unit after it ignored. Results that are not finite are refused, while
    // finite ones outside the range pass through unchanged.
    const T2V cases[] = {
        {P_CHANNEL, "B", true, 1},
        {P_CHANNEL, "B channel", true, 1},
        {P_CHANNEL, "A", true, 0},
        {P_CHANNEL, "b", false, 0},  // no name matches and no number
        {P_A_FAT, "Pulled", true, 1},
        {P_A_FAT, "Pu", false, 0},
        {P_A_FAT, "Pushed in", true, 0},
        {P_A_FAT, "1", true, 1},
        {P_OVERSAMPLING, "4x", true, 2},
        {P_OVERSAMPLING, "2", true, 2},
        {P_SPEAKER, "On (2 x 12\" G12T-75, open back)", true, 1},
        {P_OUTPUT_LEVEL, "12.5 dB", true, 12.5},
        {P_OUTPUT_LEVEL, "99", true, 99},  // out of range, not limited
        {P_OUTPUT_LEVEL, "  -3", true, -3},
        {P_OUTPUT_LEVEL, "loud", false, 0},
        {P_INSTRUMENT_LEVEL, "loud", false, 0},
        {P_INSTRUMENT_LEVEL, "", false, 0},
        {P_INSTRUMENT_LEVEL, "1e3 mV", true, 1000},
        {P_A_VOLUME, "nan", false, 0},
        {P_A_VOLUME, "inf", false, 0},
        {P_A_VOLUME, "1e999", false, 0},  // too large: infinite
        {P_A_VOLUME, "1e-999", true, 0},  // too small: zero
        {P_A_VOLUME, "+2.5", true, 2.5},
        {P_A_VOLUME, "+-2", false, 0},
        {P_A_VOLUME, "2,5", true, 2.5},  // as typed under a comma locale
        {P_EQ_FREQUENCY, "0,4 (110 Hz)", true, 0.4},
        {P_EQ_LEVEL, "-0,25e1", true, -2.5},
        {P_INPUT_JACK, "Low (60 kohm, -12 dB)", true, 1},
    };
    for (const T2V& c : cases) {
        // -777 lies below every parameter's minimum, so it cannot be mistaken for a parsed result
        // and shows whether a refused text left the output untouched.
        double v = -777;
        EXPECT_EQ(params()->text_to_value(plugin(), c.id, c.text, &v), c.ok)
            << "id " << c.id << " \"" << c.text << '"';
        EXPECT_EQ(v, c.ok ? c.value : -777) << "id " << c.id << " \"" << c.text << '"';
    }
    // More whole digits before a comma than any number needs: read safely, up to the comma.
    const std::string longText = std::string(450, '0') + "1,5";
    double v = -777;
    EXPECT_TRUE(params()->text_to_value(plugin(), P_A_VOLUME, longText.c_str(), &v));
    EXPECT_EQ(v, 1);
}

TEST_F(Params, EveryValueNameRoundTrips) {
    for (uint32_t id = 0; id < N_PARAMS; ++id) {
        clap_param_info info{};
        ASSERT_TRUE(params()->get_info(plugin(), id, &info));
        if (!(info.flags & CLAP_PARAM_IS_ENUM)) continue;
        // Stepped parameters start at 0, so max_value is also the last index and the loop visits
        // each name once.
        for (int k = 0; k <= static_cast<int>(info.max_value); ++k) {
            char buf[256];
            ASSERT_TRUE(params()->value_to_text(plugin(), id, k, buf, sizeof buf));
            double v = -1;
            ASSERT_TRUE(params()->text_to_value(plugin(), id, buf, &v)) << buf;
            // Since text after a name is accepted, a name that begins with another one of the same
            // parameter could be read as the wrong index; this comparison would reveal it.
            EXPECT_EQ(v, k) << info.name << ": " << buf;
        }
    }
}

// What a host's conformance check does: value to text, the text back to a
// value and that to text again must give the same text, for every parameter
// across its range, under the C locale and under a decimal-comma locale.
TEST_F(Params, TextsReadBackTheSameUnderEveryLocale) {
    // A failed ASSERT inside the lambda leaves only the lambda, so the test itself goes on to the
    // next locale.
    auto roundTrips = [&](const char* where) {
        for (uint32_t id = 0; id < N_PARAMS; ++id) {
            clap_param_info info{};
            ASSERT_TRUE(params()->get_info(plugin(), id, &info));
            for (int k = 0; k < 100; ++k) {
                // Dividing by 99 makes the 100 steps include both ends of the range. For a knob
                // from 0 to 10, k = 4 gives 0.40404, shown as 0.4; the text reads back as 0.4, so
                // anything derived from the unrounded value could differ the second time.
                const double v = info.min_value + (info.max_value - info.min_value) * k / 99;
                char first[256], second[256];
                ASSERT_TRUE(params()->value_to_text(plugin(), id, v, first, sizeof first));
                double back = std::numeric_limits<double>::quiet_NaN();
                ASSERT_TRUE(params()->text_to_value(plugin(), id, first, &back))
                    << where << ": " << info.name << " \"" << first << '"';
                ASSERT_TRUE(params()->value_to_text(plugin(), id, back, second, sizeof second));
                // The texts are compared and not the values, because rounding for display loses
                // digits: 0.40404 comes back as 0.4.
                EXPECT_STREQ(first, second) << where << ": " << info.name << " at " << v;
            }
        }
    };
    // This pass runs before the comma locale is set up, so it is still checked on machines where
    // the rest must be skipped.
    roundTrips("C locale");
    CommaLocale de;
    if (!de.active()) GTEST_SKIP() << de.why();
    roundTrips("comma locale");
}

TEST_F(Params, TextsUseADecimalPointUnderACommaLocale) {
    CommaLocale de;
    if (!de.active()) GTEST_SKIP() << de.why();
    // Under this locale the C library's own formatting would print "-2,5", so these rows fail if a
    // text is built with it unchanged. 3.25 and 0.25 are exact in binary, and such ties round to
    // the even digit: 3.2 and +0.2.
    const V2T texts[] = {
        {P_EQ_LEVEL, -2.5, "-2.5"},
        {P_EQ_FREQUENCY, 0.40404, "0.4 (110 Hz)"},
        {P_INSTRUMENT_LEVEL, 100, "100 mV (-20.8 dBu)"},
        {P_OUTPUT_LEVEL, 0.25, "+0.2 dB"},
        {P_REVERB, 3.25, "3.2"},
    };
    for (const V2T& c : texts) {
        char buf[128];
        ASSERT_TRUE(params()->value_to_text(plugin(), c.id, c.value, buf, sizeof buf));
        EXPECT_STREQ(buf, c.text) << "id " << c.id << " value " << c.value;
    }
    // Both decimal signs must work here. A plain strtod would stop at the point under this locale
    // and read "-2.5" as -2.
    const T2V values[] = {
        {P_EQ_LEVEL, "-2.5", true, -2.5},
        {P_EQ_LEVEL, "-2,5", true, -2.5},
        {P_EQ_FREQUENCY, "0.4 (110 Hz)", true, 0.4},
        {P_INSTRUMENT_LEVEL, "1e3 mV", true, 1000},
        {P_OUTPUT_LEVEL, "12.5 dB", true, 12.5},
    };
    for (const T2V& c : values) {
        double v = -777;
        EXPECT_EQ(params()->text_to_value(plugin(), c.id, c.text, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST_F(Params, HostEventsAreLimitedToTheRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    setByHost(P_A_VOLUME, 12);
    EXPECT_EQ(value(P_A_VOLUME), 10);
    setByHost(P_A_VOLUME, -1);
    EXPECT_EQ(value(P_A_VOLUME), 0);
    // NaN compares false with both limits, so it needs a defined outcome: it ends up at the
    // maximum, 5000, not at the default of 100. In value_to_text, by contrast, NaN gives the
    // lowest frequency or the first name.
    setByHost(P_INSTRUMENT_LEVEL, nan);
    EXPECT_EQ(value(P_INSTRUMENT_LEVEL), 5000);
    setByHost(P_EQ_LEVEL, -2.5);
    EXPECT_EQ(value(P_EQ_LEVEL), -2.5);
    setByHost(N_PARAMS, 3);  // no such parameter: nothing changes
    for (clap_id id = 0; id < N_PARAMS; ++id) EXPECT_FALSE(std::isnan(value(id)));

    // Events of other types or another space are skipped.
    z60host::EventList in;
    // A gesture event marks the start or end of a user's move and carries no value, so it must not
    // change the parameter.
    in.pushGesture(0, P_A_TREBLE, true);
    clap_event_param_value foreign{};
    // The fields are size, time, space, type and flags. Only the space id of 1 sets this event
    // apart from a normal value event, so the space must be checked as well as the type.
    foreign.header = {sizeof foreign, 0, 1, CLAP_EVENT_PARAM_VALUE, 0};
    foreign.param_id = P_A_TREBLE;
    foreign.value = 9;
    in.push(&foreign.header);
    // The modulation event has the reverse mix, the core space with another type, and still
    // carries the 9 copied from the event above.
    clap_event_param_value mod = foreign;
    mod.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    mod.header.type = CLAP_EVENT_PARAM_MOD;
    in.push(&mod.header);
    params()->flush(plugin(), in.input(), nullptr);
    // 5 is the default, so neither 9 arrived. The flush also has to manage with a null output
    // list.
    EXPECT_EQ(value(P_A_TREBLE), 5);
}

}  // namespace
