// Reading and applying the saved-state text ("key=value" lines): shared by
// the state extension and preset loading, so that a preset is a state.
#pragma once

#include <string_view>

#include "plugin/params.h"

struct Plugin;

// What a state text holds: every parameter value (those it lacks at their
// defaults, the input reference of an older state at the fixed one), the
// learned input reference and how many parameter lines were usable.
struct StateValues {
    double param[N_PARAMS] = {};
    double peak = 0;
    bool hasPeak = false;
    int paramLines = 0;
};

// Largest state text taken.
inline constexpr size_t MAX_STATE_TEXT = 65536;

// The text after a UTF-8 byte-order mark that an editor may have put first.
inline std::string_view withoutByteOrderMark(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

// The values of a state text, read tolerantly: lines that are not
// "integer key = number" are skipped, values are limited to their range.
StateValues readStateText(std::string_view text);

// Puts the values in place the way a state load does: the parameters, the
// input reference (kept as learned when keepPeak and the text has none), the
// build the oversampling may need, the host's rescan and the tail check.
void applyState(Plugin* p, const StateValues& s, bool keepPeak);
