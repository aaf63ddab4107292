/*
 * Backs CLAP's event lists and streams with memory. Each constructor stores this in the ctx of its
 * table, and the callbacks cast it back, so an object must stay where it is while a plug-in uses
 * its table. Events lie one after another in a single vector and are found by their offsets.
 */
#include "events.h"

#include <algorithm>
#include <cstring>

namespace z60host {

EventList::EventList() {
    in_.ctx = this;
    in_.size = [](const clap_input_events* l) { return static_cast<EventList*>(l->ctx)->size(); };
    in_.get = [](const clap_input_events* l, uint32_t i) {
        return static_cast<EventList*>(l->ctx)->get(i);
    };
    out_.ctx = this;
    out_.try_push = [](const clap_output_events* l, const clap_event_header* ev) {
        auto* self = static_cast<EventList*>(l->ctx);
        if (self->refusePushes || !ev) return false;
        self->push(ev);
        return true;
    };
}

void EventList::push(const clap_event_header* ev) {
    // Rounds up to whole 8-byte words so that the next event is aligned too: a size of 20 takes
    // (20 + 7) / 8 = 3 words.
    size_t words = (std::max<size_t>(ev->size, sizeof(clap_event_header)) + 7) / 8;
    offsets_.push_back(store_.size());
    store_.resize(store_.size() + words, 0);
    std::memcpy(&store_[offsets_.back()], ev, ev->size);
}

void EventList::pushParam(uint32_t time, clap_id id, double value) {
    clap_event_param_value ev{};
    ev.header = {sizeof ev, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    ev.param_id = id;
    // In CLAP -1 matches any note, port, channel or key, so the value is not tied to one note.
    ev.note_id = -1;
    ev.port_index = -1;
    ev.channel = -1;
    ev.key = -1;
    ev.value = value;
    push(&ev.header);
}

void EventList::pushGesture(uint32_t time, clap_id id, bool begin) {
    clap_event_param_gesture ev{};
    ev.header = {sizeof ev, time, CLAP_CORE_EVENT_SPACE_ID,
                 begin ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END, 0};
    ev.param_id = id;
    push(&ev.header);
}

void EventList::clear() {
    store_.clear();
    offsets_.clear();
}

const clap_event_header* EventList::get(uint32_t i) const {
    if (i >= offsets_.size()) return nullptr;
    // Points into store_, so it is good only until the next push or clear.
    return reinterpret_cast<const clap_event_header*>(&store_[offsets_[i]]);
}

OStream::OStream() {
    s_.ctx = this;
    s_.write = [](const clap_ostream* s, const void* buf, uint64_t size) -> int64_t {
        auto* self = static_cast<OStream*>(s->ctx);
        if (self->fail) return -1;
        // A write may accept fewer bytes than offered; the plug-in has to come back with the rest.
        uint64_t n = std::min(size, self->maxChunk);
        self->data.append(static_cast<const char*>(buf), n);
        return static_cast<int64_t>(n);
    };
}

IStream::IStream(std::string bytes) : data(std::move(bytes)) {
    s_.ctx = this;
    s_.read = [](const clap_istream* s, void* buf, uint64_t size) -> int64_t {
        auto* self = static_cast<IStream*>(s->ctx);
        if (self->fail) return -1;
        // At the end of data the last term is 0, which CLAP reads as the end of the stream.
        uint64_t n = std::min<uint64_t>({size, self->maxChunk, self->data.size() - self->pos});
        std::memcpy(buf, self->data.data() + self->pos, n);
        self->pos += n;
        // Only the count is false: the bytes copied and pos are as in an ordinary read.
        if (self->overReports > 0) {
            --self->overReports;
            return static_cast<int64_t>(size + 1);
        }
        return static_cast<int64_t>(n);
    };
}

}  // namespace z60host
