/*
 * Turns the command line into an Options value and a Parsed result that says which kind of run was
 * asked for. A single pass over the arguments fills in options and collects file names, checking
 * each numeric value as it is met. Rules that involve several options wait until the pass is over,
 * because options and files may come in any order. The mode is then chosen in a fixed order:
 * preset list, response curves, editor, render. Number reading has two layers: decimalLength finds
 * how far a number extends, and readNumber demands that nothing but blanks surrounds it.
 */
#include "options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace z60render {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Gives an empty string when HOME is unset or empty. That is not yet an error, since --plugin may
// still supply a path; parseOptions checks for it once all arguments are read.
std::string defaultPluginPath() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    return std::string(home) + "/.clap/brevane-z60.clap";
}

// An empty value would be taken for the option not given at all: refused.
bool isEmptyValue(const std::string& option, const std::string& value, std::string* err) {
    if (!value.empty()) return false;
    *err = option + " needs a value, not an empty one";
    return true;
}

}  // namespace

// Scans without converting, and needs a terminating zero to stop at. The lambda moves p itself and
// tells whether it passed at least one digit, so "5." and ".5" both count as numbers while "." and
// "+" give 0.
size_t decimalLength(const char* s) {
    const char* p = s;
    auto digits = [&p] {
        const char* from = p;
        while (*p >= '0' && *p <= '9') ++p;
        return p != from;
    };
    if (*p == '+' || *p == '-') ++p;
    const bool whole = digits();
    bool fraction = false;
    if (*p == '.') {
        ++p;
        fraction = digits();
    }
    if (!whole && !fraction) return 0;
    // An exponent counts only if it has digits. For "2e+" the scan goes past the sign, finds no
    // digit and returns here, giving length 1.
    const char* mantissaEnd = p;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!digits()) p = mantissaEnd;  // "1e" is the number 1 and a letter
    }
    return static_cast<size_t>(p - s);
}

// Leaves *value untouched on failure.
bool readNumber(const std::string& text, double* value) {
    const char* s = text.c_str();
    while (isBlank(*s)) ++s;
    // Measuring first keeps out the other forms strtod knows: "0x10" has decimal length 1, and the
    // "x" left over makes the text fail below, while "inf" has length 0.
    const size_t n = decimalLength(s);
    if (n == 0) return false;
    const char* end = s + n;
    while (isBlank(*end)) ++end;
    if (*end) return false;
    // Only the measured characters are converted, so strtod cannot read on into what follows them.
    const double v = std::strtod(std::string(s, n).c_str(), nullptr);
    // A number such as 1e999 has valid syntax but overflows to infinity, and is refused here.
    if (!std::isfinite(v)) return false;
    *value = v;
    return true;
}

