#include "comma_locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "plugin_fixture.h"

namespace z60test {

namespace {

constexpr const char* NAME = "de_DE.UTF-8";

bool useComma() {
    try {
        std::locale::global(std::locale(NAME));  // also sets the C locale
    } catch (const std::runtime_error&) {
        return false;
    }
    const lconv* c = std::localeconv();
    return c && std::strcmp(c->decimal_point, ",") == 0;
}

// Builds the locale into the build folder once per test program; returns the
// folder, or an empty text when localedef failed.
const std::string& builtLocales() {
    static const std::string dir = [] {
        const std::string d = std::string(Z60_ARTEFACT_DIR) + "/test-locales";
        int status = -1;
        runCommand("mkdir -p '" + d + "' && localedef -i de_DE -f UTF-8 '" + d + "/" + NAME +
                       "' 2>&1",
                   &status);
        // localedef reports harmless warnings with exit status 1.
        return status == 0 || status == 1 ? d : std::string();
    }();
    return dir;
}

}  // namespace

CommaLocale::CommaLocale() : oldC(std::setlocale(LC_ALL, nullptr)) {
    if (const char* lp = std::getenv("LOCPATH")) {
        hadLocPath = true;
        oldLocPath = lp;
    }
    on = useComma();
    if (!on && !builtLocales().empty()) {
        setenv("LOCPATH", builtLocales().c_str(), 1);
        on = useComma();
    }
    if (!on) {
        reason = std::string(NAME) +
                 " is not installed and localedef could not build it (tools/setup.sh "
                 "generates it)";
        std::locale::global(oldCxx);
        std::setlocale(LC_ALL, oldC.c_str());
    }
}

CommaLocale::~CommaLocale() {
    std::locale::global(oldCxx);
    std::setlocale(LC_ALL, oldC.c_str());
    if (hadLocPath)
        setenv("LOCPATH", oldLocPath.c_str(), 1);
    else
        unsetenv("LOCPATH");
}

}  // namespace z60test
