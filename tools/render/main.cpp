// z60-render: a command-line CLAP host for the amplifier plug-in.
#include <cstdio>
#include <cstring>
#include <string>

#include "../host/host.h"
#include "editor_cmd.h"
#include "info.h"
#include "../cli/options.h"
#include "../cli/preset_list.h"
#include "render.h"
#include "response.h"

namespace {

// The caller picks the stream. main sends the text to stdout because help was asked for, while
// command-line errors get only a one-line hint on stderr.
void usage(FILE* out) {
    // The numbers in this text are typed in by hand and must be kept in step with the code. The
    // rate limits 1000 and 1536000, the demo's 48000 Hz and 2 s tail, and the 3 s progress
    // threshold repeat MIN_RATE, MAX_RATE, DEMO_RATE, DEMO_TAIL and PROGRESS_MIN_SECONDS in
    // render.cpp. The 31 samples of latency are fixed text as well, whereas the render asks the
    // plug-in for its latency at run time. fputs takes the string as it is, so a percent sign
    // would need no doubling here.
    std::fputs(
        "usage: z60-render [options] IN.wav OUT.wav   render a file through the amplifier\n"
        "       z60-render [options] OUT.wav          render the built-in guitar demo\n"
        "       z60-render [options] --response OUT.csv [--response-png OUT.png]\n"
        "                                             write the frequency-response curves\n"
        "       z60-render --info PLUGIN.clap         describe the plug-in\n"
        "       z60-render [--plugin PATH] --list-presets\n"
        "                                             list the plug-in's presets\n"
        "       z60-render [options] --editor         show the editor in a window of its own\n"
        "       z60-render [options] --screenshot OUT.png [--width W]\n"
        "                                             render the editor into a PNG file\n"
        "\n"
        "Files are read and written with libsndfile; the output format follows the\n"
        "output name (.wav, .aif/.aiff, .flac) and is always 24-bit PCM (samples beyond\n"
        "full scale are clipped and counted in the summary). Mono and stereo files are\n"
        "rendered with as many channels, at the input's own sample rate, which must\n"
        "be one the plug-in runs at (1000 to 1536000 Hz). The input may be a FIFO or\n"
        "a pipe (/dev/stdin): it is read whole first. An empty input is refused;\n"
        "a WAV or AIFF file that ends before the data its header announces is\n"
        "rendered as far as it goes, with a warning. The output and the saved state\n"
        "may not be the input, the loaded state or each other (compared by device\n"
        "and inode, so other spellings and links count too).\n"
        "\n"
        "options:\n"
        "  --plugin PATH        the plug-in module (default ~/.clap/brevane-z60.clap)\n"
        "  --set NAME=VALUE     set a parameter by its exact name or by its id; the\n"
        "  --set ID=VALUE       text is split at its last '='. VALUE is a plain decimal\n"
        "                       number or a value text the plug-in reads (\"B\", \"Pulled\",\n"
        "                       \"-6 dB\"); the start of a value name will do when only one\n"
        "                       name begins with it (\"On\"). Repeatable; applied after\n"
        "                       --preset and --load-state. Values outside a parameter's\n"
        "                       range are refused, and so are values between the steps\n"
        "                       of a switch or selector (the refusal lists its values).\n"
        "  --preset NAME        load a preset of the plug-in by its name (any case; see\n"
        "                       --list-presets) before --load-state and --set\n"
        "  --load-state FILE    load the plug-in's saved state before rendering\n"
        "  --save-state FILE    save the plug-in's state after rendering (so it holds the\n"
        "                       input reference learned from the input), or when the\n"
        "                       --editor window is closed (with the changes made in it)\n"
        "  --block N            frames per process call, 1 to 16384 (default 512)\n"
        "  --tail SECONDS       silence rendered after the input so the reverb rings out\n"
        "                       (default 0; 2 for the demo)\n"
        "  --rate HZ            sample rate of the demo (default 48000)\n"
        "  --channels 1|2       channels of the demo (default 1; 2 duplicates it)\n"
        "  --progress           always show the progress bar on stderr (by default it\n"
        "                       appears only when stderr is a terminal and the render is\n"
        "                       longer than 3 s)\n"
        "  --quiet, -q          never show the progress bar\n"
        "  --response FILE      write the small-signal frequency-response curves the\n"
        "                       editor shows, for the settings given by --load-state and\n"
        "                       --set, as CSV: frequency (Hz), current and reference\n"
        "                       curve in dB relative to 1 kHz, 120 points 20 Hz..20 kHz.\n"
        "                       The reference is flat: knobs at 5, EQ level 0, channel A.\n"
        "                       The curves are what is heard at the sample rate --rate\n"
        "                       (default 48000) and the oversampling of the settings.\n"
        "                       No audio is rendered\n"
        "  --response-png FILE  the same curves drawn as a PNG picture (with or without\n"
        "                       --response)\n"
        "  --editor             open the editor in a window; the demo plays through the\n"
        "                       plug-in silently in a loop so the meters move\n"
        "  --screenshot OUT.png draw the editor into a PNG file once its response plot\n"
        "                       has its curves, with the demo playing through the\n"
        "                       plug-in (needs an X server with a 24-bit TrueColor visual)\n"
        "  --width W            editor width in pixels (1000 to 2600; default 1400)\n"
        "  --info PLUGIN.clap   print descriptor, audio ports, latency and parameters\n"
        "  --list-presets       print the presets the plug-in offers to hosts: its\n"
        "                       factory presets and the files in the user preset folder\n"
        "  --help, -h           show this text\n"
        "\n"
        "Latency: the plug-in's reported latency (31 samples) is compensated: the first\n"
        "that many output samples are dropped and as many extra samples are rendered at\n"
        "the end, so the output lines up with the input and is as long as the input\n"
        "plus the tail.\n"
        "\n"
        "At the end one line on stdout tells the output's length, peak and RMS level,\n"
        "the real-time factor (CPU time spent in processing / audio duration) and the\n"
        "oversampling in use. Output files (and a saved state) are written under a\n"
        "temporary name and renamed when complete; nothing is left behind on failure.\n"
        "A symbolic link is written through: its target gets the file, the link stays.\n"
        "A FIFO or a character device (a pipe, /dev/stdout) is written directly, as\n"
        "WAV when its name has no audio extension, as is /dev/stdout on a file (the\n"
        "summary line then goes to stderr); a folder or other name that is not a\n"
        "file is refused.\n"
        "Exit status: 0 success, 2 a command-line error (unknown option, parameter or\n"
        "value, bad block size, unknown output format, an output on a file that is\n"
        "read or written already), 1 any other failure.\n",
        out);
}

}  // namespace

