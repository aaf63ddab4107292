// A small LV2 host for the tests: loads the bundle's plug-in module with
// dlopen, offers the features a host may offer (URID map, the block-length
// options, a worker it runs on its own thread or when the test says so),
// connects every port to its own buffers and saves and restores state
// through an in-memory store. A test fixture, not part of the module.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "amp/param_ids.h"

namespace z60test {

// The plug-in module: dlopen and its lv2_descriptor.
class Lv2Module {
public:
    Lv2Module() = default;
    Lv2Module(const Lv2Module&) = delete;
    Lv2Module& operator=(const Lv2Module&) = delete;
    ~Lv2Module();
    // False with a sentence in *err when the module or its entry is missing.
    bool open(const std::string& path, std::string* err);
    const LV2_Descriptor* descriptor() const { return desc_; }

private:
    void* handle_ = nullptr;
    const LV2_Descriptor* desc_ = nullptr;
};

// The built bundle's module, loaded once per program; why it is missing
// when its descriptor is null.
const Lv2Module& lv2Module();
const std::string& lv2ModuleError();

// URIs to numbers, the way a host's urid:map feature does.
class UridMap {
public:
    UridMap();
    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID id);
    const LV2_URID_Map* mapFeature() const { return &map_; }
    const LV2_URID_Unmap* unmapFeature() const { return &unmap_; }

private:
    std::mutex m_;
    std::map<std::string, LV2_URID> ids_;
    std::vector<std::string> uris_;  // by id - 1
    LV2_URID_Map map_{};
    LV2_URID_Unmap unmap_{};
};

// How the host runs the plug-in's work: not offered, when the test calls
// serviceWork() (between runs, on the test's thread), or on a thread of
// the host's own the way a real-time host does.
enum class WorkerMode { None, Manual, Thread };

// What the host offers at instantiation.
struct Lv2HostOptions {
    double rate = 48000;
    uint32_t maxBlock = 4096;  // bufsz:maxBlockLength; 0: no options feature
    WorkerMode worker = WorkerMode::None;
    bool offerMap = true;
    bool nullFeatures = false;  // adds a feature with a null URI and one with null data
};

// One saved property.
struct Lv2Property {
    std::string value;
    LV2_URID type = 0;
    uint32_t flags = 0;
};
using Lv2State = std::map<LV2_URID, Lv2Property>;

// One instance with its port buffers.
class Lv2Instance {
public:
    Lv2Instance() = default;
    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;
    ~Lv2Instance();

    // Instantiates and connects every port (the right input only when
    // stereo); false when the plug-in refuses.
    bool create(const Lv2HostOptions& o, bool stereo = true);
    void destroy();
    void activate();
    void deactivate();
    // Runs n frames (at most capacity()) of inL/inR into outL/outR, then
    // hands the worker's responses over and ends the run, as a host does.
    void run(uint32_t n);
    // Performs the work scheduled so far on the calling thread (Manual).
    int serviceWork();
    // Work requests scheduled so far.
    int workScheduled() const { return scheduled_.load(); }

    LV2_Handle handle() const { return handle_; }
    const LV2_Worker_Interface* worker() const;
    const LV2_State_Interface* stateInterface() const;

    // Saves into a store; restores from one (the status of the calls).
    LV2_State_Status save(Lv2State* out);
    LV2_State_Status restore(const Lv2State& in);

    UridMap urids;
    static constexpr uint32_t CAPACITY = 8192;
    std::vector<float> inL, inR, outL, outR;
    float control[N_PARAMS] = {};
    float latency = -1;

private:
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data);
    void workerLoop();
    // One work message; the rings hold them by value.
    struct Msg {
        uint32_t size = 0;
        unsigned char data[60] = {};
    };
    static constexpr uint32_t RING = 64;
    // A single-producer, single-consumer ring without locks.
    struct Ring {
        Msg slot[RING];
        std::atomic<uint32_t> w{0}, r{0};
        bool push(uint32_t size, const void* data);
        bool pop(Msg* m);
    };

    LV2_Handle handle_ = nullptr;
    const LV2_Descriptor* desc_ = nullptr;
    bool active_ = false;
    Lv2HostOptions opts_;
    int32_t maxBlock_ = 0;
    std::vector<LV2_Options_Option> options_;
    LV2_Worker_Schedule schedule_{};
    std::vector<LV2_Feature> featureStore_;
    std::vector<const LV2_Feature*> features_;
    Ring requests_, responses_;
    std::atomic<int> scheduled_{0};
    sem_t wake_{};
    bool semReady_ = false;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

}  // namespace z60test
