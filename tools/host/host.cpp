/*
 * Loads a CLAP module, runs a plug-in from it and records what the plug-in asks of its host. A
 * Library must stay open while an Instance made from it has a plug-in, whose code lives in the
 * module. The host callbacks find their Instance through host_data and mostly just count or note a
 * request. Main-thread callbacks and timers are served only in idle, so the caller has to keep
 * calling it.
 */
#include "host.h"

#include <dlfcn.h>

#include <cstring>
#include <vector>

namespace z60host {

// ---- Library -----------------------------------------------------------------

Library::~Library() { close(); }

bool Library::open(const std::string& path, std::string* err) {
    close();
    // RTLD_NOW makes a missing symbol fail here and not at some later call; RTLD_LOCAL keeps the
    // module's symbols out of the lookups of others.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        if (err) *err = "cannot load " + path + ": " + dlerror();
        return false;
    }
    auto* e = static_cast<const clap_plugin_entry*>(dlsym(h, "clap_entry"));
    if (!e) {
        if (err) *err = path + " exports no clap_entry";
        dlclose(h);
        return false;
    }
    if (e->clap_version.major != 1) {
        if (err) *err = path + " speaks CLAP " + std::to_string(e->clap_version.major) + ".x";
        dlclose(h);
        return false;
    }
    if (!e->init || !e->init(path.c_str())) {
        if (err) *err = path + ": clap_entry.init failed";
        dlclose(h);
        return false;
    }
    auto* f = static_cast<const clap_plugin_factory*>(e->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (!f) {
        if (err) *err = path + " offers no plug-in factory";
        // From a successful init on, deinit has to come before dlclose; the failures above had
        // nothing to undo but the load.
        e->deinit();
        dlclose(h);
        return false;
    }
    // Set only after the last check, so a factory that is not null means a fully initialised
    // module.
    handle_ = h;
    entry_ = e;
    factory_ = f;
    path_ = path;
    return true;
}

void Library::close() {
    if (!handle_) return;
    // deinit is code inside the module and must run before dlclose unmaps it.
    entry_->deinit();
    dlclose(handle_);
    handle_ = nullptr;
    entry_ = nullptr;
    factory_ = nullptr;
}

// ---- Instance ----------------------------------------------------------------

Instance::Instance() {
    host_.clap_version = CLAP_VERSION_1_2_2;
    // The plug-in keeps a pointer to host_ and the callbacks get back here through host_data, so
    // an Instance cannot be copied.
    host_.host_data = this;
    host_.name = "z60-render";
    host_.vendor = "Quillfer";
    host_.url = "";
    host_.version = "1.16";
    host_.get_extension = getExtension;
    host_.request_restart = requestRestart;
    host_.request_process = requestProcess;
    host_.request_callback = requestCallback;
}

Instance::~Instance() { destroy(); }

bool Instance::create(const Library& lib, const char* id, std::string* err) {
    destroy();
    const clap_plugin_factory* f = lib.factory();
    if (!f) {
        if (err) *err = "no module loaded";
        return false;
    }
    if (!id) {
        const clap_plugin_descriptor* d =
            f->get_plugin_count(f) > 0 ? f->get_plugin_descriptor(f, 0) : nullptr;
        if (!d) {
            if (err) *err = lib.path() + " describes no plug-in";
            return false;
        }
        id = d->id;
    }
    // The plug-in may call the host from within create_plugin or init. That works although plugin_
    // is still null, because the callbacks need only host_data.
    const clap_plugin* p = f->create_plugin(f, &host_, id);
    if (!p) {
        if (err) *err = std::string("the factory cannot create \"") + id + "\"";
        return false;
    }
    if (!p->init(p)) {
        if (err) *err = std::string("plug-in \"") + id + "\" failed to initialise";
        p->destroy(p);
        return false;
    }
    plugin_ = p;
    lib_ = &lib;
    return true;
}

void Instance::destroy() {
    if (!plugin_) return;
    // CLAP wants a plug-in deactivated before it is destroyed.
    deactivate();
    plugin_->destroy(plugin_);
    plugin_ = nullptr;
    // A request or timer of the old plug-in must not reach one created later in this Instance. The
    // counters are kept.
    callbackPending_.store(false);
    timers.clear();
}

bool Instance::activate(double rate, uint32_t minFrames, uint32_t maxFrames) {
    // A second activate without a deactivate in between is refused and leaves the first in force.
    if (!plugin_ || active_) return false;
    active_ = plugin_->activate(plugin_, rate, minFrames, maxFrames);
    return active_;
}

void Instance::deactivate() {
    if (!plugin_ || !active_) return;
    plugin_->deactivate(plugin_);
    active_ = false;
}

void Instance::idle() {
    // The flag is cleared before the call, so a request made during on_main_thread is kept for the
    // next idle. Several requests before one idle lead to a single call.
    if (plugin_ && callbackPending_.exchange(false)) {
        ++callbacksServed;
        plugin_->on_main_thread(plugin_);
    }
    auto now = std::chrono::steady_clock::now();
    // The ids are gathered first because on_timer may register or unregister timers, which could
    // invalidate an iterator in the middle of the map.
    std::vector<clap_id> due;
    for (auto& [id, t] : timers)
        if (t.due <= now) due.push_back(id);
    for (clap_id id : due) {
        auto it = timers.find(id);
        if (it == timers.end()) continue;  // unregistered by an earlier timer
        // Counted from now, so missed periods are not made up: a 30 ms timer found 100 ms late
        // fires once and is due again 30 ms from now. It is set before on_timer, which may remove
        // the timer and leave the iterator dangling.
        it->second.due = now + std::chrono::milliseconds(it->second.periodMs);
        auto* ts = ext<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
        if (ts && ts->on_timer) {
            ++timerFires;
            ts->on_timer(plugin_, id);
        }
    }
}

void Instance::fireTimers() {
    // The clock's epoch lies in the past, so idle finds each timer due. It also serves a waiting
    // callback request.
    for (auto& [id, t] : timers) t.due = std::chrono::steady_clock::time_point{};
    idle();
}

const void* Instance::getExtension(const clap_host*, const char* id) {
    // One set of tables serves all instances, since each function is told its host when called.
    static const clap_host_params params = {paramsRescan, paramsClear, paramsRequestFlush};
    static const clap_host_timer_support timers = {registerTimer, unregisterTimer};
    static const clap_host_tail tail = {tailChanged};
    static const clap_host_preset_load presetLoad = {presetLoadError, presetLoaded};
    if (!id) return nullptr;
    if (!std::strcmp(id, CLAP_EXT_TAIL)) return &tail;
    if (!std::strcmp(id, CLAP_EXT_PRESET_LOAD)) return &presetLoad;
    if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &params;
    if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return &timers;
    // Null tells the plug-in that this host lacks the extension.
    return nullptr;
}

void Instance::requestRestart(const clap_host* h) { ++of(h)->restartRequests; }
void Instance::requestProcess(const clap_host* h) { ++of(h)->processRequests; }

void Instance::requestCallback(const clap_host* h) {
    Instance* self = of(h);
    ++self->callbackRequests;
    // This may run on any thread, so it only sets an atomic flag; the plug-in is called later,
    // from idle.
    self->callbackPending_.store(true);
}

void Instance::paramsRescan(const clap_host* h, uint32_t flags) {
    ++of(h)->rescanRequests;
    of(h)->lastRescanFlags = flags;
}
void Instance::tailChanged(const clap_host* h) { ++of(h)->tailChanges; }

void Instance::presetLoadError(const clap_host* h, uint32_t, const char*, const char*,
                               int32_t osError, const char* msg) {
    Instance* self = of(h);
    ++self->presetErrors;
    // Copied, with null turned into an empty text, as a std::string cannot be made from a null
    // pointer.
    self->presetError = msg ? msg : "";
    self->presetOsError = osError;
}

void Instance::presetLoaded(const clap_host* h, uint32_t, const char*, const char*) {
    ++of(h)->presetLoads;
}

void Instance::paramsClear(const clap_host*, clap_id, uint32_t) {}
void Instance::paramsRequestFlush(const clap_host* h) { ++of(h)->flushRequests; }

bool Instance::registerTimer(const clap_host* h, uint32_t periodMs, clap_id* id) {
    if (!id) return false;
    Instance* self = of(h);
    if (periodMs == 0) periodMs = 1;
    *id = self->nextTimer_++;
    // The first firing comes a full period after registration. Ids count up and destroy does not
    // reset them, so the id of a removed timer does not come to mean a newer one.
    self->timers[*id] = {periodMs, std::chrono::steady_clock::now() +
                                       std::chrono::milliseconds(periodMs)};
    return true;
}

bool Instance::unregisterTimer(const clap_host* h, clap_id id) {
    // erase returns how many entries it removed, so an unknown id gives false.
    return of(h)->timers.erase(id) > 0;
}

}  // namespace z60host
