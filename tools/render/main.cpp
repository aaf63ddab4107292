// z60-render: a command-line CLAP host for the amplifier plug-in.
#include <cstdio>
#include <cstring>
#include <string>

#include "../host/host.h"
#include "info.h"

namespace {

void usage(FILE* out) {
    std::fputs(
        "usage: z60-render --info PLUGIN.clap\n"
        "\n"
        "  --info PLUGIN.clap   load the plug-in through its clap_entry and print its\n"
        "                       descriptor, audio ports, latency and parameters\n"
        "  --help               show this text\n"
        "\n"
        "Rendering audio files through the amplifier, its built-in demo and the\n"
        "response plot come with later versions of this tool.\n",
        out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    std::string arg = argv[1];
    if (arg == "--help" || arg == "-h") {
        usage(stdout);
        return 0;
    }
    if (arg == "--info") {
        if (argc != 3) {
            std::fputs("z60-render: --info takes exactly one plug-in path\n", stderr);
            return 2;
        }
        z60host::Library lib;
        std::string err;
        if (!lib.open(argv[2], &err)) {
            std::fprintf(stderr, "z60-render: %s\n", err.c_str());
            return 1;
        }
        return z60render::printInfo(lib, stdout) ? 0 : 1;
    }
    std::fprintf(stderr, "z60-render: unknown option '%s' (try --help)\n", argv[1]);
    return 2;
}
