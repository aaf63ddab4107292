// z60-render, the command-line renderer: run as a program on small generated
// files in a temporary folder, with the plug-in built alongside.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "amp/param_ids.h"
#include "cli/demo.h"
#include "render_tool.h"

namespace {

namespace fs = std::filesystem;
using z60test::readSound;
using z60test::slurp;
using z60test::Sound;
using z60test::ToolRun;

// A --set argument or state file line that names a parameter by its id.
std::string byId(int id, const std::string& value) { return std::to_string(id) + "=" + value; }

// GoogleTest builds a new fixture object for each test, so files never carry over between tests.
// Inputs, outputs and states all go directly into dir, which lets a test prove through listing()
// that a run left exactly the files it should.
struct Render : ::testing::Test {
    fs::path dir;

    // A fatal failure here makes GoogleTest skip the test body, so no test goes on with an empty
    // dir and writes into the working directory.
    void SetUp() override {
        // mkdtemp overwrites the six X's in place, so this must be a writable array and not a
        // pointer to a string literal.
        char tmpl[] = "/tmp/z60-render-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs z60-render with the built plug-in and the given arguments (no
    // shell: every argument reaches the tool as it is).
    ToolRun render(const std::vector<std::string>& args) { return z60test::runRender(args, dir); }

    // Writes a 16-bit WAV file of a 220 Hz tone (330 Hz on the right channel).
    fs::path writeTone(const std::string& name, int rate, int channels, double seconds) {
        const fs::path p = dir / name;
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        // SFM_WRITE replaces an existing file, so a test may call this again with the same name,
        // as the loop over formats does with in.wav.
        SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
        EXPECT_NE(f, nullptr);
        // Tests that predict an output length must round the same way: 0.25 s at 44100 Hz gives
        // 11025 frames. Zero seconds gives zero frames and so a file with a header but no audio.
        const long frames = std::lround(seconds * rate);
        std::vector<float> x(static_cast<size_t>(frames * channels));
        // Samples are interleaved: channel c of frame i sits at i * channels + c, so in stereo
        // frame 3 fills the elements 6 and 7.
        for (long i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                x[i * channels + c] =
                    0.3f * static_cast<float>(std::sin(2 * M_PI * (220.0 + 110.0 * c) * i / rate));
        // The count is in frames, not samples; passing x.size() would read past the end of the
        // buffer for a stereo file.
        sf_writef_float(f, x.data(), frames);
        // Closing flushes the data and completes the header, so it has to happen before the
        // renderer opens the file.
        sf_close(f);
        return p;
    }

    // The names in the folder, temporary files included.
    std::vector<std::string> listing() const {
        // Directory iteration has no defined order, hence the sort; the lists that tests compare
        // with must be written in sorted order too. Subfolders appear by name, but their contents
        // do not.
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(Render, FilesKeepRateChannelsAndLengthPlusTheTail) {
    struct Case {
        int rate, channels;
        double seconds, tail;
        const char* out;
        int format;
    } cases[] = {
        {44100, 1, 0.25, 0, "mono.wav", SF_FORMAT_WAV},  // names sort after "in.wav"
        {48000, 2, 0.2, 0.1, "stereo.flac", SF_FORMAT_FLAC},
        {48000, 2, 0.1, 0.05, "stereo.aiff", SF_FORMAT_AIFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        const fs::path in = writeTone("in.wav", c.rate, c.channels, c.seconds);
        const fs::path out = dir / c.out;
        // The paths convert implicitly to strings. The tail is passed as std::to_string prints it,
        // 0.1 as "0.100000".
        ToolRun r = render({"--tail", std::to_string(c.tail), in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        const Sound s = readSound(out);
        EXPECT_EQ(s.info.samplerate, c.rate);
        EXPECT_EQ(s.info.channels, c.channels);
        // Input and tail are rounded separately and then added: the FLAC case expects 9600 + 4800
        // = 14400 frames.
        EXPECT_EQ(s.info.frames, std::lround(c.seconds * c.rate) + std::lround(c.tail * c.rate));
        // The format field combines container and sample type. The extension alone picks the
        // container here, and the samples are 24-bit although the input has 16.
        EXPECT_EQ(s.info.format, c.format | SF_FORMAT_PCM_24);
        // One summary line, and nothing on stderr (not a terminal: no bar).
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        for (const char* part : {"peak ", "RMS ", "real-time factor ", "oversampling 2x"})
            EXPECT_NE(r.out.find(part), std::string::npos) << part << " in " << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(listing(), (std::vector<std::string>{"in.wav", c.out}));
        // The next case compares the whole listing again, so this output must be gone by then;
        // in.wav is simply overwritten.
        fs::remove(out);
    }
}

// The summary reads back the oversampling parameter as the plug-in's value text, so it
// shows whether a --set reached the plug-in.
TEST_F(Render, SetTakesAParameterByIdOrNameWithANumberOrAValueText) {
    const fs::path in = writeTone("in.wav", 48000, 1, 0.05);
    struct Case {
        std::vector<std::string> sets;
        // The text the summary must contain. A plain number is the position in the list of values
        // and not the factor, so "2" reads back as 4x and "0" as 1x, while "4x" and "1x" are
        // matched as texts.
        const char* oversampling;
    } cases[] = {
        {{byId(P_OVERSAMPLING, "4x")}, "oversampling 4x"},
        {{"Oversampling (distortion)=1x"}, "oversampling 1x"},
        {{byId(P_OVERSAMPLING, "2")}, "oversampling 4x"},
        {{" Oversampling (distortion) = 0 "}, "oversampling 1x"},
        {{byId(P_OVERSAMPLING, "0"), byId(P_OVERSAMPLING, "1")}, "oversampling 2x"},  // the last one wins
        // Names with spaces, colons, parentheses and a double quote; value
        // texts of enumerated and continuous parameters.
        {{"B: Gain=8", "Channel (A/B)=B", byId(P_OUTPUT_LEVEL, "-6"), "Output level (dB)=-6 dB",
          "A: Pull Bright (treble)=Pulled", "Speaker (2 x 12\" Celestion G12T-75, open back)=On",
          "Instrument level (mV peak)=250 mV",
          "Input reference=0 dBFS (fixed, before this version)"},
         "oversampling 2x"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        // Each setting gets its own --set and keeps its place in the list; the case in which the
        // last of two settings wins depends on that order.
        for (auto& s : c.sets) args.insert(args.end(), {"--set", s});
        args.insert(args.end(), {in, dir / "out.wav"});
        ToolRun r = render(args);
        SCOPED_TRACE(c.sets.front());
        ASSERT_EQ(r.status, 0) << r.err;
        // The case with many names leaves oversampling alone and expects the 2x that a run without
        // --set reports. What it proves is the exit status of 0: all its names and value texts
        // were accepted.
        EXPECT_NE(r.out.find(c.oversampling), std::string::npos) << r.out;
    }
}

// The two runs take the extremes: one frame at a time, and 4096 frames, which does not divide the
// 4800 + 960 = 5760 frames evenly and so leaves a shorter last block.
TEST_F(Render, BlockSizeDoesNotChangeTheResult) {
    const fs::path in = writeTone("in.wav", 48000, 2, 0.1);
    ASSERT_EQ(render({"--block", "1", "--tail", "0.02", in, dir / "b1.wav"}).status, 0);
    ASSERT_EQ(render({"--block", "4096", "--tail", "0.02", in, dir / "b4096.wav"}).status, 0);
    const Sound a = readSound(dir / "b1.wav"), b = readSound(dir / "b4096.wav");
    // This has to be fatal, because the loop below indexes b with a's size.
    ASSERT_EQ(a.samples.size(), b.samples.size());
    float diff = 0;
    for (size_t i = 0; i < a.samples.size(); ++i)
        diff = std::max(diff, std::fabs(a.samples[i] - b.samples[i]));
    // One step of 24-bit PCM is 1/8388608 of full scale. A limit of 1.5 steps lets samples round
    // to neighbouring values, with some room for float error, but fails on a difference of two
    // steps.
    EXPECT_LE(diff, 1.5f / 8388608);  // within one step of 24-bit PCM
}

TEST_F(Render, ErrorsNameTheProblemAndLeaveNoOutput) {
    const fs::path in = writeTone("in.wav", 48000, 1, 0.05);
    // On Linux a directory can be opened for reading and fails only when it is read, so giving it
    // as a state file tests another path than a missing file does.
    fs::create_directory(dir / "folder");
    { std::ofstream(dir / "notaudio.wav") << "not audio"; }
    const std::string out = dir / "out.wav";
    struct Case {
        std::vector<std::string> args;
        // In these cases 2 stands for a command line that makes no sense (names, values, options,
        // unknown format) and 1 for a file that cannot be read, written or loaded.
        int status;
        const char* message;
    } cases[] = {
        {{(dir / "missing.wav").string(), out}, 1, "cannot read '"},
        {{(dir / "notaudio.wav").string(), out}, 1, "notaudio.wav"},
        {{"--set", "No Such Knob=3", in, out}, 2, "unknown parameter 'No Such Knob'"},
        {{"--set", byId(N_PARAMS, "1"), in, out}, 2, "unknown parameter '27'"},  // one past the last
        {{"--set", "Channel (A/B)=C", in, out}, 2, "cannot read the value 'C'"},
        {{"--set", "A: Pull Fat (volume)=Pu", in, out}, 2, "cannot read the value 'Pu'"},
        {{"--set", "B: Gain=loud", in, out}, 2, "cannot read the value 'loud'"},
        {{"--set", "B: Gain=11", in, out}, 2, "11 is outside its range 0 .. 10"},
        {{"--set", "B: Gain", in, out}, 2, "--set needs NAME=VALUE"},
        {{"--load-state", (dir / "nostate.txt").string(), in, out}, 1, "cannot read state file"},
        {{"--load-state", (dir / "folder").string(), in, out}, 1, "cannot read state file"},
        {{"--block", "0", in, out}, 2, "--block needs"},
        {{"--block", "16385", in, out}, 2, "--block needs"},
        {{"--block", "64k", in, out}, 2, "--block needs"},
        {{"--tail", "-1", in, out}, 2, "--tail needs"},
        {{"--rate", "44100", in, out}, 2, "--rate applies to the demo only"},
        {{"--frobnicate", in, out}, 2, "unknown option '--frobnicate'"},
        {{in, (dir / "out.mp3").string()}, 2, "cannot tell the format"},
        {{in, (dir / "nofolder" / "out.wav").string()}, 1, "cannot write '"},
        {{"--plugin", (dir / "none.clap").string(), in, out}, 1, "cannot load"},
        {{}, 2, "no output file"},
        // The editor loads a state as a render does; a screenshot has none to save.
        {{"--load-state", (dir / "nostate.txt").string(), "--screenshot", dir / "e.png"},
         1,
         "cannot read state file"},
        {{"--save-state", (dir / "s.txt").string(), "--screenshot", dir / "e.png"},
         2,
         "--save-state has no use"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ToolRun r = render(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Exactly one line on stderr: a second message following from the first would fail here.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        // Only the three entries made before the loop may exist, so a partial output, a temporary
        // file or a screenshot fails the test. Nothing is cleaned up between cases, so something
        // left by one case makes the later ones fail as well.
        EXPECT_EQ(listing(), (std::vector<std::string>{"folder", "in.wav", "notaudio.wav"}));
    }
}

// Neither the output nor a saved state may land on a file the render reads,
// nor both on one file, however the names are spelt: refused before anything
// is written, and the input keeps its bytes.
TEST_F(Render, RefusesToWriteOverTheFilesItReads) {
    const fs::path in = writeTone("in.wav", 48000, 1, 0.05);
    const std::string inBytes = slurp(in);
    // The target of a relative link is resolved from the link's own folder, so "in.wav" means the
    // file in dir whatever the working directory is.
    fs::create_symlink("in.wav", dir / "link.wav");
    // A hard link is a second name for the same file and has no target to resolve, so comparing
    // resolved paths cannot detect it; the identity of the file itself has to be compared.
    fs::create_hard_link(in, dir / "hard.wav");
    { std::ofstream(dir / "st.wav") << byId(P_B_GAIN, "8") << "\n"; }  // a state file with an audio name
    const std::string o = dir / "o.wav";
    const std::vector<std::vector<std::string>> cases = {
        {in, in},
        {in, dir / "." / "in.wav"},
        {in, dir / "link.wav"},
        {dir / "link.wav", in},
        {in, dir / "hard.wav"},
        {"--save-state", in, in, o},
        {"--save-state", o, in, o},  // the output does not exist yet
        {"--save-state", dir / "." / "o.wav", in, o},
        {"--load-state", dir / "st.wav", in, dir / "st.wav"},
        {"--response", o, "--response-png", dir / "./o.wav"},
        {"--load-state", dir / "st.wav", "--response", dir / "st.wav"},
        {"--load-state", dir / "st.wav", "--screenshot", dir / "st.wav"},
    };
    // Taken after the links and the state file are made, and before the first run. The file o.wav
    // is not in it, so a refused run that created it would show.
    const std::vector<std::string> before = listing();
    for (const auto& args : cases) {
        std::string trace;
        for (const auto& a : args) trace += a + " ";
        SCOPED_TRACE(trace);
        const ToolRun r = render(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("is the same file as"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(slurp(in), inBytes);
        // The bytes of in.wav alone would not reveal a render that replaced the link with a new
        // regular file, since the target stays intact in that case.
        EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
    }
    // Distinct names in one folder, and a state saved over the one it loaded, are fine.
    ToolRun r = render({"--save-state", dir / "s.txt", in, o});
    // Fatal, because the next run loads the state saved here. That run also finds o.wav already
    // there, so it shows that an earlier output may be overwritten.
    ASSERT_EQ(r.status, 0) << r.err;
    r = render({"--load-state", dir / "s.txt", "--save-state", dir / "s.txt", in, o});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(in), inBytes);
}

// Input the plug-in cannot run, a file cut short, an empty file, and values
// that are not plain decimal numbers or not one of a switch's values.
TEST_F(Render, QuestionableInputIsRefusedOrWarnedAbout) {
    const fs::path in = writeTone("in.wav", 48000, 1, 0.05);
    // Dividing 200 by the rate gives each file 200 frames, whatever its rate. The rates 999 and
    // 1536001 lie just outside the accepted range of 1000 to 1536000 Hz, and 1000 is its lowest
    // value.
    for (int rate : {1, 999, 1000, 1536001})
        writeTone("r" + std::to_string(rate) + ".wav", rate, 1, 200.0 / rate);
    writeTone("empty.wav", 48000, 2, 0);
    // A WAV file (16-bit mono, 44-byte header) whose data lost its second half.
    const fs::path cut = writeTone("cut.wav", 48000, 1, 0.1);
    // The file had 4800 frames of 2 bytes. Keeping 44 + 4800 bytes leaves 2400 frames, while the
    // header still announces 4800: hence 0.100 s against 0.050 s in the expected warning.
    fs::resize_file(cut, 44 + 2 * 2400);
    const std::string out = dir / "out.wav";
    // The end of the message for a switch: it lists the numbers with their texts, so a user sees
    // what would have been accepted.
    const std::string oversampling = "; its values: 0 = \"1x\", 1 = \"2x\", 2 = \"4x\"";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> err;  // what each line on stderr contains
    } cases[] = {
        {{dir / "r1.wav", out},
         1,
         {"has a sample rate of 1 Hz; the plug-in runs at 1000 Hz to 1536000 Hz"}},
        {{dir / "r999.wav", out}, 1, {"has a sample rate of 999 Hz"}},
        {{dir / "r1536001.wav", out}, 1, {"has a sample rate of 1536001 Hz"}},
        {{dir / "r1000.wav", out}, 0, {}},
        {{dir / "empty.wav", out}, 1, {"'" + (dir / "empty.wav").string() + "' holds no audio"}},
        {{cut, out},
         0,
         {"warning: '" + cut.string() +
          "' is cut short: its header announces 0.100 s of audio, the file holds 0.050 s"}},
        {{"--set", byId(P_OVERSAMPLING, "0x2"), in, out}, 2, {"cannot read the value '0x2'" + oversampling}},
        {{"--set", byId(P_OVERSAMPLING, "1.5"), in, out},
         2,
         {"parameter " + std::to_string(P_OVERSAMPLING) + " \"Oversampling (distortion)\": '1.5' is not one of its values 0 = "
          "\"1x\", 1 = \"2x\", 2 = \"4x\""}},
        {{"--set", "Channel (A/B)=0.5", in, out}, 2, {"'0.5' is not one of its values 0 = \"A\""}},
        {{"--set", byId(P_OVERSAMPLING, "3"), in, out}, 2, {"3 is outside its range 0 .. 2" + oversampling}},
        {{"--set", "B: Gain=0x2", in, out}, 2, {"cannot read the value '0x2'"}},
        {{"--set", "B: Gain=0x2 dB", in, out}, 2, {"cannot read the value '0x2 dB'"}},
        {{"--set", byId(P_OUTPUT_LEVEL, "inf"), in, out}, 2, {"cannot read the value 'inf'"}},
        {{"--set", byId(P_OUTPUT_LEVEL, "nan"), in, out}, 2, {"cannot read the value 'nan'"}},
        {{"--set", byId(P_OUTPUT_LEVEL, "1e999"), in, out}, 2, {"cannot read the value '1e999'"}},
        {{"--block", "0x10", in, out}, 2, {"--block needs"}},
        {{"--tail", "0x1p-2", in, out}, 2, {"--tail needs"}},
        // Plain decimals in all their forms still read.
        {{"--set", byId(P_OUTPUT_LEVEL, "-.5e1"), "--set", byId(P_OVERSAMPLING, "2."), "--set", "B: Gain=+7.5", in, out}, 0, {}},
        {{"--set", "Instrument level (mV peak)=1.5e2 mV", in, out}, 0, {}},
    };
    for (const Case& c : cases) {
        // The output is the last argument in each case, so the one before it is the input.
        SCOPED_TRACE(c.args[c.args.size() - 2]);
        const ToolRun r = render(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // One line for each expected part; an empty list therefore demands an empty stderr, and a
        // successful run may print a warning only where the case expects it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'),
                  static_cast<long>(c.err.size()))
            << r.err;
        // Each part is searched from where the previous one was found, which checks their order
        // too. A part that is missing leaves the position as it was, so the rest are still looked
        // for.
        size_t from = 0;
        for (const std::string& part : c.err) {
            const size_t at = r.err.find(part, from);
            EXPECT_NE(at, std::string::npos) << part << " in " << r.err;
            from = at == std::string::npos ? from : at;
        }
        // The output must exist exactly when the run succeeded, and the truncated file counts as a
        // success. This holds only because the output is removed after each case; removing one
        // that does not exist is no error.
        EXPECT_EQ(fs::exists(out), c.status == 0);
        if (c.status == 0 && c.args[c.args.size() - 2] == cut.string()) {
            // No --tail is given, and for an input file that adds nothing: the output has the 2400
            // frames present, not the 4800 announced.
            EXPECT_EQ(readSound(out).info.frames, 2400);  // what the file holds
        }
        fs::remove(out);
    }
}

// A state saved after --set holds the values set and loads back as the same.
TEST_F(Render, StateSavedAfterSetsLoadsBackTheSameValues) {
    const fs::path in = writeTone("in.wav", 48000, 1, 0.05);
    const fs::path s1 = dir / "one.state", s2 = dir / "two.state";
    ToolRun r = render({"--set", "B: Gain=8", "--set", "Channel (A/B)=B", "--set",
                        byId(P_OUTPUT_LEVEL, "-6"), "--save-state", s1, in, dir / "a.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string saved = slurp(s1);
    // The newlines on both sides make this match whole lines, so an id that merely ends in the
    // same digits, or a value that goes on after the expected one, does not count. The channel set
    // as "B" is saved as its number, 1.
    for (const std::string& line :
         {byId(P_CHANNEL, "1"), byId(P_B_GAIN, "8"), byId(P_OUTPUT_LEVEL, "-6")})
        EXPECT_NE(saved.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << saved;
    r = render({"--load-state", s1, "--save-state", s2, in, dir / "b.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The learned input reference may move on; every parameter stays.
    auto params = [](const std::string& s) { return s.substr(0, s.find("999=")); };
    // Compares the text in front of "999=". Without such an entry find returns npos, and substr
    // then yields the whole file, so the comparison becomes stricter, not weaker.
    EXPECT_EQ(params(slurp(s2)), params(saved));
}

TEST_F(Render, DemoRendersItsLengthPlusTheDefaultTail) {
    const fs::path out = dir / "demo.wav";
    // A single file name is the output, and the demo takes the place of the input; --rate and
    // --channels set its format.
    ToolRun r = render({"--rate", "16000", "--channels", "2", out});
    ASSERT_EQ(r.status, 0) << r.err;
    const Sound s = readSound(out);
    EXPECT_EQ(s.info.samplerate, 16000);
    EXPECT_EQ(s.info.channels, 2);
    // The default tail after the demo is 2 s. Together with the 12.00 s expected in the summary,
    // that makes 12 * 16000 = 192000 frames.
    EXPECT_EQ(s.info.frames, std::lround((z60render::DEMO_SECONDS + 2.0) * 16000));
    EXPECT_NE(r.out.find("12.00 s, 2 ch, 16000 Hz"), std::string::npos) << r.out;
}

// Enable when the plug-in's processing produces sound: a tone burst comes
// out audible and, with the latency compensated, no later than it went in.
TEST_F(Render, OutputIsNotSilentAndLinesUpWithTheInput) {
    const int rate = 48000, onset = 4800;
    const fs::path in = dir / "burst.wav";
    {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(in.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        // 9600 samples, 0.2 s: the first 4800 stay at zero and the tone fills the second half. The
        // silence in front is what makes an output that comes too early visible.
        std::vector<float> x(rate / 5, 0.0f);
        for (size_t i = onset; i < x.size(); ++i)
            x[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * (i - onset) / rate));
        sf_writef_float(f, x.data(), static_cast<sf_count_t>(x.size()));
        sf_close(f);
    }
    ToolRun r = render({in, dir / "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Sound s = readSound(dir / "out.wav");
    float peak = 0;
    for (float v : s.samples) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 1e-3f);
    // Finds the first sample that reaches 1 % of the output's peak, 40 dB below it. The threshold
    // follows the peak, so the amplifier's gain does not shift the result much.
    size_t first = 0;
    while (first < s.samples.size() && std::fabs(s.samples[first]) < 0.01f * peak) ++first;
    // With the next check this allows an onset from sample 4769 to 4816, at most 16 samples late
    // or 31 early. A latency left uncompensated beyond that, or compensated twice, falls outside.
    EXPECT_LE(first, static_cast<size_t>(onset + 16));
    EXPECT_GE(first + 31, static_cast<size_t>(onset));
}

// The table --response writes: header, then frequency, current and reference.
struct CurveTable {
    // Parallel columns: index i is the same row of the table in all three.
    std::vector<double> f, current, reference;
};

CurveTable readCurveTable(const fs::path& p) {
    CurveTable t;
    std::ifstream in(p);
    std::string line;
    // The header is read apart from the rows. If the file cannot be opened, line stays empty, the
    // check below fails, and the caller gets an empty table.
    std::getline(in, line);
    EXPECT_EQ(line, "frequency_hz,current_db,reference_db");
    while (std::getline(in, line)) {
        double f = 0, c = 0, r = 0;
        // sscanf returns how many numbers it converted. The check is not fatal because
        // GoogleTest's ASSERT macros work only in functions returning void; a bad row is stored
        // with zeros for what was not read, which keeps the columns equally long.
        EXPECT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf", &f, &c, &r), 3) << line;
        t.f.push_back(f);
        t.current.push_back(c);
        t.reference.push_back(r);
    }
    return t;
}

TEST_F(Render, ResponseWritesBothCurvesAsTableAndPicture) {
    const fs::path flat = dir / "flat.csv", csv = dir / "b.csv", png = dir / "b.png";
    ToolRun r = render({"--response", flat.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    r = render({"--set", "Channel (A/B)=B", "--set", "B: Gain=8", "--response", csv.string(),
                "--response-png", png.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // No audio file or temporary file may appear: with --response the tool writes just the table
    // and, if asked, the picture.
    EXPECT_EQ(listing(), (std::vector<std::string>{"b.csv", "b.png", "flat.csv"}));

    const CurveTable a = readCurveTable(flat), b = readCurveTable(csv);
    ASSERT_EQ(b.f.size(), 120u);
    EXPECT_NEAR(b.f.front(), 20, 1e-6);
    EXPECT_NEAR(b.f.back(), 20000, 1e-6);
    // At the defaults the curve is the reference; channel B moves only its own curve.
    double sameFlat = 0, sameRef = 0, moved = 0;
    // Each variable keeps the largest deviation over all rows, so the first two limits bind at
    // every frequency, while the last needs a change of more than 1 dB at just one.
    for (size_t i = 0; i < b.f.size(); ++i) {
        sameFlat = std::max(sameFlat, std::abs(a.current[i] - a.reference[i]));
        sameRef = std::max(sameRef, std::abs(b.reference[i] - a.reference[i]));
        moved = std::max(moved, std::abs(b.current[i] - b.reference[i]));
    }
    // The values passed through decimal text, so equal curves are compared with a small tolerance
    // in dB and not for identity.
    EXPECT_LT(sameFlat, 1e-5);
    EXPECT_LT(sameRef, 1e-5);
    EXPECT_GT(moved, 1);

    const std::string head = slurp(png).substr(0, 8);
    // The eight bytes of the PNG signature. If the picture is empty or shorter, substr returns
    // what there is, and the comparison fails without an exception.
    EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(Render, ResponseRefusesAudioFilesAndBadSettings) {
    const fs::path csv = dir / "c.csv";
    struct Case {
        std::vector<std::string> args;
        // As for renders, 2 is a command line that does not fit together and 1 a file that cannot
        // be read or written.
        int status;
    };
    const Case cases[] = {
        {{"--response", csv.string(), (dir / "out.wav").string()}, 2},
        {{"--response", csv.string(), "--save-state", (dir / "s.txt").string()}, 2},
        {{"--set", "No such knob=1", "--response", csv.string()}, 2},
        {{"--load-state", (dir / "missing.txt").string(), "--response", csv.string()}, 1},
        {{"--response", (dir / "no-folder" / "c.csv").string()}, 1},
    };
    for (const Case& c : cases) {
        const ToolRun r = render(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
        EXPECT_NE(r.err.find("z60-render: "), std::string::npos) << r.err;
        // This test puts nothing into the folder itself, so after a refusal it must be completely
        // empty: no table, state or audio file, not even a partial one.
        EXPECT_TRUE(listing().empty()) << c.args[0];
    }
}

}  // namespace
