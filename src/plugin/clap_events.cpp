// Parameter events between a CLAP host and the instance: the host's
// parameter values into it, the editor's queued events out to the host, and
// the parameters extension's flush.
#include "plugin/clap_shell.h"
#include "plugin/instance.h"

// Events are taken in list order and their times are ignored: pl_process calls this before
// instProcess, so a change stamped mid-block is handed over before the block's first frame.
void apply_events(Plugin* p, const clap_input_events* in) {
    if (!in) return;
    const uint32_t n = in->size(in);
    for (uint32_t i = 0; i < n; ++i) {
        const clap_event_header* h = in->get(in, i);
        // An event shorter than a parameter-value record is none we read.
        if (!h || h->size < sizeof(clap_event_param_value) ||
            h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE)
            continue;
        const auto* ev = reinterpret_cast<const clap_event_param_value*>(h);
        // The id is unsigned, so CLAP_INVALID_ID, the largest value, is skipped too and the cast
        // to int below stays in range.
        if (ev->param_id >= static_cast<clap_id>(N_PARAMS)) continue;
        instSetParam(p, static_cast<int>(ev->param_id), ev->value);
    }
}

namespace {

void pushToHost(void* ctx, const Plugin::GuiEv& e) {
    const auto* out = static_cast<const clap_output_events*>(ctx);
    if (e.kind == Plugin::GuiEvKind::Value) {
        clap_event_param_value ev{};
        ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        ev.param_id = static_cast<clap_id>(e.id);
        ev.cookie = nullptr;
        // In CLAP, -1 in these four fields matches everything, so the value applies to the
        // parameter as a whole and not to one voice.
        ev.note_id = -1;
        ev.port_index = -1;
        ev.channel = -1;
        ev.key = -1;
        ev.value = e.value;
        out->try_push(out, &ev.header);
    } else {
        clap_event_param_gesture ev{};
        const bool begin = e.kind == Plugin::GuiEvKind::GestureBegin;
        ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID,
                     begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END, 0};
        ev.param_id = static_cast<clap_id>(e.id);
        out->try_push(out, &ev.header);
    }
}

}  // namespace

void emit_gui(Plugin* p, const clap_output_events* out) {
    // A null list passes a null callback, which drops the queued events. The const_cast only gets
    // the list through a void pointer; pushToHost restores the const.
    instTakeEditorEvents(p, out ? pushToHost : nullptr,
                         const_cast<void*>(static_cast<const void*>(out)));
}

void par_flush(const clap_plugin* plugin, const clap_input_events* in,
               const clap_output_events* out) {
    Plugin* p = self(plugin);
    // Host values go in before the editor's events go out, the order pl_process keeps too.
    apply_events(p, in);
    emit_gui(p, out);
    instParamsSet(p);
}
