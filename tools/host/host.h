// A small CLAP host of our own: loads a .clap module, creates instances and
// serves the host services our plug-in uses (main-thread callbacks, parameter
// flush requests, timers). Used by the tests and by z60-render.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "plugin/clap_abi.h"

namespace z60host {

// A loaded plug-in module: dlopen, clap_entry, init, factory.
class Library {
public:
    Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library();

    // Loads the module and initialises its entry point. On failure returns
    // false with a sentence in *err and leaves nothing loaded.
    bool open(const std::string& path, std::string* err);
    void close();

    const clap_plugin_entry* entry() const { return entry_; }
    const clap_plugin_factory* factory() const { return factory_; }
    const std::string& path() const { return path_; }

private:
    void* handle_ = nullptr;
    const clap_plugin_entry* entry_ = nullptr;
    const clap_plugin_factory* factory_ = nullptr;
    std::string path_;
};

// The host side of one plug-in instance.
class Instance {
public:
    Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ~Instance();  // destroys the plug-in (deactivating it first if needed)

    // Creates the plug-in with the given id (the factory's first one when
    // null) and calls its init. False with a sentence in *err on failure.
    bool create(const Library& lib, const char* id, std::string* err);
    void destroy();

    bool activate(double rate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool isActive() const { return active_; }

    // The plug-in's extension table of the given id, or null.
    template <class T>
    const T* ext(const char* id) const {
        return plugin_ ? static_cast<const T*>(plugin_->get_extension(plugin_, id)) : nullptr;
    }

    // One turn of the host's main loop: serves an outstanding main-thread
    // callback request and fires every timer that is due.
    void idle();
    // Fires every registered timer now, whether due or not.
    void fireTimers();

    const clap_plugin* plugin() const { return plugin_; }
    // The module the instance was created from (null before create).
    const Library* library() const { return lib_; }
    const clap_host* host() const { return &host_; }

    // What the plug-in asked of the host. The requests may come from any thread.
    std::atomic<int> callbackRequests{0};  // request_callback calls
    std::atomic<int> flushRequests{0};     // clap.params request_flush calls
    std::atomic<int> restartRequests{0};
    std::atomic<int> processRequests{0};
    std::atomic<int> rescanRequests{0};    // clap.params rescan calls
    uint32_t lastRescanFlags = 0;
    std::atomic<int> tailChanges{0};       // clap.tail changed calls
    int presetLoads = 0;                   // clap.preset-load loaded calls
    int presetErrors = 0;                  // clap.preset-load on_error calls
    std::string presetError;               // the last on_error message
    int32_t presetOsError = 0;             // and its system error number
    int callbacksServed = 0;  // on_main_thread calls made by idle()
    int timerFires = 0;
    struct Timer {
        uint32_t periodMs;
        std::chrono::steady_clock::time_point due;
    };
    std::map<clap_id, Timer> timers;

private:
    static Instance* of(const clap_host* h) { return static_cast<Instance*>(h->host_data); }
    static const void* getExtension(const clap_host* h, const char* id);
    static void requestRestart(const clap_host* h);
    static void requestProcess(const clap_host* h);
    static void requestCallback(const clap_host* h);
    static void paramsRescan(const clap_host* h, uint32_t flags);
    static void paramsClear(const clap_host* h, clap_id id, uint32_t flags);
    static void paramsRequestFlush(const clap_host* h);
    static void tailChanged(const clap_host* h);
    static void presetLoadError(const clap_host* h, uint32_t kind, const char* location,
                                const char* key, int32_t osError, const char* msg);
    static void presetLoaded(const clap_host* h, uint32_t kind, const char* location,
                             const char* key);
    static bool registerTimer(const clap_host* h, uint32_t periodMs, clap_id* id);
    static bool unregisterTimer(const clap_host* h, clap_id id);

    clap_host host_{};
    const clap_plugin* plugin_ = nullptr;
    const Library* lib_ = nullptr;
    bool active_ = false;
    std::atomic<bool> callbackPending_{false};
    clap_id nextTimer_ = 1;
};

}  // namespace z60host
