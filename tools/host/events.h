// Event lists and memory streams for driving a plug-in: an event list serves
// as a process call's input (clap_input_events) or collects its output
// (clap_output_events); the streams save to and load from a string.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/clap_abi.h"

namespace z60host {

class EventList {
public:
    EventList();
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    // Appends a copy of any event (its header's size tells how long it is).
    void push(const clap_event_header* ev);
    void pushParam(uint32_t time, clap_id id, double value);
    void pushGesture(uint32_t time, clap_id id, bool begin);
    void clear();

    uint32_t size() const { return static_cast<uint32_t>(offsets_.size()); }
    const clap_event_header* get(uint32_t i) const;

    const clap_input_events* input() const { return &in_; }
    const clap_output_events* output() const { return &out_; }

    // When set, output pushes are refused (to test a full host queue).
    bool refusePushes = false;

private:
    std::vector<uint64_t> store_;  // 8-byte aligned event storage
    std::vector<size_t> offsets_;  // start of each event in store_, in words
    clap_input_events in_{};
    clap_output_events out_{};
};

class OStream {
public:
    OStream();
    const clap_ostream* stream() const { return &s_; }
    std::string data;
    uint64_t maxChunk = UINT64_MAX;  // largest write accepted at once
    bool fail = false;               // when set, every write reports an error

private:
    clap_ostream s_{};
};

class IStream {
public:
    explicit IStream(std::string bytes = {});
    const clap_istream* stream() const { return &s_; }
    std::string data;
    size_t pos = 0;
    uint64_t maxChunk = UINT64_MAX;  // largest read served at once
    bool fail = false;               // when set, every read reports an error
    int overReports = 0;             // a faulty stream: reads still to claim a byte more than asked

private:
    clap_istream s_{};
};

}  // namespace z60host
