// Saved state as text: one "key=value" line per parameter and one for the
// learned input reference, loaded tolerantly.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "plugin/number_text.h"
#include "plugin/instance.h"
#include "plugin/preset.h"
#include "plugin/state_text.h"
#include "plugin/tail.h"

namespace {

constexpr int KEY_IN_PEAK = 999;

// One "key=value" line with the value's exact digits and '.' as the decimal
// point in every locale; returns its length (0 when it does not fit).
int formatLine(char* buf, size_t size, int key, double value) {
    char num[40];
    formatExact(num, sizeof num, value);
    const int n = std::snprintf(buf, size, "%d=%s\n", key, num);
    return n > 0 && static_cast<size_t>(n) < size ? n : 0;
}

// The key of a line: a decimal integer, blanks around it allowed. Anything
// else (a word, nothing, a number followed by other text) is no key.
bool parseKey(std::string_view k, long& key) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!k.empty() && blank(k.front())) k.remove_prefix(1);
    while (!k.empty() && blank(k.back())) k.remove_suffix(1);
    if (!k.empty() && k.front() == '+') k.remove_prefix(1);
    if (k.empty() || k.front() == '+') return false;
    const auto r = std::from_chars(k.data(), k.data() + k.size(), key, 10);
    return r.ec == std::errc() && r.ptr == k.data() + k.size();
}

// A parsed line: key and value, or nothing usable.
bool parseLine(std::string_view line, long& key, double& value, bool& hasNumber) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    if (!parseKey(line.substr(0, eq), key)) return false;
    hasNumber = readNumber(line.data() + eq + 1, line.data() + line.size(), &value) != nullptr;
    return true;
}

}  // namespace

StateValues readStateText(std::string_view text) {
    text = withoutByteOrderMark(text);
    StateValues s;
    double values[N_PARAMS];
    bool seen[N_PARAMS] = {};
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        long key;
        double value;
        bool hasNumber;
        if (parseLine(text.substr(start, end - start), key, value, hasNumber) &&
            hasNumber) {
            if (key == KEY_IN_PEAK) {
                s.peak = std::isfinite(value) && value > 0 ? std::min(value, 1000.0) : 0;
                s.hasPeak = true;
            } else if (key >= 0 && key < N_PARAMS && std::isfinite(value)) {
                values[key] = std::clamp(value, PD[key].min, PD[key].max);
                seen[key] = true;
                ++s.paramLines;
            }
        }
        start = end + 1;
    }
    for (int id = 0; id < N_PARAMS; ++id) {
        s.param[id] = seen[id] ? values[id] : PD[id].def;
        if (id == P_INPUT_REF && !seen[id]) s.param[id] = 1;  // older states used the fixed reference
    }
    return s;
}

void applyState(Plugin* p, const StateValues& s, bool keepPeak) {
    bool changed = false;
    for (int id = 0; id < N_PARAMS; ++id)
        if (p->param[id].exchange(s.param[id]) != s.param[id]) changed = true;
    if (!keepPeak || s.hasPeak) {
        // The audio thread takes the loaded reference before its next pass, so
        // that a pass under way cannot write its older peak over it.
        p->inPeakLoaded.store(s.peak);
        p->inPeakReset.store(false);
        p->inPeakLoad.store(true);
        p->inPeak.store(s.peak);
    }
    p->dirty.store(true);
    if (p->active.load() && wantedFactor(p) != p->osFactor.load()) askBuild(p);
    if (changed && p->shell.paramsChanged) p->shell.paramsChanged(p->shell.ctx);
    checkTail(p);
}

std::string instSaveState(const Plugin* p) {
    char buf[1024];
    int len = 0;
    for (int id = 0; id < N_PARAMS; ++id)
        len += formatLine(buf + len, sizeof buf - len, id, p->param[id].load());
    len += formatLine(buf + len, sizeof buf - len, KEY_IN_PEAK, p->inPeak.load());
    return std::string(buf, static_cast<size_t>(len));
}

// A state is refused, changing nothing, when it is too long, when nothing
// usable is in it (no parameter line and no input-reference line) and when
// memory runs out before it is in place; no exception leaves.
bool instLoadState(Plugin* p, std::string_view text) {
    if (text.size() > MAX_STATE_TEXT) return false;
    try {
        const StateValues s = readStateText(text);
        if (s.paramLines == 0 && !s.hasPeak) return false;  // junk or blank: keep the settings
        factoryPresetCount();  // the list notePresetOfState compares with, built before any change
        applyState(p, s, false);
        notePresetOfState(p);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
