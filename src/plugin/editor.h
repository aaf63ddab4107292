// The plug-in's editor extensions: CLAP GUI and timer support. The editor
// lives on the host's main thread and is driven by a 33 ms host timer.
#pragma once

#include "plugin/clap_abi.h"

struct Plugin;

extern const clap_plugin_gui EXT_GUI;
extern const clap_plugin_timer_support EXT_TIMER;

/// One editor tick: copies meters, peak and status into the editor and pumps.
void on_timer(const clap_plugin* plugin, clap_id timerId);

/// Tears the editor down and closes the instance's display connection
/// (the plug-in's destroy).
void closeEditor(Plugin* p);
