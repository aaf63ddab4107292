// The CLAP shell: the plug-in object a CLAP host holds, around the
// instance core (plugin/instance.h), and its extensions.
#pragma once

#include "plugin/clap_abi.h"

struct Plugin;

extern const clap_plugin_gui EXT_GUI;
extern const clap_plugin_timer_support EXT_TIMER;

/// One editor tick: copies meters, peak and status into the editor and pumps.
void on_timer(const clap_plugin* plugin, clap_id timerId);
