// Parameter events: host events into the parameter values, queued editor
// events out to the host, and the parameters extension's flush.
#include <algorithm>
#include <cmath>

#include "plugin/gui_queue.h"
#include "plugin/plugin.h"
#include "plugin/tail.h"

// The flush asked for here lets the host call par_flush, which hands over the queued editor events
// even while no audio is processed.
void requestFlush(const Plugin* p) {
    if (!p->host || !p->host->get_extension) return;
    auto* hp = static_cast<const clap_host_params*>(p->host->get_extension(p->host, CLAP_EXT_PARAMS));
    if (hp && hp->request_flush) hp->request_flush(p->host);
}

// Takes the host's events in list order, so of several values for one parameter the last one
// stays.
void apply_events(Plugin* p, const clap_input_events* in) {
    if (!in) return;
    const uint32_t n = in->size(in);
    for (uint32_t i = 0; i < n; ++i) {
        const clap_event_header* h = in->get(in, i);
        // An event shorter than a parameter-value record is none we read.
        if (!h || h->size < sizeof(clap_event_param_value) ||
            h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE)
            continue;
        // The cast relies on the checks above: the size covers the whole record, and the space and
        // type say which record it is.
        const auto* ev = reinterpret_cast<const clap_event_param_value*>(h);
        if (ev->param_id >= static_cast<clap_id>(N_PARAMS)) continue;
        const ParamDesc& d = PD[ev->param_id];
        double v = ev->value;
        // NaN fails every comparison and would slip past both limits, so it is sent to the maximum
        // explicitly. With a range of 0 to 10, 12 becomes 10, -3 becomes 0 and NaN becomes 10.
        if (std::isnan(v) || v > d.max) v = d.max;
        if (v < d.min) v = d.min;
        p->param[ev->param_id].store(v);
        // Raised after the value is stored, so a thread that sees the flag also sees the value.
        p->dirty.store(true);
    }
}

namespace {

void pushToHost(const clap_output_events* out, const Plugin::GuiEv& e) {
    if (e.kind == Plugin::GuiEvKind::Value) {
        clap_event_param_value ev{};
        ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        ev.param_id = static_cast<clap_id>(e.id);
        ev.cookie = nullptr;
        // In CLAP, -1 is the wildcard for note, port, channel and key: the value applies to the
        // parameter as a whole.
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

// Drains what was queued when guiWrite was read; later events wait for the next call. Without an
// output list the events are dropped, but the ring is still emptied.
void emit_gui(Plugin* p, const clap_output_events* out) {
    uint32_t r = p->guiRead.load(std::memory_order_relaxed);
    const uint32_t w = p->guiWrite.load(std::memory_order_acquire);
    for (; r != w; ++r)
        if (out) pushToHost(out, p->guiRing[r % Plugin::GUI_QUEUE_SIZE]);
    // Published only after the slots have been read, because pushGuiRing may overwrite them as
    // soon as it sees the new index.
    p->guiRead.store(r, std::memory_order_release);
    // Events kept aside while the ring was full come in on the main thread.
    if (p->guiOverflowed.load(std::memory_order_relaxed) && p->guiOverflowed.exchange(false))
        ask_main(p);
}

// Host events are applied first, so the tail and oversampling checks at the end see the new
// values.
void par_flush(const clap_plugin* plugin, const clap_input_events* in,
               const clap_output_events* out) {
    Plugin* p = self(plugin);
    apply_events(p, in);
    emit_gui(p, out);
    checkTail(p);
    if (p->active.load() && osFactorOf(p->param[P_OVERSAMPLING].load()) != p->osFactor.load())
        ask_main(p);
}

void setParam(Plugin* p, int id, double value) {
    if (id < 0 || id >= N_PARAMS) return;
    const ParamDesc& d = PD[id];
    const double v = std::max(std::min(value, d.max), d.min);
    // An unchanged value queues nothing: dragging on beyond the maximum clamps to the same value
    // each time and sends the host no repeats.
    if (v == p->param[id].load()) return;
    p->param[id].store(v);
    p->dirty.store(true);
    // While a gesture on this parameter is open, its begin is already queued and only the value
    // follows.
    if (id == p->gestureParam) {
        queueGuiEvent(p, id, v, Plugin::GuiEvKind::Value);
    } else {
        // A self-contained gesture around a single change.
        queueGuiEvent(p, id, 0, Plugin::GuiEvKind::GestureBegin);
        queueGuiEvent(p, id, v, Plugin::GuiEvKind::Value);
        queueGuiEvent(p, id, 0, Plugin::GuiEvKind::GestureEnd);
    }
    requestFlush(p);
    if (id == P_OVERSAMPLING) pl_main(&p->clap);
}

// Keeps at most one gesture open, held in gestureParam (-1 for none). Begin 3, begin 5, end 3, end
// 5 queues begin 3, end 3, begin 5, end 5: the second begin closes 3, so the late end for 3 is
// ignored.
void gesture(Plugin* p, int id, bool begin) {
    if (id < 0 || id >= N_PARAMS) return;
    if (begin) {
        if (p->gestureParam >= 0)
            queueGuiEvent(p, p->gestureParam, 0, Plugin::GuiEvKind::GestureEnd);
        p->gestureParam = id;
        queueGuiEvent(p, id, 0, Plugin::GuiEvKind::GestureBegin);
    } else {
        if (id != p->gestureParam) return;
        p->gestureParam = -1;
        queueGuiEvent(p, id, 0, Plugin::GuiEvKind::GestureEnd);
    }
    requestFlush(p);
}

void resetPeak(Plugin* p) {
    p->inPeakLoad.store(false);  // a reference loaded before is superseded
    p->inPeak.store(0);
    // Raised last, so a thread that sees the request also sees the zeroed peak and the withdrawn
    // load.
    p->inPeakReset.store(true);
}
