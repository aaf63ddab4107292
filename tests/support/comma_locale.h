// A scope in which the whole test process runs under a numeric locale with a
// decimal comma (de_DE.UTF-8), the way Qt and GTK hosts set it from the
// user's environment: both the C locale and the C++ global locale.
#pragma once

#include <locale>
#include <string>

namespace z60test {

struct CommaLocale {
    // Switches to de_DE.UTF-8; when the system lacks it, first builds it into
    // the build folder with localedef. active() tells whether that worked,
    // why() why not.
    CommaLocale();
    // Restores the locales (and LOCPATH) that were in force before.
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool active() const { return on; }
    const std::string& why() const { return reason; }

private:
    bool on = false;
    std::string reason;
    std::string oldC;
    std::locale oldCxx;
    bool hadLocPath = false;
    std::string oldLocPath;
};

}  // namespace z60test
