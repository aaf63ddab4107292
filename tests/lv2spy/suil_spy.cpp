// Preloaded into an LV2 host that shows plug-in editors through libsuil: it
// stands between the editor and the host and writes down, one line each in
// the file Z60_SUIL_SPY_LOG names, every value the editor writes to a port
// ("port INDEX VALUE") and every gesture it reports ("touch INDEX 1|0"),
// then passes each on unchanged. The tests read the file to see what reached
// the host. Nothing of the host changes.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using WriteFn = void (*)(void* controller, uint32_t port, uint32_t size, uint32_t protocol,
                         const void* buffer);
using IndexFn = uint32_t (*)(void* controller, const char* symbol);
using SubscribeFn = uint32_t (*)(void* controller, uint32_t port, uint32_t protocol,
                                 const void* const* features);
using TouchFn = void (*)(void* controller, uint32_t port, bool grabbed);
using HostNewFn = void* (*)(WriteFn, IndexFn, SubscribeFn, SubscribeFn);
using SetTouchFn = void (*)(void* host, TouchFn);

WriteFn hostWrite = nullptr;
TouchFn hostTouch = nullptr;

void note(const char* what, uint32_t port, double value) {
    const char* path = std::getenv("Z60_SUIL_SPY_LOG");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s %u %.9g\n", what, port, value);
        std::fclose(f);
    }
}

void spyWrite(void* controller, uint32_t port, uint32_t size, uint32_t protocol,
              const void* buffer) {
    if (protocol == 0 && size == sizeof(float))
        note("port", port, *static_cast<const float*>(buffer));
    if (hostWrite) hostWrite(controller, port, size, protocol, buffer);
}

void spyTouch(void* controller, uint32_t port, bool grabbed) {
    note("touch", port, grabbed ? 1 : 0);
    if (hostTouch) hostTouch(controller, port, grabbed);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* suil_host_new(WriteFn write, IndexFn index,
                                                           SubscribeFn subscribe,
                                                           SubscribeFn unsubscribe) {
    static auto real = reinterpret_cast<HostNewFn>(dlsym(RTLD_NEXT, "suil_host_new"));
    if (!real) return nullptr;
    hostWrite = write;
    return real(write ? spyWrite : nullptr, index, subscribe, unsubscribe);
}

__attribute__((visibility("default"))) void suil_host_set_touch_func(void* host, TouchFn touch) {
    static auto real = reinterpret_cast<SetTouchFn>(dlsym(RTLD_NEXT, "suil_host_set_touch_func"));
    if (!real) return;
    hostTouch = touch;
    real(host, touch ? spyTouch : nullptr);
}

}  // extern "C"
