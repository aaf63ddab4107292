// The editor record. Filled in by the editor; the plug-in shell only owns a
// pointer to it while the editor is open.
#pragma once

namespace z60gui {

struct Gui {};

}  // namespace z60gui
