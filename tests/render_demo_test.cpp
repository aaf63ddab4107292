// The built-in demo track of z60-render: a synthesised DI guitar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cli/demo.h"
#include "render_tool.h"

namespace {

namespace fs = std::filesystem;

using z60render::DEMO_PEAK;
using z60render::DEMO_SECONDS;
using z60render::demoGuitar;

float peakOf(const std::vector<float>& x, size_t from, size_t to) {
    float pk = 0;
    for (size_t i = from; i < to && i < x.size(); ++i) pk = std::max(pk, std::fabs(x[i]));
    return pk;
}

TEST(RenderDemo, IsTheSameForTheSameSeedAndDiffersForAnother) {
    const auto a = demoGuitar(48000);
    EXPECT_EQ(a, demoGuitar(48000));
    EXPECT_NE(a, demoGuitar(48000, z60render::DEMO_SEED + 1));
}

TEST(RenderDemo, LastsItsLengthAtEveryRateWithFiniteSamplesPeakingAsIntended) {
    for (double rate : {8000.0, 44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        const auto x = demoGuitar(rate);
        ASSERT_EQ(x.size(), static_cast<size_t>(std::lround(DEMO_SECONDS * rate)));
        EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); }));
        EXPECT_FLOAT_EQ(peakOf(x, 0, x.size()), DEMO_PEAK);
        double mean = 0;
        for (float v : x) mean += v;
        EXPECT_LT(std::fabs(mean / static_cast<double>(x.size())), 1e-3);  // no DC
    }
}

// The automatic input reference follows the running peak, so the loudest
// attack comes first and later playing keeps its dynamics relative to it;
// and the track ends in silence, without a click into the tail.
TEST(RenderDemo, OpensWithItsLoudestStrumAndEndsInSilence) {
    const double rate = 48000;
    const auto x = demoGuitar(rate);
    const size_t quarter = static_cast<size_t>(0.25 * rate);
    EXPECT_EQ(peakOf(x, 0, quarter), DEMO_PEAK);
    EXPECT_LT(peakOf(x, quarter, x.size()), DEMO_PEAK);
    // Single notes and palm mutes sit well below the strums (bar 2, 2.0-4.0 s,
    // begins with a single-note phrase: look at its second note and the mutes).
    EXPECT_LT(peakOf(x, static_cast<size_t>(2.2 * rate), static_cast<size_t>(4.0 * rate)),
              0.8f * DEMO_PEAK);
    EXPECT_LT(peakOf(x, x.size() - static_cast<size_t>(0.01 * rate), x.size()), 1e-3f);
}

// One z60-render line of `make run`: its --set arguments and the name of its output.
struct DemoRender {
    std::string name;  // "clean" for out/clean.wav
    std::vector<std::string> args;
};

// Splits a shell command line into words, honouring double quotes and, inside
// them, a backslash before a double quote or a backslash.
std::vector<std::string> shellWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const bool escape = quoted && c == '\\' && i + 1 < line.size() &&
                            (line[i + 1] == '"' || line[i + 1] == '\\');
        if (escape) {
            word += line[++i];
        } else if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// The renders of the Makefile's run target, as `make run` does them.
std::vector<DemoRender> makeRunRenders() {
    const fs::path makefile = fs::path(__FILE__).parent_path().parent_path() / "Makefile";
    std::ifstream in(makefile);
    EXPECT_TRUE(in) << "cannot read " << makefile;
    std::vector<DemoRender> renders;
    std::string line, command;
    bool inRun = false;
    while (std::getline(in, line)) {
        if (line.rfind("run:", 0) == 0) {
            inRun = true;
            continue;
        }
        if (!inRun) continue;
        if (command.empty() && (line.empty() || line[0] != '\t')) break;  // the target's end
        command += line;
        if (!command.empty() && command.back() == '\\') {
            command.pop_back();
            continue;
        }
        std::vector<std::string> words = shellWords(command);
        command.clear();
        if (words.size() < 2 || words[0] != "$(RENDER)") continue;
        const std::string out = words.back();
        const size_t slash = out.rfind('/'), dot = out.rfind('.');
        words.erase(words.begin());
        words.pop_back();
        renders.push_back({out.substr(slash + 1, dot - slash - 1), words});
    }
    return renders;
}

using Complex = std::complex<double>;

