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

struct Expected {
    const char* name;
    double min, max, def;
    bool isEnum;
};

const Expected TABLE[27] = {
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
const char* const MODULE_OF[27] = {
    "Channel A",    "Channel A",    "Channel A", "Channel A",    "Channel A",    "Channel A",
    "Input and output", "Channel B",    "Channel B", "Channel B",    "Channel B",    "Channel B",
    "Channel B",    "Channel B",    "EQ",        "EQ",           "EQ",           "Input and output",
    "Options",      "Input and output", "Options",   "Input and output", "Options",      "Reverb",
    "Reverb",       "Input and output", "Options"};

TEST_F(Params, InfoOfEveryParameter) {
    ASSERT_EQ(params()->count(plugin()), 27u);
    for (uint32_t i = 0; i < 27; ++i) {
        SCOPED_TRACE(TABLE[i].name);
        clap_param_info info;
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
    for (clap_id id : {27u, 28u, 999u, CLAP_INVALID_ID}) {
        clap_param_info info;
        std::memset(&info, 0x5a, sizeof info);
        EXPECT_FALSE(params()->get_info(plugin(), id, &info));
        EXPECT_EQ(static_cast<unsigned char>(info.name[0]), 0x5a);
        double v = 42;
        EXPECT_FALSE(params()->get_value(plugin(), id, &v));
        EXPECT_FALSE(params()->text_to_value(plugin(), id, "1", &v));
        EXPECT_EQ(v, 42);
        char buf[16] = "untouched";
        EXPECT_FALSE(params()->value_to_text(plugin(), id, 1, buf, sizeof buf));
        EXPECT_STREQ(buf, "untouched");
    }
    double v = 0;
    EXPECT_TRUE(params()->get_value(plugin(), 26, &v));  // the last id is valid
}

struct V2T {
    clap_id id;
    double value;
    const char* text;
};

TEST_F(Params, ValueToText) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const V2T cases[] = {
        {20, 1.4, "2x"},
        {20, -3, "1x"},
        {20, 7, "4x"},
        {20, 0.6, "2x"},
        {16, 0, "0.0 (100 Hz)"},
        {16, 2.8, "2.8 (200 Hz)"},
        {16, 5, "5.0 (500 Hz)"},
        {16, 7.2, "7.2 (1000 Hz)"},
        {16, 10, "10.0 (5000 Hz)"},
        {16, 1.4, "1.4 (141 Hz)"},
        {16, 12, "12.0 (5000 Hz)"},
        {16, nan, "nan (100 Hz)"},
        {16, 0.40404, "0.4 (110 Hz)"},  // the frequency of the knob value shown
        {16, 2.7999, "2.8 (200 Hz)"},
        {19, 100, "100 mV (-20.8 dBu)"},
        {19, 0, "0 mV (-180.8 dBu)"},
        {19, 1.4, "1 mV (-60.8 dBu)"},  // the level of the millivolts shown
        {19, 0.4, "0 mV (-180.8 dBu)"},
        {21, 0, "+0.0 dB"},
        {21, -36, "-36.0 dB"},
        {14, -2.5, "-2.5"},
        {14, 0, "+0.0"},
        {0, 5, "5.0"},
        {23, 3.25, "3.2"},
        {6, 0, "A"},
        {6, 1, "B"},
        {4, 1, "Pulled"},
        {17, 1, "Low (60 kohm, -12 dB)"},
        {18, 0, "Linear (no clipping)"},
        {22, 2, "Linear"},
        {25, 0, "Peak of your playing (auto)"},
        {25, 1, "0 dBFS (fixed, before this version)"},
        {26, 0, "Off (speaker terminals)"},
        {26, 1, "On (2 x 12\" G12T-75, open back)"},
        {26, nan, "Off (speaker terminals)"},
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
    ASSERT_TRUE(params()->value_to_text(plugin(), 19, 100, buf, 4));
    EXPECT_STREQ(buf, "100");
    EXPECT_EQ(buf[4], 'x');
}

struct T2V {
    clap_id id;
    const char* text;
    bool ok;
    double value;
};

TEST_F(Params, TextToValue) {
    const T2V cases[] = {
        {6, "B", true, 1},
        {6, "B channel", true, 1},
        {6, "A", true, 0},
        {6, "b", false, 0},  // no name matches and no number
        {4, "Pulled", true, 1},
        {4, "Pu", false, 0},
        {4, "Pushed in", true, 0},
        {4, "1", true, 1},
        {20, "4x", true, 2},
        {20, "2", true, 2},
        {26, "On (2 x 12\" G12T-75, open back)", true, 1},
        {21, "12.5 dB", true, 12.5},
        {21, "99", true, 99},  // out of range, not limited
        {21, "  -3", true, -3},
        {21, "loud", false, 0},
        {19, "loud", false, 0},
        {19, "", false, 0},
        {19, "1e3 mV", true, 1000},
        {0, "nan", false, 0},
        {0, "inf", false, 0},
        {0, "1e999", false, 0},  // too large: infinite
        {0, "1e-999", true, 0},  // too small: zero
        {0, "+2.5", true, 2.5},
        {0, "+-2", false, 0},
        {0, "2,5", true, 2.5},  // as typed under a comma locale
        {16, "0,4 (110 Hz)", true, 0.4},
        {14, "-0,25e1", true, -2.5},
        {17, "Low (60 kohm, -12 dB)", true, 1},
    };
    for (const T2V& c : cases) {
        double v = -777;
        EXPECT_EQ(params()->text_to_value(plugin(), c.id, c.text, &v), c.ok)
            << "id " << c.id << " \"" << c.text << '"';
        EXPECT_EQ(v, c.ok ? c.value : -777) << "id " << c.id << " \"" << c.text << '"';
    }
    // More whole digits before a comma than any number needs: read safely, up to the comma.
    const std::string longText = std::string(450, '0') + "1,5";
    double v = -777;
    EXPECT_TRUE(params()->text_to_value(plugin(), 0, longText.c_str(), &v));
    EXPECT_EQ(v, 1);
}

TEST_F(Params, EveryValueNameRoundTrips) {
    for (uint32_t id = 0; id < 27; ++id) {
        clap_param_info info{};
        ASSERT_TRUE(params()->get_info(plugin(), id, &info));
        if (!(info.flags & CLAP_PARAM_IS_ENUM)) continue;
        for (int k = 0; k <= static_cast<int>(info.max_value); ++k) {
            char buf[256];
            ASSERT_TRUE(params()->value_to_text(plugin(), id, k, buf, sizeof buf));
            double v = -1;
            ASSERT_TRUE(params()->text_to_value(plugin(), id, buf, &v)) << buf;
            EXPECT_EQ(v, k) << info.name << ": " << buf;
        }
    }
}

// What a host's conformance check does: value to text, the text back to a
// value and that to text again must give the same text, for every parameter
// across its range, under the C locale and under a decimal-comma locale.
TEST_F(Params, TextsReadBackTheSameUnderEveryLocale) {
    auto roundTrips = [&](const char* where) {
        for (uint32_t id = 0; id < 27; ++id) {
            clap_param_info info{};
            ASSERT_TRUE(params()->get_info(plugin(), id, &info));
            for (int k = 0; k < 100; ++k) {
                const double v = info.min_value + (info.max_value - info.min_value) * k / 99;
                char first[256], second[256];
                ASSERT_TRUE(params()->value_to_text(plugin(), id, v, first, sizeof first));
                double back = std::numeric_limits<double>::quiet_NaN();
                ASSERT_TRUE(params()->text_to_value(plugin(), id, first, &back))
                    << where << ": " << info.name << " \"" << first << '"';
                ASSERT_TRUE(params()->value_to_text(plugin(), id, back, second, sizeof second));
                EXPECT_STREQ(first, second) << where << ": " << info.name << " at " << v;
            }
        }
    };
    roundTrips("C locale");
    CommaLocale de;
    if (!de.active()) GTEST_SKIP() << de.why();
    roundTrips("comma locale");
}

TEST_F(Params, TextsUseADecimalPointUnderACommaLocale) {
    CommaLocale de;
    if (!de.active()) GTEST_SKIP() << de.why();
    const V2T texts[] = {
        {14, -2.5, "-2.5"},
        {16, 0.40404, "0.4 (110 Hz)"},
        {19, 100, "100 mV (-20.8 dBu)"},
        {21, 0.25, "+0.2 dB"},
        {23, 3.25, "3.2"},
    };
    for (const V2T& c : texts) {
        char buf[128];
        ASSERT_TRUE(params()->value_to_text(plugin(), c.id, c.value, buf, sizeof buf));
        EXPECT_STREQ(buf, c.text) << "id " << c.id << " value " << c.value;
    }
    const T2V values[] = {
        {14, "-2.5", true, -2.5},
        {14, "-2,5", true, -2.5},
        {16, "0.4 (110 Hz)", true, 0.4},
        {19, "1e3 mV", true, 1000},
        {21, "12.5 dB", true, 12.5},
    };
    for (const T2V& c : values) {
        double v = -777;
        EXPECT_EQ(params()->text_to_value(plugin(), c.id, c.text, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST_F(Params, HostEventsAreLimitedToTheRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    setByHost(0, 12);
    EXPECT_EQ(value(0), 10);
    setByHost(0, -1);
    EXPECT_EQ(value(0), 0);
    setByHost(19, nan);
    EXPECT_EQ(value(19), 5000);
    setByHost(14, -2.5);
    EXPECT_EQ(value(14), -2.5);
    setByHost(27, 3);  // no such parameter: nothing changes
    for (clap_id id = 0; id < 27; ++id) EXPECT_FALSE(std::isnan(value(id)));

    // Events of other types or another space are skipped.
    z60host::EventList in;
    in.pushGesture(0, 1, true);
    clap_event_param_value foreign{};
    foreign.header = {sizeof foreign, 0, 1, CLAP_EVENT_PARAM_VALUE, 0};
    foreign.param_id = 1;
    foreign.value = 9;
    in.push(&foreign.header);
    clap_event_param_value mod = foreign;
    mod.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    mod.header.type = CLAP_EVENT_PARAM_MOD;
    in.push(&mod.header);
    params()->flush(plugin(), in.input(), nullptr);
    EXPECT_EQ(value(1), 5);
}

}  // namespace
