// The editor's edits as the instance queues them for the host (values and
// gestures, handed over by instTakeEditorEvents) and the input reference's
// restart.
#include <algorithm>

#include "plugin/gui_queue.h"
#include "plugin/instance.h"

void requestFlush(const Plugin* p) {
    if (p->shell.editorEventsQueued) p->shell.editorEventsQueued(p->shell.ctx);
}

void instTakeEditorEvents(Plugin* p, void (*sink)(void* ctx, const Plugin::GuiEv& e), void* ctx) {
    uint32_t r = p->guiRead.load(std::memory_order_relaxed);
    const uint32_t w = p->guiWrite.load(std::memory_order_acquire);
    for (; r != w; ++r)
        if (sink) sink(ctx, p->guiRing[r % Plugin::GUI_QUEUE_SIZE]);
    p->guiRead.store(r, std::memory_order_release);
    // Events kept aside while the ring was full come in on the main thread.
    if (p->guiOverflowed.load(std::memory_order_relaxed) && p->guiOverflowed.exchange(false))
        ask_main(p);
}

void setParam(Plugin* p, int id, double value) {
    if (id < 0 || id >= N_PARAMS) return;
    const ParamDesc& d = PD[id];
    const double v = std::max(std::min(value, d.max), d.min);
    if (v == p->param[id].load()) return;
    p->param[id].store(v);
    p->dirty.store(true);
    if (id == p->gestureParam) {
        queueGuiEvent(p, id, v, Plugin::GuiEvKind::Value);
    } else {
        // A self-contained gesture around a single change.
        queueGuiEvent(p, id, 0, Plugin::GuiEvKind::GestureBegin);
        queueGuiEvent(p, id, v, Plugin::GuiEvKind::Value);
        queueGuiEvent(p, id, 0, Plugin::GuiEvKind::GestureEnd);
    }
    requestFlush(p);
    if (id == P_OVERSAMPLING) instMainTurn(p);
}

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
    p->inPeakReset.store(true);
}
