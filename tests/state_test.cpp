// Saved state: exact round trips, the tolerant loader and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "comma_locale.h"
#include "plugin/plugin.h"
#include "plugin_fixture.h"

using namespace z60test;

namespace {

struct State : PluginTest {
    const clap_plugin_state* st() const { return inst.ext<clap_plugin_state>(CLAP_EXT_STATE); }
    const Plugin& rec() const { return *static_cast<const Plugin*>(plugin()->plugin_data); }

    std::string save() {
        z60host::OStream out;
        EXPECT_TRUE(st()->save(plugin(), out.stream()));
        return out.data;
    }
    bool load(const std::string& text, uint64_t chunk = UINT64_MAX) {
        z60host::IStream in(text);
        in.maxChunk = chunk;
        return st()->load(plugin(), in.stream());
    }
};

TEST_F(State, DefaultsSaveAsDocumented) {
    EXPECT_EQ(save(),
              "0=5\n1=5\n2=5\n3=5\n4=0\n5=0\n6=0\n7=5\n8=5\n9=5\n10=5\n11=5\n12=0\n13=0\n14=0\n"
              "15=5\n16=5\n17=0\n18=1\n19=100\n20=1\n21=0\n22=0\n23=0\n24=5\n25=0\n26=0\n999=0\n");
}

TEST_F(State, RoundTripIsBitExact) {
    const double odd[] = {1.0 / 3, 9.999999999999998, 0.1, 7.25, 1, 0, 1, 2.0 / 3, 4.4, 0.3,
                          0.7, 9.1, 0, 1, -4.123456789, 3.3, 6.6, 1, 0, 1234.5678, 2, -7.77, 1,
                          2.5, 0.001, 0, 1};
    static_assert(sizeof odd / sizeof odd[0] == N_PARAMS);
    for (clap_id id = 0; id < N_PARAMS; ++id) setByHost(id, odd[id]);
    const std::string text = save();

    z60host::Instance other;
    std::string err;
    ASSERT_TRUE(other.create(library(), nullptr, &err));
    z60host::IStream in(text);
    in.maxChunk = 7;  // a host that hands the text over in small pieces
    ASSERT_TRUE(other.ext<clap_plugin_state>(CLAP_EXT_STATE)->load(other.plugin(), in.stream()));
    auto* op = other.ext<clap_plugin_params>(CLAP_EXT_PARAMS);
    for (clap_id id = 0; id < N_PARAMS; ++id) {
        double v;
        ASSERT_TRUE(op->get_value(other.plugin(), id, &v));
        EXPECT_EQ(std::memcmp(&v, &odd[id], sizeof v), 0) << id;
    }
}

TEST_F(State, TolerantLoading) {
    // Each text is a state as a host stores it: "id=value" lines, key 999
    // the learned input reference.
    struct Case {
        const char* text;
        clap_id id;
        double value;
        double inputRef;  // the input reference afterwards
        double inPeak;
    };
    const Case cases[] = {
        {"5=12", P_A_BRIGHT, 1, 1, 0},
        {"5=12\n", P_A_BRIGHT, 1, 1, 0},
        {"5=1\r\n25=0\r\n", P_A_BRIGHT, 1, 0, 0},
        {"25=0\n999=5000\n", P_INSTRUMENT_LEVEL, 100, 0, 1000},
        {"999=-1\n", P_INSTRUMENT_LEVEL, 100, 1, 0},
        {"999=nan\n", P_INSTRUMENT_LEVEL, 100, 1, 0},
        {"999=0.25", P_INSTRUMENT_LEVEL, 100, 1, 0.25},
        {"19=inf\n25=1\n", P_INSTRUMENT_LEVEL, 100, 1, 0},
        {"19=abc\n25=1\n", P_INSTRUMENT_LEVEL, 100, 1, 0},  // no number at all: the line is skipped
        {"19=12.5 mV\n", P_INSTRUMENT_LEVEL, 12.5, 1, 0},
        {"19=-5\n", P_INSTRUMENT_LEVEL, 1, 1, 0},
        {"garbage\n=\n27=3\n-1=4\n  7 = 8\n", P_B_GAIN, 8, 1, 0},
        {"7=2\n7=3\n", P_B_GAIN, 3, 1, 0},
        // A key must be a decimal integer: words, nothing, or trailing text
        // are no key (a text with no usable line at all is refused).
        {"abc=3\n25=1\n", P_A_VOLUME, 5, 1, 0},
        {"=7\n25=1\n", P_A_VOLUME, 5, 1, 0},
        {"format=2\n25=1\n", P_A_VOLUME, 5, 1, 0},
        {"0x1=3\n25=1\n", P_A_VOLUME, 5, 1, 0},
        {"7a=3\n25=1\n", P_B_GAIN, 5, 1, 0},
        {"+7=8\n", P_B_GAIN, 8, 1, 0},
        {"007=8\n", P_B_GAIN, 8, 1, 0},
        {"99999999999999999999=3\n0=2\n", P_A_VOLUME, 2, 1, 0},
        // Values: '.' always; a comma from a state saved under a comma locale
        // by an earlier version still reads as the decimal point.
        {"14=-2.5\n", P_EQ_LEVEL, -2.5, 1, 0},
        {"14=-2,5\n", P_EQ_LEVEL, -2.5, 1, 0},
        {"999=0,25\n", P_INSTRUMENT_LEVEL, 100, 1, 0.25},
        {"19=1e999\n25=1\n", P_INSTRUMENT_LEVEL, 100, 1, 0},  // infinite: skipped
        {"19=1e-999\n", P_INSTRUMENT_LEVEL, 1, 1, 0},   // zero, limited to the minimum
    };
    for (const Case& c : cases) {
        setByHost(P_A_VOLUME, 1);
        setByHost(P_INSTRUMENT_LEVEL, 4000);
        ASSERT_TRUE(load(c.text)) << c.text;
        double v;
        params()->get_value(plugin(), c.id, &v);
        EXPECT_EQ(v, c.value) << c.text;
        params()->get_value(plugin(), P_INPUT_REF, &v);
        EXPECT_EQ(v, c.inputRef) << c.text;
        EXPECT_EQ(rec().inPeak.load(), c.inPeak) << c.text;
        if (c.id != P_A_VOLUME) {
            params()->get_value(plugin(), P_A_VOLUME, &v);
            EXPECT_EQ(v, 5) << c.text << ": an unmentioned parameter goes back to its default";
        }
    }
}

// Hosts built on Qt or GTK run with the user's numeric locale; the state
// text must not depend on it, in either direction.
TEST_F(State, TextIsTheSameUnderACommaLocale) {
    setByHost(P_EQ_LEVEL, -2.5);
    setByHost(P_OUTPUT_LEVEL, 0.1);
    const std::string plain = save();
    ASSERT_NE(plain.find("\n14=-2.5\n"), std::string::npos) << plain;
    {
        CommaLocale de;
        if (!de.active()) GTEST_SKIP() << de.why();
        EXPECT_EQ(save(), plain);
        ASSERT_TRUE(load("14=-1.25\n21=3.5\n999=0.5\n"));
        EXPECT_EQ(value(P_EQ_LEVEL), -1.25);
        EXPECT_EQ(value(P_OUTPUT_LEVEL), 3.5);
        EXPECT_EQ(rec().inPeak.load(), 0.5);
        ASSERT_TRUE(load(plain));  // saved under the C locale, loaded under the comma one
        EXPECT_EQ(save(), plain);
    }
    setByHost(P_EQ_LEVEL, 4.75);
    std::string commaSaved;
    {
        CommaLocale de;
        commaSaved = save();
    }
    ASSERT_TRUE(load(commaSaved));  // and the other way round
    EXPECT_EQ(value(P_EQ_LEVEL), 4.75);
}

TEST_F(State, RefusalsChangeNothing) {
    setByHost(P_B_GAIN, 9);
    const std::string before = save();
    EXPECT_FALSE(load(std::string(70000, '1')));  // too long
    EXPECT_FALSE(load(""));                       // nothing arrived
    z60host::IStream broken("7=1\n");
    broken.fail = true;  // the host's read reports an error
    EXPECT_FALSE(st()->load(plugin(), broken.stream()));
    EXPECT_EQ(save(), before);
    EXPECT_EQ(inst.rescanRequests.load(), 0);

    z60host::OStream full;
    full.fail = true;
    EXPECT_FALSE(st()->save(plugin(), full.stream()));
}

TEST_F(State, ChangedValuesAskTheHostToRescan) {
    ASSERT_TRUE(load(save()));  // nothing changes: no rescan
    EXPECT_EQ(inst.rescanRequests.load(), 0);
    ASSERT_TRUE(load(setting(P_INPUT_REF, "0") + "\n" + setting(P_B_GAIN, "9") + "\n"));
    EXPECT_EQ(inst.rescanRequests.load(), 1);
    EXPECT_EQ(inst.lastRescanFlags, CLAP_PARAM_RESCAN_VALUES);
}

TEST_F(State, ThreadedLoadingAnotherOversamplingStartsABuild) {
    ASSERT_TRUE(inst.activate(48000, 1, 256));
    const int asked = inst.callbackRequests.load();
    ASSERT_TRUE(load(setting(P_OVERSAMPLING, "2") + "\n" + setting(P_INPUT_REF, "0") + "\n"));
    EXPECT_EQ(inst.callbackRequests.load(), asked + 1);
    inst.idle();  // the main thread starts the build
    EXPECT_TRUE(rec().building.load());
    inst.deactivate();  // and deactivation stops it
    EXPECT_FALSE(rec().building.load());
    EXPECT_EQ(rec().ready.load(), nullptr);
}

}  // namespace