// In-place radix-2 FFT (the size a power of two).
void fft(std::vector<Complex>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const Complex step = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            Complex w = 1;
            for (size_t k = 0; k < len / 2; ++k, w *= step) {
                const Complex u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// How a render relates to the DI it was played from.
struct Character {
    // The share of the output's power that no linear filter of the DI
    // explains (1 - coherence, weighted by the output's spectrum), in dB:
    // distortion, and the reverb's diffuse tail.
    double nonlinearDb = 0;
    double centroidHz = 0;  // the output's spectral centroid: its brightness
};

// Welch averages over Hann-windowed segments of 0.7 s at 48 kHz, long
// enough for the tone stack's and the speaker's low-frequency responses.
Character characterOf(const std::vector<float>& di, const std::vector<float>& out, double rate) {
    constexpr size_t SEG = 32768;
    std::vector<double> sxx(SEG / 2 + 1), syy(SEG / 2 + 1);
    std::vector<Complex> sxy(SEG / 2 + 1);
    std::vector<Complex> x(SEG), y(SEG);
    for (size_t start = 0; start + SEG <= out.size(); start += SEG / 2) {
        for (size_t i = 0; i < SEG; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / SEG);
            x[i] = start + i < di.size() ? w * di[start + i] : 0.0;
            y[i] = w * out[start + i];
        }
        fft(x);
        fft(y);
        for (size_t k = 0; k <= SEG / 2; ++k) {
            sxx[k] += std::norm(x[k]);
            syy[k] += std::norm(y[k]);
            sxy[k] += y[k] * std::conj(x[k]);
        }
    }
    double unexplained = 0, total = 0, moment = 0;
    for (size_t k = 1; k <= SEG / 2; ++k) {
        const double f = static_cast<double>(k) * rate / SEG;
        if (f < 20 || f > 20000) continue;
        const double linear = sxx[k] > 0 ? std::norm(sxy[k]) / sxx[k] : 0;
        unexplained += syy[k] - linear;
        total += syy[k];
        moment += f * syy[k];
    }
    return {10 * std::log10(unexplained / total), moment / total};
}

// `make run` renders the demo as clean, bright, crunch and lead; each must
// sound like its name. The renders are kept in the build folder to listen to.
TEST(RenderDemo, EachSettingOfMakeRunSoundsLikeItsName) {
    const std::vector<DemoRender> renders = makeRunRenders();
    const fs::path dir = fs::path(Z60_ARTEFACT_DIR) / "render-demo";
    fs::create_directories(dir);
    const double rate = 48000;
    const std::vector<float> di = demoGuitar(rate);
    std::map<std::string, Character> heard;
    for (const DemoRender& r : renders) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> args = r.args;
        const fs::path out = dir / (r.name + ".wav");
        args.insert(args.end(), {"--quiet", out.string()});
        const z60test::ToolRun run = z60test::runRender(args, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.find("samples clipped"), std::string::npos) << run.out;
        const z60test::Sound s = z60test::readSound(out);
        ASSERT_EQ(s.info.channels, 1);
        ASSERT_EQ(s.info.samplerate, rate);
        heard[r.name] = characterOf(di, s.samples, rate);
        std::printf("%-6s unexplained by a linear filter %6.1f dB, centroid %5.0f Hz\n",
                    r.name.c_str(), heard[r.name].nonlinearDb, heard[r.name].centroidHz);
    }
    ASSERT_EQ(heard.size(), 4u);
    for (const char* name : {"clean", "bright", "crunch", "lead"})
        ASSERT_EQ(heard.count(name), 1u) << name;
    const Character &clean = heard["clean"], &bright = heard["bright"], &crunch = heard["crunch"],
                    &lead = heard["lead"];
    // Clean and bright are clean: well under 1 % of their power is distortion.
    EXPECT_LT(clean.nonlinearDb, -35);
    EXPECT_LT(bright.nonlinearDb, -35);
    // Crunch is audibly distorted (several per cent), lead a good deal more.
    EXPECT_GT(crunch.nonlinearDb, -25);
    EXPECT_GT(crunch.nonlinearDb, clean.nonlinearDb + 15);
    EXPECT_GT(lead.nonlinearDb, crunch.nonlinearDb + 5);
    // Bright is brighter than clean by more than an octave of centroid.
    EXPECT_GT(bright.centroidHz, 2 * clean.centroidHz);
}

}  // namespace
