/*
 * Loads the plug-in module and drives instances of it as a host would. create() builds the feature
 * list, instantiates and connects the ports; activate(), run() and deactivate() follow, and
 * destroy() takes everything down. Work the plug-in schedules passes through the request ring to
 * serviceWork(), on the worker thread or the test's own, and the answers return through the
 * response ring, which run() empties after the plug-in has processed its block.
 */
#include "lv2_test_host.h"

#include <dlfcn.h>

#include <cstring>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>

#include "lv2/ports.h"

namespace z60test {

Lv2Module::~Lv2Module() {
    if (handle_) dlclose(handle_);
}

bool Lv2Module::open(const std::string& path, std::string* err) {
    // RTLD_NOW makes an unresolved function fail here, with a message, rather than at its first
    // call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        *err = std::string("cannot load ") + path + ": " + dlerror();
        return false;
    }
    auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle_, "lv2_descriptor"));
    desc_ = entry ? entry(0) : nullptr;
    if (!desc_) {
        *err = path + " has no plug-in descriptor";
        dlclose(handle_);
        // Cleared so that the destructor does not close the module a second time.
        handle_ = nullptr;
        return false;
    }
    return true;
}

namespace {
std::string moduleError;
}

const Lv2Module& lv2Module() {
    // Allocated and never deleted, so the module stays loaded until the program ends and no static
    // destructor can unload it under a living instance.
    static Lv2Module* mod = [] {
        auto* m = new Lv2Module;
        m->open(Z60_LV2_PATH, &moduleError);
        return m;
    }();
    return *mod;
}

const std::string& lv2ModuleError() {
    // Makes sure loading has been tried; before that the message would be empty whatever the
    // outcome.
    lv2Module();
    return moduleError;
}

// The C callbacks find their object through the handle, so a map must stay at one address while a
// plug-in holds its features.
UridMap::UridMap() {
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle h, const char* uri) {
        return static_cast<UridMap*>(h)->map(uri);
    };
    unmap_.handle = this;
    unmap_.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID id) {
        return static_cast<UridMap*>(h)->unmap(id);
    };
}

LV2_URID UridMap::map(const char* uri) {
    std::lock_guard<std::mutex> lock(m_);
    // Ids start at 1 because LV2 reserves 0 for "no URID". The first URI gets 1, the second 2, and
    // the first one asked again finds its entry and gets 1.
    auto [it, added] = ids_.emplace(uri, static_cast<LV2_URID>(uris_.size() + 1));
    if (added) uris_.push_back(uri);
    return it->second;
}

const char* UridMap::unmap(LV2_URID id) {
    std::lock_guard<std::mutex> lock(m_);
    return id >= 1 && id <= uris_.size() ? uris_[id - 1].c_str() : nullptr;
}

bool Lv2Instance::Ring::push(uint32_t size, const void* data) {
    const uint32_t at = w.load(std::memory_order_relaxed);
    // The counters run on without being reduced; their difference is the fill. With w at 70 and r
    // at 10, 60 slots are taken and the message goes to slot 6; at w 74 the ring is full and
    // refuses.
    if (size > sizeof(Msg::data) || at - r.load(std::memory_order_acquire) >= RING) return false;
    Msg& m = slot[at % RING];
    m.size = size;
    if (size) std::memcpy(m.data, data, size);
    // Published only after the slot is filled, so the consumer cannot see a half-written message.
    w.store(at + 1, std::memory_order_release);
    return true;
}

bool Lv2Instance::Ring::pop(Msg* m) {
    const uint32_t at = r.load(std::memory_order_relaxed);
    if (at == w.load(std::memory_order_acquire)) return false;
    *m = slot[at % RING];
    // Frees the slot only after the copy, or the producer could overwrite it while it is read.
    r.store(at + 1, std::memory_order_release);
    return true;
}

Lv2Instance::~Lv2Instance() { destroy(); }

bool Lv2Instance::create(const Lv2HostOptions& o, bool stereo) {
    desc_ = lv2Module().descriptor();
    if (!desc_) return false;
    opts_ = o;
    inL.assign(CAPACITY, 0.0f);
    inR.assign(CAPACITY, 0.0f);
    outL.assign(CAPACITY, 0.0f);
    outR.assign(CAPACITY, 0.0f);

    // A member rather than a local, since the option entry below keeps its address.
    maxBlock_ = static_cast<int32_t>(o.maxBlock);
    options_.clear();
    if (o.maxBlock) {
        options_.push_back({LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength),
                            sizeof(int32_t), urids.map(LV2_ATOM__Int), &maxBlock_});
        options_.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
    }
    schedule_.handle = this;
    schedule_.schedule_work = schedule;

    featureStore_.clear();
    // These come before the usable entries, so a plug-in walking the list meets the null URI and
    // the null data first.
    if (o.nullFeatures) {
        featureStore_.push_back({nullptr, nullptr});
        featureStore_.push_back({LV2_WORKER__schedule, nullptr});
        featureStore_.push_back({LV2_OPTIONS__options, nullptr});
    }
    if (o.offerMap) {
        featureStore_.push_back({LV2_URID__map, const_cast<LV2_URID_Map*>(urids.mapFeature())});
        featureStore_.push_back(
            {LV2_URID__unmap, const_cast<LV2_URID_Unmap*>(urids.unmapFeature())});
    }
    if (o.maxBlock) featureStore_.push_back({LV2_OPTIONS__options, options_.data()});
    if (o.worker != WorkerMode::None) featureStore_.push_back({LV2_WORKER__schedule, &schedule_});
    features_.clear();
    // Pointers are taken once featureStore_ is complete; another push_back could move its elements
    // and leave them dangling. The closing null ends the list.
    for (const LV2_Feature& f : featureStore_) features_.push_back(&f);
    features_.push_back(nullptr);

    handle_ = desc_->instantiate(desc_, o.rate, "/nonexistent/brevane-z60.lv2/", features_.data());
    if (!handle_) return false;
    desc_->connect_port(handle_, LV2_PORT_IN_L, inL.data());
    desc_->connect_port(handle_, LV2_PORT_IN_R, stereo ? inR.data() : nullptr);
    desc_->connect_port(handle_, LV2_PORT_OUT_L, outL.data());
    desc_->connect_port(handle_, LV2_PORT_OUT_R, outR.data());
    for (int id = 0; id < N_PARAMS; ++id) desc_->connect_port(handle_, lv2ParamPort(id), &control[id]);
    desc_->connect_port(handle_, LV2_PORT_LATENCY, &latency);

    // Started last: the thread uses the semaphore and handle_, which must both be ready.
    if (o.worker == WorkerMode::Thread) {
        sem_init(&wake_, 0, 0);
        semReady_ = true;
        quit_.store(false);
        thread_ = std::thread(&Lv2Instance::workerLoop, this);
    }
    return true;
}