// Picks one command and turns its outcome into the exit status: 0 for success or help, 2 for a
// wrong command line, 1 for other failures. --info is settled first, by hand; everything else goes
// through parseOptions, whose result selects the command function. That function gets the filled
// Options and its return value becomes the exit status unchanged.
int main(int argc, char** argv) {
    // Only recognised as the very first argument; in any other position it is left to
    // parseOptions. The argc test must come first, since without arguments argv[1] is a null
    // pointer, which strcmp must not be given.
    if (argc >= 2 && std::strcmp(argv[1], "--info") == 0) {
        // argc counts the program name too, so 3 means --info and one path. "--info a.clap"
        // passes; "--info" alone (2) and "--info a.clap -q" (4) are refused before any module is
        // opened.
        if (argc != 3) {
            std::fputs("z60-render: --info takes exactly one plug-in path\n", stderr);
            return 2;
        }
        z60host::Library lib;
        std::string err;
        // This path does without Options, so the module comes straight from the command line and
        // no default path applies. It must be open before printInfo runs, which uses the library's
        // factory without checking it.
        if (!lib.open(argv[2], &err)) {
            std::fprintf(stderr, "z60-render: %s\n", err.c_str());
            return 1;
        }
        // Status 1 here does not mean an empty report: plug-ins that could be created are still
        // printed. The library outlives the report, as it is destroyed only on leaving this block.
        return z60render::printInfo(lib, stdout) ? 0 : 1;
    }

    z60render::Options opt;
    std::string err;
    // The parser fills both opt and err; err is read only in the Error case.
    switch (z60render::parseOptions(argc, argv, &opt, &err)) {
        case z60render::Parsed::Help:
            usage(stdout);
            return 0;
        case z60render::Parsed::Error:
            std::fprintf(stderr, "z60-render: %s (try --help)\n", err.c_str());
            return 2;
        case z60render::Parsed::Response:
            return z60render::responseCommand(opt);
        // Serves --editor and --screenshot alike; opt is all editorCommand has to tell them apart.
        case z60render::Parsed::Editor:
            return z60render::editorCommand(opt);
        // Ends with 0 even when some preset files were skipped; 1 means the module could not be
        // opened or crawled.
        case z60render::Parsed::ListPresets:
            return z60render::listPresetsCommand(opt);
        // The only case that leaves the switch. It covers both the file and the demo form:
        // renderCommand takes an empty opt.input as a request for the built-in demo.
        case z60render::Parsed::Render:
            break;
    }
    // A Parsed value without a case above would also land here and start a render, so a new
    // command needs a case of its own that returns.
    return z60render::renderCommand(opt);
}
