// Saved state: the core's state text (the very text a CLAP host saves),
// stored as one atom:String under the plug-in's state property. A restore
// of anything else changes nothing.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <lv2/state/state.h>

#include "lv2/shell.h"
#include "plugin/plugin.h"
#include "plugin/state_text.h"

namespace z60lv2 {
namespace {

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle sh, uint32_t,
                      const LV2_Feature* const*) {
    Lv2Shell* s = shellOf(static_cast<Plugin*>(h));
    if (!s->uridState) return LV2_STATE_ERR_NO_FEATURE;  // instantiated without urid:map
    // The host may save before a run has taken its latest port values: the
    // text holds what the ports say, so that the two never disagree.
    takePortsIntoCore(s);
    const std::string text = coreStateText(s->core);
    if (text.empty()) return LV2_STATE_ERR_UNKNOWN;
    // An atom:String's body ends with its terminating zero.
    return store(sh, s->uridState, text.c_str(), text.size() + 1, s->uridString,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

// A save without the property (port values only, as a host may write a
// preset) leaves the state as it is and is no failure.
LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle sh,
                         uint32_t, const LV2_Feature* const*) {
    Lv2Shell* s = shellOf(static_cast<Plugin*>(h));
    if (!s->uridState) return LV2_STATE_ERR_NO_FEATURE;
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    const void* value = retrieve(sh, s->uridState, &size, &type, &flags);
    if (!value) return LV2_STATE_SUCCESS;
    if (type != s->uridString || size == 0 || size > MAX_STATE_TEXT + 1)
        return LV2_STATE_ERR_BAD_TYPE;
    const char* text = static_cast<const char*>(value);
    const size_t len = std::find(text, text + size, '\0') - text;
    if (!coreLoadState(s->core, std::string_view(text, len))) return LV2_STATE_ERR_UNKNOWN;
    // The ports a host restores from the same save now read what the core
    // holds; a port that reads otherwise afterwards is passed on by run.
    for (int id = 0; id < N_PARAMS; ++id) s->taken[id] = static_cast<float>(coreParam(s->core, id));
    return LV2_STATE_SUCCESS;
}

const LV2_State_Interface STATE = {save, restore};

}  // namespace

const void* stateInterface() { return &STATE; }

}  // namespace z60lv2