void Lv2Instance::destroy() {
    // The worker is joined first, so no work() can be running during cleanup(). quit_ is set
    // before the post so that the woken thread sees it.
    if (thread_.joinable()) {
        quit_.store(true);
        sem_post(&wake_);
        thread_.join();
    }
    if (semReady_) {
        sem_destroy(&wake_);
        semReady_ = false;
    }
    // Makes a repeated call harmless, as when the destructor follows an explicit destroy().
    if (!handle_) return;
    if (active_) deactivate();
    desc_->cleanup(handle_);
    handle_ = nullptr;
}

void Lv2Instance::activate() {
    if (desc_->activate) desc_->activate(handle_);
    active_ = true;
}

void Lv2Instance::deactivate() {
    if (desc_->deactivate) desc_->deactivate(handle_);
    active_ = false;
}

const LV2_Worker_Interface* Lv2Instance::worker() const {
    return static_cast<const LV2_Worker_Interface*>(desc_->extension_data(LV2_WORKER__interface));
}

const LV2_State_Interface* Lv2Instance::stateInterface() const {
    return static_cast<const LV2_State_Interface*>(desc_->extension_data(LV2_STATE__interface));
}

void Lv2Instance::run(uint32_t n) {
    desc_->run(handle_, n);
    if (opts_.worker == WorkerMode::None) return;
    const LV2_Worker_Interface* w = worker();
    // Answers reach the plug-in on the thread that calls run(). Those from a serviceWork() between
    // two runs are delivered at the end of the second.
    Msg m;
    while (responses_.pop(&m)) w->work_response(handle_, m.size, m.data);
    if (w->end_run) w->end_run(handle_);
}

LV2_Worker_Status Lv2Instance::schedule(LV2_Worker_Schedule_Handle h, uint32_t size,
                                        const void* data) {
    auto* self = static_cast<Lv2Instance*>(h);
    // A refused request is neither counted nor announced to the worker.
    if (!self->requests_.push(size, data)) return LV2_WORKER_ERR_NO_SPACE;
    self->scheduled_.fetch_add(1);
    if (self->opts_.worker == WorkerMode::Thread) sem_post(&self->wake_);
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Lv2Instance::respond(LV2_Worker_Respond_Handle h, uint32_t size,
                                       const void* data) {
    auto* self = static_cast<Lv2Instance*>(h);
    return self->responses_.push(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
}

int Lv2Instance::serviceWork() {
    int done = 0;
    Msg m;
    // Empties the ring, so one wake-up may serve several requests and later ones find nothing. The
    // ring allows one consumer: in Thread mode only the worker may call this.
    while (requests_.pop(&m)) {
        worker()->work(handle_, respond, this, m.size, m.data);
        ++done;
    }
    return done;
}

void Lv2Instance::workerLoop() {
    for (;;) {
        // sem_wait also returns when a signal interrupts it; only a real post may go on.
        while (sem_wait(&wake_) != 0) {
        }
        // Checked before any work, so requests still queued at shutdown are dropped.
        if (quit_.load()) return;
        serviceWork();
    }
}

LV2_State_Status Lv2Instance::save(Lv2State* out) {
    // Copies the bytes, so the plug-in may release its value once the call returns; storing a key
    // again replaces the earlier value.
    auto store = [](LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type,
                    uint32_t flags) {
        auto* st = static_cast<Lv2State*>(h);
        (*st)[key] = {std::string(static_cast<const char*>(value), size), type, flags};
        return LV2_STATE_SUCCESS;
    };
    const LV2_Feature* none[] = {nullptr};
    return stateInterface()->save(handle_, store, out, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, none);
}

LV2_State_Status Lv2Instance::restore(const Lv2State& in) {
    // Hands out a pointer into the store itself, which must stay unchanged while restore() runs.
    // An unknown key gives null.
    auto retrieve = [](LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type,
                       uint32_t* flags) -> const void* {
        auto* st = static_cast<const Lv2State*>(h);
        auto it = st->find(key);
        if (it == st->end()) return nullptr;
        *size = it->second.value.size();
        *type = it->second.type;
        *flags = it->second.flags;
        return it->second.value.data();
    };
    const LV2_Feature* none[] = {nullptr};
    return stateInterface()->restore(handle_, retrieve, const_cast<Lv2State*>(&in),
                                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, none);
}

}  // namespace z60test
