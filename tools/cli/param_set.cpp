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
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// True when the text starts with a decimal number that the C library reads
// no further ("8", "-6 dB", "100 mV"), as a continuous parameter's value text
// does; "0x2", "inf" and "nan" are not decimal numbers.
bool startsWithDecimal(const std::string& text) {
    const char* s = text.c_str();
    const size_t n = decimalLength(s);
    char* end = nullptr;
    std::strtod(s, &end);
    return n > 0 && end == s + n;
}

std::string textOf(const z60host::Instance& inst, const clap_plugin_params* params, clap_id id,
                   double v) {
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
        if (!name.empty() && text.compare(0, name.size(), name) == 0) {
            *value = fromPlugin;
            return true;
        }
    }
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

// Stepped parameters with more values than this are not listed value by value.
constexpr double MAX_LISTED_VALUES = 32;

// The values a stepped parameter takes, with their texts:
// `0 = "1x", 1 = "2x", 2 = "4x"`.
std::string valueList(const z60host::Instance& inst, const clap_plugin_params* params,
                      const clap_param_info& info) {
    const double first = std::ceil(info.min_value), last = std::floor(info.max_value);
    if (!(last - first < MAX_LISTED_VALUES))
        return "whole numbers from " + rangeText(first) + " to " + rangeText(last);
    std::string list;
    for (double v = first; v <= last; v += 1) {
        if (!list.empty()) list += ", ";
        list += rangeText(v) + " = \"" + textOf(inst, params, info.id, v) + "\"";
    }
    return list;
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
    const clap_param_info* found = nullptr;
    for (auto& info : infos)
        if (key == info.name) found = &info;
    if (!found && allDigits(key)) {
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
    const bool stepped = (info.flags & CLAP_PARAM_IS_STEPPED) != 0;
    const std::string list = stepped ? valueList(inst, params, info) : "";
    const std::string values = stepped ? "; its values: " + list : "";
    double v = 0;
    bool ok = readNumber(text, &v);
    if (!ok && !text.empty()) {
        if (info.flags & CLAP_PARAM_IS_ENUM) {
            ok = readValueName(inst, params, info, text, &v);
        } else if (startsWithDecimal(text) && params->text_to_value) {
            ok = params->text_to_value(inst.plugin(), info.id, text.c_str(), &v) &&
                 std::isfinite(v);
        }
    }
    if (!ok) {
        *err = label + ": cannot read the value '" + text + "'" + values;
        return false;
    }
    if (v < info.min_value || v > info.max_value) {
        *err = label + ": " + rangeText(v) + " is outside its range " + rangeText(info.min_value) +
               " .. " + rangeText(info.max_value) + values;
        return false;
    }
    if (stepped && v != std::floor(v)) {
        *err = label + ": '" + text + "' is not one of its values " + list;
        return false;
    }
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
