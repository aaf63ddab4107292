/*
 * Turns z60-live's command line into LiveOptions. Its own options are read in one pass, while
 * those shared with z60-render are collected, value and all, into a second command line for that
 * program's parser. Port counts are checked after the pass, so the order of options does not
 * matter, and the shared options are parsed last, so mistakes in z60-live's own are reported
 * first.
 */
#include "live_options.h"

#include <jack/jack.h>

#include <algorithm>
#include <cstring>

namespace z60live {

namespace {

// Options that mean the same as in z60-render and are read by its code.
const char* const SHARED_WITH_VALUE[] = {"--plugin", "--set", "--load-state", "--preset", "--width"};

// Matches the whole word, so "--set" is shared but "--set=x" is not.
bool isShared(const std::string& a) {
    for (const char* s : SHARED_WITH_VALUE)
        if (a == s) return true;
    return false;
}

// jackd2's server refuses client names of 64 bytes or more, although its
// library reports room for 64 (65 with the terminating zero).
constexpr size_t JACKD2_LONGEST_NAME = 63;

// The longest client name the JACK library and server take.
size_t longestClientName() {
    // The library's size counts the terminating zero.
    const int size = jack_client_name_size();
    // A library size of 64 gives 63 and one of 33 gives 32. A size of 1 or less leaves no room for
    // a name, so the jackd2 limit stands in for it.
    return std::min(size > 1 ? static_cast<size_t>(size) - 1 : JACKD2_LONGEST_NAME,
                    JACKD2_LONGEST_NAME);
}

}  // namespace

LiveParsed parseLiveOptions(int argc, char** argv, LiveOptions* opt, std::string* err) {
    *opt = LiveOptions{};
    // The shared options go to z60-render's parser as an editor command line,
    // which reads them exactly as z60-render does.
    std::vector<std::string> shared = {"z60-live"};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Help ends the parse at once: mistakes after it go unreported, but one before it has
        // already returned an error.
        if (a == "--help" || a == "-h") return LiveParsed::Help;
        if (a == "--connect") {
            opt->connect = true;
        } else if (a == "--demo") {
            opt->demo = true;
        } else if (a == "--no-gui") {
            opt->gui = false;
        } else if (a == "--forget") {
            opt->remember = false;
        } else if (a == "--name" || a == "--server" || a == "--inputs" || a == "--in" ||
                   a == "--out" || isShared(a)) {
            // The next argument is taken as the value even if it starts with a dash; only the end
            // of the line counts as missing.
            if (i + 1 >= argc) {
                *err = a + " needs a value";
                return LiveParsed::Error;
            }
            const std::string v = argv[++i];
            if (isShared(a)) {
                // Repeated shared options all go through, in the order given.
                shared.push_back(a);
                shared.push_back(v);
            } else if (a == "--name") {
                // JACK's full port names put a colon between client and port, so the client name
                // cannot contain one.
                if (v.empty() || v.find(':') != std::string::npos) {
                    *err = "--name needs a client name without ':', not '" + v + "'";
                    return LiveParsed::Error;
                }
                const size_t longest = longestClientName();
                if (v.size() > longest) {
                    *err = "--name: the client name is too long (" + std::to_string(v.size()) +
                           " bytes; JACK takes at most " + std::to_string(longest) + ")";
                    return LiveParsed::Error;
                }
                opt->clientName = v;
            } else if (a == "--server") {
                opt->server = v;
            } else if (a == "--inputs") {
                if (v != "1" && v != "2") {
                    *err = "--inputs needs 1 or 2, not '" + v + "'";
                    return LiveParsed::Error;
                }
                opt->inputs = v == "1" ? 1 : 2;
            } else if (a == "--in") {
                opt->in.push_back(v);
            } else {
                opt->out.push_back(v);
            }
        } else {
            *err = a.size() > 1 && a[0] == '-' ? "unknown option '" + a + "'"
                                               : "z60-live takes no file names ('" + a + "')";
            // A lone "-" counts as a file name here, as an option needs at least one character
            // after the dash.
            return LiveParsed::Error;
        }
    }
    // "--in a --in b --inputs 2" passes although the count comes last; with one input it is
    // refused.
    if (opt->in.size() > static_cast<size_t>(opt->inputs)) {
        *err = "more --in ports than inputs (" + std::to_string(opt->inputs) +
               "; --inputs 2 gives two)";
        return LiveParsed::Error;
    }
    if (opt->out.size() > 2) {
        *err = "more --out ports than the two outputs";
        return LiveParsed::Error;
    }
    // Makes the shared parser answer Parsed::Editor when all is well, the one result taken as Run
    // below.
    shared.push_back("--editor");
    std::vector<char*> args;
    // The pointers lead into the strings of shared, so they are taken only after its last
    // push_back, which could have moved them.
    for (auto& s : shared) args.push_back(s.data());
    // Ends the list with null as argv does; the count passed on leaves it out.
    args.push_back(nullptr);
    switch (
        z60render::parseOptions(static_cast<int>(shared.size()), args.data(), &opt->render, err)) {
        case z60render::Parsed::Editor:
            return LiveParsed::Run;
        case z60render::Parsed::Help:
            return LiveParsed::Help;
        default:
            return LiveParsed::Error;
    }
}

}  // namespace z60live
