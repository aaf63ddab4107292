// The module as other programs see it: its exported symbols, a real host's
// plug-in scanner, and our command-line tool.
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "plugin_fixture.h"

using namespace z60test;

namespace {

// nm prints an address, a type letter and a name for a defined symbol. Comparing the whole list
// makes the test fail on a missing entry point as well as on a stray export.
TEST(Module, ExportsOnlyClapEntry) {
    int status = -1;
    std::string out = runCommand("nm -D --defined-only '" Z60_PLUGIN_PATH "'", &status);
    ASSERT_EQ(status, 0) << out;
    std::vector<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // A line with fewer than three words adds no name.
        std::istringstream words(line);
        std::string addr, type, name;
        if (words >> addr >> type >> name) names.push_back(name);
    }
    EXPECT_EQ(names, std::vector<std::string>{"clap_entry"}) << out;
}

// Debian's qtractor ships a headless scanner built against the published
// CLAP headers: it catches layout mistakes our own host would share.
TEST(Module, QtractorScannerLoadsIt) {
    const char* scanner = "/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan";
    struct stat st;
    if (stat(scanner, &st) != 0) GTEST_SKIP() << scanner << " is not installed";
    int status = -1;
    // The scanner gets one line on its standard input, CLAP: and the module's path. Its stderr is
    // dropped so that messages there can't mix with the result line.
    std::string out = runCommand(std::string("echo 'CLAP:" Z60_PLUGIN_PATH "' | ") +
                                     Z60_FOREIGN_HOST_ENV " " + scanner + " 2>/dev/null",
                                 &status);
    std::string line;
    std::istringstream lines(out);
    // The last line that begins with CLAP| is kept; other output is passed over.
    for (std::string l; std::getline(lines, l);)
        if (l.rfind("CLAP|", 0) == 0) line = l;
    ASSERT_FALSE(line.empty()) << "scanner output:\n" << out;
    std::vector<std::string> f;
    // f[0] is the CLAP tag itself, so the plug-in's fields start at index 1. The size is asserted
    // before the fields are read, since a short line would be indexed past its end.
    std::istringstream fields(line);
    for (std::string s; std::getline(fields, s, '|');) f.push_back(s);
    ASSERT_GE(f.size(), 9u) << line;
    EXPECT_EQ(f[1], "Brevane Z60-Duo Guitar Amp") << line;
    EXPECT_EQ(f[2], "2:2") << line;
    EXPECT_EQ(f[4], "27:0") << line;
    EXPECT_EQ(f[6], Z60_PLUGIN_PATH) << line;
    EXPECT_EQ(f[7], "0") << line;  // the factory's first and only plug-in
}

TEST(Module, RenderToolPrintsTheInfo) {
    int status = -1;
    std::string out = runCommand("'" Z60_RENDER_PATH "' --info '" Z60_PLUGIN_PATH "'", &status);
    EXPECT_EQ(status, 0);
    for (const char* expect :
         {"name         Brevane Z60-Duo Guitar Amp", "audio ports (input): 1",
          "channels 2 type stereo main", "latency: 31 samples", "parameters: 27",
          "26 \"Speaker (2 x 12\" Celestion G12T-75, open back)\"",
          "default 100 = \"100 mV (-20.8 dBu)\""})
        EXPECT_NE(out.find(expect), std::string::npos) << expect << "\n" << out;

    // 2>&1 sends the tool's error message down the same stream as its output, so the text can be
    // searched along with the exit status.
    out = runCommand("'" Z60_RENDER_PATH "' --info /nonexistent/x.clap 2>&1", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("cannot load /nonexistent/x.clap"), std::string::npos) << out;
}

}  // namespace
