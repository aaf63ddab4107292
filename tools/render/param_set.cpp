/*
 * Translates between what a user types and what a CLAP parameter holds. resolveParam takes one key
 * and value text, finds the parameter by name or id, and reads the value as a plain number, a
 * value name or a text with a unit before checking its range. valueText goes the other way and
 * gives the current value as the plug-in words it. Nothing here changes the plug-in: the resolved
 * id and value are handed back to the caller.
 */
#include "param_set.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace z60render {

namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool allDigits(const std::string& s) {
    // At most nine digits, so the largest, 999999999, fits even a 32-bit long when strtol reads
    // it. A parameter with a longer id can be reached by name only.
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// True when the text starts with a number (after blanks), as a reading of a
// continuous parameter's value text ("8", "-6 dB", "100 mV") does.
bool startsWithNumber(const std::string& text) {
    const char* s = text.c_str();
    char* end = nullptr;
    std::strtod(s, &end);
    return end != s;
}

std::string textOf(const z60host::Instance& inst, const clap_plugin_params* params, clap_id id,
                   double v) {
    // An empty result stands for "no text"; callers test for that instead of a separate flag.
    char buf[256] = "";
    if (!params->value_to_text || !params->value_to_text(inst.plugin(), id, v, buf, sizeof buf))
        return {};
    buf[sizeof buf - 1] = 0;
    return buf;
}

// For a parameter with value names: the value whose name the text begins
// with (the plug-in's rule), else the only value whose name begins with the
// text ("On" for "On (...)"). False when none or several fit.
bool readValueName(const z60host::Instance& inst, const clap_plugin_params* params,
                   const clap_param_info& info, const std::string& text, double* value) {
    double fromPlugin = 0;
    if (params->text_to_value &&
        params->text_to_value(inst.plugin(), info.id, text.c_str(), &fromPlugin) &&
        std::isfinite(fromPlugin)) {
        std::string name = textOf(inst, params, info.id, fromPlugin);
        // The plug-in's reading counts only if that value's own name begins the text: "Pulled out"
        // is accepted for "Pulled", but "On" is not for "On (bright)", which is left to the search
        // below.
        if (!name.empty() && text.compare(0, name.size(), name) == 0) {
            *value = fromPlugin;
            return true;
        }
    }
    // Tries whole values from the minimum up, at most 1000 of them. With "Off" and "On (bright)",
    // "On" fits one and succeeds, "O" fits both and fails. The text must not be empty, as it would
    // fit every name; the caller sees to that. On failure *value may still have been overwritten.
    int matches = 0;
    for (double v = std::ceil(info.min_value); v <= info.max_value && v - info.min_value < 1000;
         v += 1) {
        std::string name = textOf(inst, params, info.id, v);
        if (name.compare(0, text.size(), text) == 0) {
            ++matches;
            *value = v;
        }
    }
    return matches == 1;
}

std::string rangeText(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

bool resolveParam(const z60host::Instance& inst, const ParamArg& arg, ParamValue* out,
                  std::string* err) {
    auto* params = inst.ext<clap_plugin_params>(CLAP_EXT_PARAMS);
    if (!params) {
        *err = "the plug-in has no parameters";
        return false;
    }
    const std::string key = trim(arg.key);
    const std::string text = trim(arg.value);

    // The parameter: an exact name first, then an id.
    std::vector<clap_param_info> infos;
    const uint32_t n = params->count(inst.plugin());
    for (uint32_t i = 0; i < n; ++i) {
        clap_param_info info{};
        if (params->get_info(inst.plugin(), i, &info)) infos.push_back(info);
    }
    // Points into infos, so it is set only once the vector has stopped growing. If several
    // parameters share a name, the last one wins.
    const clap_param_info* found = nullptr;
    for (auto& info : infos)
        if (key == info.name) found = &info;
    if (!found && allDigits(key)) {
        // Base 10 is fixed, so "010" means id 10, not octal 8.
        long id = std::strtol(key.c_str(), nullptr, 10);
        for (auto& info : infos)
            if (info.id == static_cast<clap_id>(id)) found = &info;
    }
    if (!found) {
        *err = "unknown parameter '" + key + "' (z60-render --info PLUGIN lists the names and ids)";
        return false;
    }
    const clap_param_info& info = *found;
    const std::string label = std::string("parameter ") + std::to_string(info.id) + " \"" +
                              info.name + "\"";

    // The value: a number, or a text the plug-in reads.
    double v = 0;
    // A text readNumber accepts is used as the raw parameter value, even for an enum; names and
    // units are tried only when it refuses.
    bool ok = readNumber(text, &v);
    if (!ok && !text.empty()) {
        if (info.flags & CLAP_PARAM_IS_ENUM) {
            ok = readValueName(inst, params, info, text, &v);
        } else if (startsWithNumber(text) && params->text_to_value) {
            ok = params->text_to_value(inst.plugin(), info.id, text.c_str(), &v) &&
                 std::isfinite(v);
        }
    }
    if (!ok) {
        *err = label + ": cannot read the value '" + text + "'";
        return false;
    }
    if (v < info.min_value || v > info.max_value) {
        *err = label + ": " + rangeText(v) + " is outside its range " + rangeText(info.min_value) +
               " .. " + rangeText(info.max_value);
        return false;
    }
    // out is written only here, after every check, so a failed call leaves it untouched.
    out->id = info.id;
    out->value = v;
    out->name = info.name;
    return true;
}

std::string valueText(const z60host::Instance& inst, clap_id id) {
    auto* params = inst.ext<clap_plugin_params>(CLAP_EXT_PARAMS);
    double v = 0;
    if (!params || !params->get_value(inst.plugin(), id, &v)) return "?";
    std::string t = textOf(inst, params, id, v);
    return t.empty() ? "?" : t;
}

}  // namespace z60render
