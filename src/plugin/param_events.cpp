// Parameter events: host events into the parameter values, queued editor
// events out to the host, and the parameters extension's flush.
#include <cmath>

#include "plugin/plugin.h"

void apply_events(Plugin* p, const clap_input_events* in) {
    if (!in) return;
    const uint32_t n = in->size(in);
    for (uint32_t i = 0; i < n; ++i) {
        const clap_event_header* h = in->get(in, i);
        if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE)
            continue;
        const auto* ev = reinterpret_cast<const clap_event_param_value*>(h);
        if (ev->param_id >= static_cast<clap_id>(N_PARAMS)) continue;
        const ParamDesc& d = PD[ev->param_id];
        double v = ev->value;
        if (std::isnan(v) || v > d.max) v = d.max;
        if (v < d.min) v = d.min;
        p->param[ev->param_id].store(v);
        p->dirty.store(true);
    }
}

void emit_gui(Plugin* p, const clap_output_events* out) {
    std::lock_guard<std::mutex> lock(p->evM);
    if (p->guiEvents.empty()) return;
    if (!out) {
        p->guiEvents.clear();
        return;
    }
    while (!p->guiEvents.empty()) {
        const Plugin::GuiEv e = p->guiEvents.front();
        p->guiEvents.pop_front();
        if (e.kind == 0) {
            clap_event_param_value ev{};
            ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
            ev.param_id = static_cast<clap_id>(e.id);
            ev.cookie = nullptr;
            ev.note_id = -1;
            ev.port_index = -1;
            ev.channel = -1;
            ev.key = -1;
            ev.value = e.value;
            out->try_push(out, &ev.header);
        } else {
            clap_event_param_gesture ev{};
            ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID,
                         e.kind == 1 ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END,
                         0};
            ev.param_id = static_cast<clap_id>(e.id);
            out->try_push(out, &ev.header);
        }
    }
}

void par_flush(const clap_plugin* plugin, const clap_input_events* in,
               const clap_output_events* out) {
    Plugin* p = self(plugin);
    apply_events(p, in);
    emit_gui(p, out);
    if (p->active.load() && osFactorOf(p->param[P_OVERSAMPLING].load()) != p->osFactor.load())
        ask_main(p);
}
