// Work off the audio thread: the core's builds and its frees run on the
// host's worker when the host offers one, else on a thread of the shell's
// own, started at activation and woken from run by a semaphore post (which
// neither waits nor locks).
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <lv2/worker/worker.h>

#include "lv2/shell.h"
#include "plugin/plugin.h"

namespace z60lv2 {
namespace {

// The one kind of work message: the core wants its turn.
constexpr uint32_t WORK_TURN = 0x7475726e;

void ownThreadLoop(Lv2Shell* s) {
    for (;;) {
        while (sem_wait(&s->wake) != 0 && errno == EINTR) {
        }
        if (s->quit.load()) return;
        coreTurn(s->core);
    }
}

LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function, LV2_Worker_Respond_Handle,
                       uint32_t size, const void* data) {
    uint32_t tag = 0;
    if (size != sizeof tag || !data) return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(&tag, data, sizeof tag);
    if (tag != WORK_TURN) return LV2_WORKER_ERR_UNKNOWN;
    coreTurn(static_cast<Plugin*>(h));
    return LV2_WORKER_SUCCESS;
}

// A finished build reaches the audio thread through the core's own atomic
// hand-over slot: nothing comes back through the host.
LV2_Worker_Status workResponse(LV2_Handle, uint32_t, const void*) { return LV2_WORKER_SUCCESS; }

LV2_Worker_Status endRun(LV2_Handle) { return LV2_WORKER_SUCCESS; }

const LV2_Worker_Interface WORKER = {work, workResponse, endRun};

}  // namespace

const void* workerInterface() { return &WORKER; }

void startOwnThread(Lv2Shell* s) {
    if (s->thread.joinable()) return;
    if (sem_init(&s->wake, 0, 0) != 0) return;
    s->quit.store(false);
    try {
        s->thread = std::thread(ownThreadLoop, s);
    } catch (...) {
        sem_destroy(&s->wake);  // no thread: turns wait for the next activation
        return;
    }
    // A turn asked for before the thread ran (a state restored before
    // activation) is not lost.
    if (s->turnWanted.load()) sem_post(&s->wake);
}

void stopOwnThread(Lv2Shell* s) {
    if (!s->thread.joinable()) return;
    s->quit.store(true);
    sem_post(&s->wake);
    s->thread.join();
    sem_destroy(&s->wake);
}

void passTurn(Lv2Shell* s) {
    if (!s->turnWanted.load(std::memory_order_relaxed) || !s->turnWanted.exchange(false)) return;
    if (s->schedule) {
        const uint32_t tag = WORK_TURN;
        if (s->schedule->schedule_work(s->schedule->handle, sizeof tag, &tag) != LV2_WORKER_SUCCESS)
            s->turnWanted.store(true);  // the host's queue is full: again next run
    } else if (s->thread.joinable()) {
        sem_post(&s->wake);
    } else {
        s->turnWanted.store(true);
    }
}

}  // namespace z60lv2