// Resets *opt first, so nothing from an earlier call survives. Errors and --help return at once: a
// mistake before --help is reported, one after it is never reached. On Error, *opt may be partly
// filled.
Parsed parseOptions(int argc, char** argv, Options* opt, std::string* err) {
    *opt = Options{};
    opt->plugin = defaultPluginPath();
    std::vector<std::string> files;
    bool haveRate = false, haveChannels = false, listPresets = false;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // After "--" the remaining arguments are file names, even those starting with a dash.
        if (a == "--") {
            for (++i; i < argc; ++i) files.push_back(argv[i]);
            break;
        }
        // A lone "-" is too short to be an option and counts as a file name.
        if (a.size() < 2 || a[0] != '-') {
            files.push_back(a);
            continue;
        }
        if (a == "--help" || a == "-h") return Parsed::Help;
        if (a == "--quiet" || a == "-q") {
            opt->quiet = true;
            continue;
        }
        if (a == "--list-presets") {
            listPresets = true;
            continue;
        }
        if (a == "--progress") {
            opt->progress = true;
            continue;
        }
        // The editor.
        if (a == "--editor") {
            opt->editor = true;
            continue;
        }
        if (a == "--screenshot" || a == "--width") {
            if (i + 1 >= argc) {
                *err = a + " needs a value";
                return Parsed::Error;
            }
            // The next argument is taken as the value even if it starts with a dash.
            std::string v = argv[++i];
            double num = 0;
            if (isEmptyValue(a, v, err)) return Parsed::Error;
            if (a == "--screenshot") {
                opt->screenshot = v;
            } else if (!readNumber(v, &num) || num != std::floor(num) || num < 1 || num > 100000) {
                *err = "--width needs a whole number of pixels, not '" + v + "'";
                return Parsed::Error;
            } else {
                // The cast is exact, as num is known to be whole and within range. "1e3" is
                // accepted and gives 1000.
                opt->width = static_cast<uint32_t>(num);
            }
            continue;
        }
        // Every other option takes one value.
        static const char* const WITH_VALUE[] = {"--plugin",     "--set",     "--load-state",   "--preset",
                                                 "--save-state", "--block",   "--tail",
                                                 "--rate",       "--channels",
                                                 "--response",   "--response-png"};
        // The name is checked before its value is looked for, so an unknown option at the end of
        // the line is reported as unknown, not as lacking a value. An option added to the table
        // also needs a branch below, or its value is dropped silently.
        bool known = false;
        for (const char* w : WITH_VALUE) known = known || a == w;
        if (!known) {
            *err = "unknown option '" + a + "'";
            return Parsed::Error;
        }
        if (i + 1 >= argc) {
            *err = a + " needs a value";
            return Parsed::Error;
        }
        std::string v = argv[++i];
        double num = 0;
        if (isEmptyValue(a, v, err)) return Parsed::Error;
        if (a == "--plugin") {
            opt->plugin = v;
        } else if (a == "--set") {
            // Splitting at the last sign lets a name contain "=": "A=B=3" gives the key "A=B" and
            // the value "3".
            size_t eq = v.rfind('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) {
                *err = "--set needs NAME=VALUE or ID=VALUE, not '" + v + "'";
                return Parsed::Error;
            }
            // Repeated --set options add up, whereas repeating a single-valued option keeps the
            // last value.
            opt->sets.push_back({v.substr(0, eq), v.substr(eq + 1)});
        } else if (a == "--response") {
            opt->responseCsv = v;
        } else if (a == "--response-png") {
            opt->responsePng = v;
        } else if (a == "--preset") {
            opt->preset = v;
        } else if (a == "--load-state") {
            opt->loadState = v;
        } else if (a == "--save-state") {
            opt->saveState = v;
        } else if (a == "--block") {
            if (!readNumber(v, &num) || num != std::floor(num) || num < 1 || num > 16384) {
                *err = "--block needs a whole number of frames from 1 to 16384, not '" + v + "'";
                return Parsed::Error;
            }
            opt->block = static_cast<uint32_t>(num);
        } else if (a == "--tail") {
            // Zero is a real choice here, distinct from the negative default that means no tail
            // was given.
            if (!readNumber(v, &num) || num < 0 || num > 600) {
                *err = "--tail needs seconds from 0 to 600, not '" + v + "'";
                return Parsed::Error;
            }
            opt->tail = num;
        } else if (a == "--rate") {
            if (!readNumber(v, &num) || num != std::floor(num) || num < 8000 || num > 384000) {
                *err = "--rate needs a whole number of hertz from 8000 to 384000, not '" + v + "'";
                return Parsed::Error;
            }
            opt->rate = num;
            // Remembered because a clash with an input file shows only when the file names have
            // been counted.
            haveRate = true;
        } else if (a == "--channels") {
            // Compared as text, so "2.0" is refused although it equals 2.
            if (v != "1" && v != "2") {
                *err = "--channels needs 1 or 2, not '" + v + "'";
                return Parsed::Error;
            }
            opt->channels = v == "1" ? 1 : 2;
            haveChannels = true;
        }
    }

    if (listPresets) {
        if (!files.empty()) {
            *err = "--list-presets writes no audio ('" + files[0] + "')";
            return Parsed::Error;
        }
        // An empty path can only mean no HOME and no --plugin, since an empty option value was
        // refused earlier.
        if (opt->plugin.empty()) {
            *err = "HOME is not set; give the plug-in with --plugin PATH";
            return Parsed::Error;
        }
        return Parsed::ListPresets;
    }
    // Either output selects this mode, and both may be given together.
    if (!opt->responseCsv.empty() || !opt->responsePng.empty()) {
        if (!files.empty()) {
            *err = "--response and --response-png write curves only; '" + files[0] +
                   "' has no place with them";
            return Parsed::Error;
        }
        if (!opt->saveState.empty()) {
            *err = "--save-state has no use with --response or --response-png";
            return Parsed::Error;
        }
        if (opt->plugin.empty()) {
            *err = "HOME is not set; give the plug-in with --plugin PATH";
            return Parsed::Error;
        }
        return Parsed::Response;
    }
    if (opt->editor || !opt->screenshot.empty()) {
        if (opt->editor && !opt->screenshot.empty()) {
            *err = "--editor and --screenshot cannot be combined";
            return Parsed::Error;
        }
        if (!files.empty()) {
            *err = "the editor takes no audio files ('" + files[0] + "')";
            return Parsed::Error;
        }
        // Saving state is allowed with the editor window but not with a screenshot.
        if (!opt->saveState.empty() && !opt->editor) {
            *err = "--save-state has no use with --screenshot";
            return Parsed::Error;
        }
        if (opt->plugin.empty()) {
            *err = "HOME is not set; give the plug-in with --plugin PATH";
            return Parsed::Error;
        }
        return Parsed::Editor;
    }
    if (files.empty()) {
        *err = "no output file given";
        return Parsed::Error;
    }
    if (files.size() > 2) {
        *err = "too many file names ('" + files[2] + "')";
        return Parsed::Error;
    }
    // With two names the first is the input. With one, input stays empty, which selects the demo,
    // and --rate and --channels are allowed.
    if (files.size() == 2) {
        opt->input = files[0];
        if (haveRate || haveChannels) {
            *err = std::string(haveRate ? "--rate" : "--channels") +
                   " applies to the demo only; an input file keeps its own";
            return Parsed::Error;
        }
    }
    // The last name is the output in both cases; the list is known not to be empty here.
    opt->output = files.back();
    if (opt->plugin.empty()) {
        *err = "HOME is not set; give the plug-in with --plugin PATH";
        return Parsed::Error;
    }
    return Parsed::Render;
}

}  // namespace z60render
