// z60-lv2ttl BUNDLE_DIR: writes the LV2 bundle's manifest.ttl, brevane-z60.ttl
// and presets.ttl into the folder (the build runs it).
#include <cstdio>
#include <string>

#include "lv2ttl/ttl.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: z60-lv2ttl BUNDLE_DIR\n");
        return 2;
    }
    std::string err;
    if (!z60ttl::writeBundle(argv[1], &err)) {
        std::fprintf(stderr, "z60-lv2ttl: %s\n", err.c_str());
        return 1;
    }
    return 0;
}
