// The main thread's side of the editor-event queue (Plugin::guiRing): a
// fixed ring the processing side drains without a lock
// (instTakeEditorEvents), and the events kept in order on the main thread
// while the ring is full.
#pragma once

#include <new>

#include "plugin/plugin.h"

// Appends one event to the ring; false when it is full. Main thread.
inline bool pushGuiRing(Plugin* p, const Plugin::GuiEv& e) {
    const uint32_t w = p->guiWrite.load(std::memory_order_relaxed);
    if (w - p->guiRead.load(std::memory_order_acquire) == Plugin::GUI_QUEUE_SIZE) return false;
    p->guiRing[w % Plugin::GUI_QUEUE_SIZE] = e;
    p->guiWrite.store(w + 1, std::memory_order_release);
    return true;
}

// Moves the events kept while the ring was full into it, as far as they
// fit; what is left raises guiOverflowed for the reader. Main thread.
inline void moveGuiOverflow(Plugin* p) {
    std::vector<Plugin::GuiEv>& kept = p->guiOverflow;
    while (p->guiOverflowNext < kept.size() && pushGuiRing(p, kept[p->guiOverflowNext]))
        ++p->guiOverflowNext;
    if (p->guiOverflowNext < kept.size()) {
        p->guiOverflowed.store(true);
    } else {
        kept.clear();
        p->guiOverflowNext = 0;
    }
}

// Queues one editor event for the host after those queued before it. Main thread.
inline void queueGuiEvent(Plugin* p, int id, double value, Plugin::GuiEvKind kind) {
    const Plugin::GuiEv e{id, value, kind};
    moveGuiOverflow(p);
    if (p->guiOverflow.empty() && pushGuiRing(p, e)) return;
    try {
        p->guiOverflow.push_back(e);
    } catch (const std::bad_alloc&) {
        return;  // out of memory with the host far behind: this event is lost
    }
    p->guiOverflowed.store(true);
}
