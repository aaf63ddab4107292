// The LV2 edition's names: the plug-in's and the editor's URIs, the terms of
// its own (state property, unit, port groups) under one namespace, the
// factory presets' URIs and the bundle's files. The modules, the bundle's
// description and the tests all go by these.
#pragma once

namespace lv2id {
inline constexpr char PLUGIN_URI[] = "https://quillfer.org/plugins/brevane-z60";
// The plug-in's own terms follow this.
inline constexpr char OWN_NS[] = "https://quillfer.org/plugins/brevane-z60#";
inline constexpr char UI_URI[] = "https://quillfer.org/plugins/brevane-z60#ui";
// The state property: the plug-in's state text as an atom:String.
inline constexpr char STATE_URI[] = "https://quillfer.org/plugins/brevane-z60#state";
// A factory preset's URI is this followed by its key (the file's stem).
inline constexpr char PRESET_URI_BASE[] = "https://quillfer.org/plugins/brevane-z60/preset/";

inline constexpr char PLUGIN_BINARY[] = "brevane-z60.so";
inline constexpr char UI_BINARY[] = "brevane-z60-ui.so";
}  // namespace lv2id
