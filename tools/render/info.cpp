/*
 * Writes a plain-text report on the plug-ins in an opened CLAP module. printInfo walks the
 * factory's descriptors, creates a fresh instance for each and hands both to printPlugin: the
 * descriptor supplies the identity fields, the instance the ports, latency and parameters through
 * its extensions. The report goes to the caller's stream and creation errors to stderr, so the two
 * can be redirected apart.
 */
#include "info.h"

#include <string>

namespace z60render {

namespace {

// Each known bit found is cleared from f, so what remains after the loop are bits the table has no
// name for; they are added as one hex number. Stepped plus automatable gives
// "stepped,automatable", a lone unnamed 0x80000000 gives "0x80000000", and 0 gives "none".
std::string flagText(uint32_t f) {
    static const struct {
        uint32_t bit;
        const char* name;
    } NAMES[] = {{CLAP_PARAM_IS_STEPPED, "stepped"},     {CLAP_PARAM_IS_PERIODIC, "periodic"},
                 {CLAP_PARAM_IS_HIDDEN, "hidden"},       {CLAP_PARAM_IS_READONLY, "readonly"},
                 {CLAP_PARAM_IS_BYPASS, "bypass"},       {CLAP_PARAM_IS_AUTOMATABLE, "automatable"},
                 {CLAP_PARAM_IS_MODULATABLE, "modulatable"},
                 {CLAP_PARAM_REQUIRES_PROCESS, "requires-process"},
                 {CLAP_PARAM_IS_ENUM, "enum"}};
    std::string s;
    for (auto& n : NAMES) {
        if (!(f & n.bit)) continue;
        if (!s.empty()) s += ",";
        s += n.name;
        f &= ~n.bit;
    }
    if (f) {
        char rest[24];
        std::snprintf(rest, sizeof rest, "%s0x%x", s.empty() ? "" : ",", f);
        s += rest;
    }
    return s.empty() ? "none" : s;
}

// Passing a null pointer to %s is undefined, so strings that may be missing go through here.
const char* orEmpty(const char* s) { return s ? s : ""; }

void printPlugin(const clap_plugin_descriptor* d, const z60host::Instance& inst, FILE* out) {
    std::fprintf(out, "plugin\n");
    std::fprintf(out, "  id           %s\n", orEmpty(d->id));
    std::fprintf(out, "  name         %s\n", orEmpty(d->name));
    std::fprintf(out, "  vendor       %s\n", orEmpty(d->vendor));
    std::fprintf(out, "  version      %s\n", orEmpty(d->version));
    std::fprintf(out, "  clap         %u.%u.%u\n", d->clap_version.major, d->clap_version.minor,
                 d->clap_version.revision);
    std::fprintf(out, "  url          %s\n", orEmpty(d->url));
    std::fprintf(out, "  manual url   %s\n", orEmpty(d->manual_url));
    std::fprintf(out, "  support url  %s\n", orEmpty(d->support_url));
    std::fprintf(out, "  description  %s\n", orEmpty(d->description));
    std::fprintf(out, "  features    ");
    // The feature list ends with a null pointer; a missing list prints nothing after the label.
    for (const char* const* f = d->features; f && *f; ++f) std::fprintf(out, " %s", *f);
    std::fprintf(out, "\n");

    if (auto* ports = inst.ext<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS)) {
        for (bool input : {true, false}) {
            uint32_t n = ports->count(inst.plugin(), input);
            std::fprintf(out, "audio ports (%s): %u\n", input ? "input" : "output", n);
            for (uint32_t i = 0; i < n; ++i) {
                clap_audio_port_info pi{};
                // A port whose query fails is left out, so fewer lines than the announced count
                // may follow; the others keep their real index.
                if (!ports->get(inst.plugin(), i, input, &pi)) continue;
                std::fprintf(out, "  #%u id %u \"%s\" channels %u type %s%s\n", i, pi.id, pi.name,
                             pi.channel_count, orEmpty(pi.port_type),
                             (pi.flags & CLAP_AUDIO_PORT_IS_MAIN) ? " main" : "");
            }
        }
    } else {
        std::fprintf(out, "audio ports: none\n");
    }

    if (auto* lat = inst.ext<clap_plugin_latency>(CLAP_EXT_LATENCY))
        std::fprintf(out, "latency: %u samples\n", lat->get(inst.plugin()));

    auto* params = inst.ext<clap_plugin_params>(CLAP_EXT_PARAMS);
    // Without the extension n is 0, so the loop below never touches the null params pointer.
    uint32_t n = params ? params->count(inst.plugin()) : 0;
    std::fprintf(out, "parameters: %u\n", n);
    for (uint32_t i = 0; i < n; ++i) {
        clap_param_info pi{};
        if (!params->get_info(inst.plugin(), i, &pi)) continue;
        // Starts empty so that a conversion which writes nothing prints as "".
        char text[256] = "";
        params->value_to_text(inst.plugin(), pi.id, pi.default_value, text, sizeof text);
        std::fprintf(out, "  %2u \"%s\"  module \"%s\"  flags %s\n", pi.id, pi.name, pi.module,
                     flagText(pi.flags).c_str());
        std::fprintf(out, "     range %g .. %g  default %g = \"%s\"\n", pi.min_value, pi.max_value,
                     pi.default_value, text);
    }
}

}  // namespace

bool printInfo(const z60host::Library& lib, FILE* out) {
    const clap_plugin_factory* f = lib.factory();
    uint32_t count = f->get_plugin_count(f);
    std::fprintf(out, "%s: %u plug-in%s\n", lib.path().c_str(), count, count == 1 ? "" : "s");
    bool ok = true;
    for (uint32_t i = 0; i < count; ++i) {
        const clap_plugin_descriptor* d = f->get_plugin_descriptor(f, i);
        if (!d) continue;
        // Scoped to the loop body, so each instance is gone before the next one is created.
        z60host::Instance inst;
        std::string err;
        if (!inst.create(lib, d->id, &err)) {
            std::fprintf(stderr, "z60-render: %s\n", err.c_str());
            // One failure makes the final result false, but the remaining plug-ins are still
            // reported.
            ok = false;
            continue;
        }
        printPlugin(d, inst, out);
    }
    return ok;
}

}  // namespace z60render
