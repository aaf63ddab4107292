// Our own declarations of the CLAP 1.2.2 plug-in interface: only the records,
// tables, constants and ids that this plug-in and our test host use. Member
// order, types and sizes follow the published ABI; the static_asserts at the
// end pin the layouts we rely on, so a slip here fails the build.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

using clap_id = uint32_t;
// Zero is an ordinary id here, so a zeroed clap_id still names something; "no id" has to be
// written with this constant.
inline constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;
inline constexpr int CLAP_NAME_SIZE = 256;
inline constexpr int CLAP_PATH_SIZE = 1024;

struct clap_version {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};
using clap_version_t = clap_version;
inline constexpr clap_version CLAP_VERSION_1_2_2 = {1, 2, 2};

// Declared ahead because the factory's function pointers name both types before their definitions;
// pointers to an incomplete type are enough for that.
struct clap_host;
struct clap_plugin;

// ---- entry point and factory ----------------------------------------------

struct clap_plugin_entry {
    // The member has the same name as its type, so it is declared through the clap_version_t
    // alias. The version takes 12 bytes, and 4 bytes of padding bring init to offset 16.
    clap_version_t clap_version;
    bool (*init)(const char* plugin_path);
    void (*deinit)();
    // The result is untyped: the id asked for tells the caller which factory table to cast it to,
    // so id and table type must stay matched.
    const void* (*get_factory)(const char* factory_id);
};

inline constexpr char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";

struct clap_plugin_descriptor {
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    // An array of C strings ended by a null pointer; there is no count, so a reader walks it until
    // the null.
    const char* const* features;
};

struct clap_plugin_factory {
    uint32_t (*get_plugin_count)(const clap_plugin_factory* factory);
    const clap_plugin_descriptor* (*get_plugin_descriptor)(const clap_plugin_factory* factory,
                                                          uint32_t index);
    const clap_plugin* (*create_plugin)(const clap_plugin_factory* factory, const clap_host* host,
                                        const char* plugin_id);
};

// ---- host ------------------------------------------------------------------

struct clap_host {
    clap_version_t clap_version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // The returned table's type follows from the id. hostExt in clap_plugin.cpp tests the host and
    // this pointer before calling, and its callers treat a null table as an interface the host
    // lacks.
    const void* (*get_extension)(const clap_host* host, const char* extension_id);
    void (*request_restart)(const clap_host* host);
    void (*request_process)(const clap_host* host);
    // Asks for a later on_main_thread call instead of doing the work on the spot; askCallback
    // passes the instance's requests here.
    void (*request_callback)(const clap_host* host);
};

// ---- events ----------------------------------------------------------------

struct clap_event_header {
    // Bytes of the whole event, header included: 56 for a clap_event_param_value, not 16. A reader
    // can copy or pass over an event of unknown type by it.
    uint32_t size;
    // The frame within the current block at which the event takes effect, counted from 0.
    uint32_t time;
    // Type numbers have meaning only within their space, so compare this with
    // CLAP_CORE_EVENT_SPACE_ID before reading type as one of the values below.
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
};

inline constexpr uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

enum : uint32_t {
    CLAP_EVENT_IS_LIVE = 1u << 0,
    CLAP_EVENT_DONT_RECORD = 1u << 1,
};

enum : uint16_t {
    // These are numbers, not bits, and the enum's uint16_t base matches the header's type field,
    // so they compare and assign without narrowing.
    CLAP_EVENT_NOTE_ON = 0,
    CLAP_EVENT_NOTE_OFF = 1,
    CLAP_EVENT_NOTE_CHOKE = 2,
    CLAP_EVENT_NOTE_END = 3,
    CLAP_EVENT_NOTE_EXPRESSION = 4,
    CLAP_EVENT_PARAM_VALUE = 5,
    CLAP_EVENT_PARAM_MOD = 6,
    CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
    CLAP_EVENT_PARAM_GESTURE_END = 8,
    CLAP_EVENT_TRANSPORT = 9,
    CLAP_EVENT_MIDI = 10,
    CLAP_EVENT_MIDI_SYSEX = 11,
    CLAP_EVENT_MIDI2 = 12,
};

// The header comes first, so a clap_event_header pointer can be cast to this record once space and
// type have been checked. The 16-bit key at 40 ends at 42, and 6 bytes of padding put value at 48.
struct clap_event_param_value {
    clap_event_header header;
    clap_id param_id;
    // The pointer the plug-in gave in clap_param_info, handed back to spare a lookup. It may be
    // null, so param_id has to be enough to find the parameter.
    void* cookie;
    // For this and the three fields after it, -1 is a wildcard; a change meant for the whole
    // plug-in carries -1 in all four.
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
};

// Begin and end share this record and differ in header.type alone. With no member aligned to more
// than 4 bytes, it ends at 16 + 4 = 20 without tail padding.
struct clap_event_param_gesture {
    clap_event_header header;
    clap_id param_id;
};

struct clap_input_events {
    void* ctx;
    // Valid indexes for get run from 0 to size - 1. hasEvents in clap_plugin.cpp tests the list
    // and this pointer before the call, and takes either being null as no events.
    uint32_t (*size)(const clap_input_events* list);
    const clap_event_header* (*get)(const clap_input_events* list, uint32_t index);
};

struct clap_output_events {
    void* ctx;
    // False means the event was not taken, for instance because the list is full, so a sender that
    // must not lose it has to keep it and try again.
    bool (*try_push)(const clap_output_events* list, const clap_event_header* event);
};

// ---- processing ------------------------------------------------------------

struct clap_audio_buffer {
    // One pointer per channel, each to frames_count samples. zeroPorts looks for a channel here
    // first and falls back to data64; for 512 frames it clears 2048 bytes here or 4096 there.
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    // One bit per channel, set when all its samples in the block are equal. For two silent
    // channels markConstant writes (1 << 2) - 1 = 3; from 64 channels on it writes all ones, since
    // shifting a 64-bit value by 64 is undefined.
    uint64_t constant_mask;
};

struct clap_event_transport;  // only ever passed through as a pointer

struct clap_process {
    // A running sample count that keeps advancing across blocks, or -1 when the host has none,
    // hence the signed type.
    int64_t steady_time;
    uint32_t frames_count;
    const clap_event_transport* transport;
    // blockOf hands the instance port 0 of the inputs and of the outputs. If either array is null
    // or its count is 0, the block runs without audio.
    const clap_audio_buffer* audio_inputs;
    // Not const, unlike the inputs, because the plug-in also writes into the buffer records
    // themselves: markConstant sets their constant_mask.
    clap_audio_buffer* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events* in_events;
    const clap_output_events* out_events;
};

using clap_process_status = int32_t;
// pl_process returns SLEEP when the block was quiet, the instance is idle and no event came in,
// and CONTINUE otherwise, a null process included.
enum : clap_process_status {
    CLAP_PROCESS_ERROR = 0,
    CLAP_PROCESS_CONTINUE = 1,
    CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
    CLAP_PROCESS_TAIL = 3,
    CLAP_PROCESS_SLEEP = 4,
};

// ---- plug-in object --------------------------------------------------------

struct clap_plugin {
    const clap_plugin_descriptor* desc;
    // Belongs to the plug-in; clapCreate stores the instance core here.
    void* plugin_data;
    // Runs once, before any other call on the object. CLAP bars calls to the host during creation,
    // so the host's extensions are looked up from here on; pl_init fetches the tail interface.
    bool (*init)(const clap_plugin* plugin);
    // This record lives inside the ClapInstance that pl_destroy deletes, so the pointer is dead
    // after the call. The timer is unregistered first, while the instance still exists.
    void (*destroy)(const clap_plugin* plugin);
    // pl_activate passes on the rate and the largest block size and ignores the smallest.
    bool (*activate)(const clap_plugin* plugin, double sample_rate, uint32_t min_frames_count,
                     uint32_t max_frames_count);
    void (*deactivate)(const clap_plugin* plugin);
    // pl_start resets the instance and reports success, so each run of processing starts from the
    // reset state.
    bool (*start_processing)(const clap_plugin* plugin);
    void (*stop_processing)(const clap_plugin* plugin);
    void (*reset)(const clap_plugin* plugin);
    // pl_process applies incoming events, sends out the editor's, clears output ports the instance
    // does not fill, runs the instance and then sets the constant masks. The masks come last
    // because they depend on whether the result was quiet.
    clap_process_status (*process)(const clap_plugin* plugin, const clap_process* process);
    // pl_ext compares the id's text, not its address, and returns null for a null or unknown id.
    const void* (*get_extension)(const clap_plugin* plugin, const char* id);
    // Answers request_callback; pl_main gives the instance its turn on the main thread.
    void (*on_main_thread)(const clap_plugin* plugin);
};

// ---- streams ---------------------------------------------------------------

struct clap_istream {
    void* ctx;
    // Returns the bytes read, 0 at the end, or -1 on error. A short read is not the end: if 4096
    // were asked for and 1000 came, ask again for the other 3096.
    int64_t (*read)(const clap_istream* stream, void* buffer, uint64_t size);
};

struct clap_ostream {
    void* ctx;
    // May take fewer bytes than offered, so a writer goes on from where the returned count ends
    // until everything is out; -1 is an error.
    int64_t (*write)(const clap_ostream* stream, const void* buffer, uint64_t size);
};

// ---- extension ids -----------------------------------------------------------

inline constexpr char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
inline constexpr char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS[] = "clap.configurable-audio-ports/1";
// An earlier id for the same table: pl_ext answers both with EXT_CAP, so the two must keep sharing
// one layout.
inline constexpr char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT[] =
    "clap.configurable-audio-ports.draft1";
inline constexpr char CLAP_EXT_LATENCY[] = "clap.latency";
inline constexpr char CLAP_EXT_PARAMS[] = "clap.params";
inline constexpr char CLAP_EXT_STATE[] = "clap.state";
inline constexpr char CLAP_EXT_GUI[] = "clap.gui";
inline constexpr char CLAP_EXT_TIMER_SUPPORT[] = "clap.timer-support";
inline constexpr char CLAP_EXT_TAIL[] = "clap.tail";
inline constexpr char CLAP_EXT_PRESET_LOAD[] = "clap.preset-load/2";
// Treated like the id above: pl_ext returns EXT_PRESET_LOAD for either, which serves hosts that
// know just one of them.
inline constexpr char CLAP_EXT_PRESET_LOAD_COMPAT[] = "clap.preset-load.draft/2";

// ---- audio ports -------------------------------------------------------------

inline constexpr char CLAP_PORT_MONO[] = "mono";
inline constexpr char CLAP_PORT_STEREO[] = "stereo";

enum : uint32_t {
    CLAP_AUDIO_PORT_IS_MAIN = 1u << 0,
    CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1u << 1,
    CLAP_AUDIO_PORT_PREFERS_64BITS = 1u << 2,
    CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1u << 3,
};

// The name is stored in the record, not pointed to, so a filler must cut it to 255 characters and
// a terminator. It ends at 4 + 256 = 260, where flags begins.
struct clap_audio_port_info {
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    // The id of the port in the other direction that may share this one's buffer, or
    // CLAP_INVALID_ID when in-place processing is not offered.
    clap_id in_place_pair;
};

struct clap_plugin_audio_ports {
    uint32_t (*count)(const clap_plugin* plugin, bool is_input);
    // Inputs and outputs are numbered separately, each from 0, so an index means nothing without
    // is_input.
    bool (*get)(const clap_plugin* plugin, uint32_t index, bool is_input,
                clap_audio_port_info* info);
};

struct clap_audio_port_configuration_request {
    bool is_input;
    uint32_t port_index;
    uint32_t channel_count;
    const char* port_type;
    const void* port_details;
};

// The requests form one unit: all of them take effect or none does. The first function answers for
// the same list without changing anything.
struct clap_plugin_configurable_audio_ports {
    bool (*can_apply_configuration)(const clap_plugin* plugin,
                                    const clap_audio_port_configuration_request* requests,
                                    uint32_t request_count);
    bool (*apply_configuration)(const clap_plugin* plugin,
                                const clap_audio_port_configuration_request* requests,
                                uint32_t request_count);
};

// ---- latency -------------------------------------------------------------------

struct clap_plugin_latency {
    uint32_t (*get)(const clap_plugin* plugin);
};

// ---- parameters ----------------------------------------------------------------

enum : uint32_t {
    CLAP_PARAM_IS_STEPPED = 1u << 0,
    CLAP_PARAM_IS_PERIODIC = 1u << 1,
    CLAP_PARAM_IS_HIDDEN = 1u << 2,
    CLAP_PARAM_IS_READONLY = 1u << 3,
    CLAP_PARAM_IS_BYPASS = 1u << 4,
    CLAP_PARAM_IS_AUTOMATABLE = 1u << 5,
    // The bits jump from 5 to 10 and later to 15 because the published interface uses the ones
    // between for flags not declared here. Closing the gaps would change what a host reads.
    CLAP_PARAM_IS_MODULATABLE = 1u << 10,
    CLAP_PARAM_REQUIRES_PROCESS = 1u << 15,
    // Goes together with CLAP_PARAM_IS_STEPPED. At bit 16 it has the value 65536, beyond what a
    // 16-bit field could hold.
    CLAP_PARAM_IS_ENUM = 1u << 16,
};

// Both texts are held in the record, which makes it large: name runs from 16 to 272, module from
// 272 to 1296, and three doubles bring the size to 1320.
struct clap_param_info {
    // get_info goes by index, while values, texts and events go by this id, so it has to stay the
    // same for a parameter even if the order changes.
    clap_id id;
    uint32_t flags;
    void* cookie;
    char name[CLAP_NAME_SIZE];
    char module[CLAP_PATH_SIZE];
    double min_value;
    double max_value;
    double default_value;
};

struct clap_plugin_params {
    uint32_t (*count)(const clap_plugin* plugin);
    bool (*get_info)(const clap_plugin* plugin, uint32_t param_index, clap_param_info* info);
    bool (*get_value)(const clap_plugin* plugin, clap_id param_id, double* value);
    // Capacity counts the terminating zero as well, so at most capacity - 1 characters of text
    // fit.
    bool (*value_to_text)(const clap_plugin* plugin, clap_id param_id, double value,
                          char* buffer, uint32_t capacity);
    bool (*text_to_value)(const clap_plugin* plugin, clap_id param_id, const char* text,
                          double* value);
    // Carries parameter events both ways when no process call does it, and never runs at the same
    // time as process.
    void (*flush)(const clap_plugin* plugin, const clap_input_events* in,
                  const clap_output_events* out);
};

enum : uint32_t {
    // rescanValues sends this bit alone, which tells the host to read the values again while
    // names, ranges and flags stand.
    CLAP_PARAM_RESCAN_VALUES = 1u << 0,
    CLAP_PARAM_RESCAN_TEXT = 1u << 1,
    CLAP_PARAM_RESCAN_INFO = 1u << 2,
    CLAP_PARAM_RESCAN_ALL = 1u << 3,
};

struct clap_host_params {
    void (*rescan)(const clap_host* host, uint32_t flags);
    void (*clear)(const clap_host* host, clap_id param_id, uint32_t flags);
    // Has the host call flush or process soon; requestFlushOf uses it so that queued editor events
    // get out even when no audio is running.
    void (*request_flush)(const clap_host* host);
};

// ---- state -----------------------------------------------------------------------

struct clap_plugin_state {
    bool (*save)(const clap_plugin* plugin, const clap_ostream* stream);
    // Reads through the stream and its short reads, so the state's end is known from a read of 0,
    // not from a size given beforehand.
    bool (*load)(const clap_plugin* plugin, const clap_istream* stream);
};

// ---- timer support -----------------------------------------------------------------

struct clap_plugin_timer_support {
    void (*on_timer)(const clap_plugin* plugin, clap_id timer_id);
};

struct clap_host_timer_support {
    // The host writes the new timer's id through the pointer when it returns true; on_timer and
    // unregister_timer then identify the timer by that id.
    bool (*register_timer)(const clap_host* host, uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer)(const clap_host* host, clap_id timer_id);
};

// ---- gui -------------------------------------------------------------------------------

inline constexpr char CLAP_WINDOW_API_X11[] = "x11";

struct clap_window {
    // Says which union member is filled in, so compare its text before reading one. For "x11" that
    // is a window id, an integer and not a pointer.
    const char* api;
    union {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

struct clap_gui_resize_hints {
    bool can_resize_horizontally;
    bool can_resize_vertically;
    // The two ratio numbers below count only while this is true. The three bools take bytes 0 to
    // 2, and one byte of padding puts the first number at 4.
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};

struct clap_plugin_gui {
    bool (*is_api_supported)(const clap_plugin* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api)(const clap_plugin* plugin, const char** api, bool* is_floating);
    bool (*create)(const clap_plugin* plugin, const char* api, bool is_floating);
    void (*destroy)(const clap_plugin* plugin);
    bool (*set_scale)(const clap_plugin* plugin, double scale);
    bool (*get_size)(const clap_plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize)(const clap_plugin* plugin);
    bool (*get_resize_hints)(const clap_plugin* plugin, clap_gui_resize_hints* hints);
    // Both sizes go in and come out: the plug-in replaces the proposed size with the nearest one
    // it can take, without resizing. set_size is what applies a size.
    bool (*adjust_size)(const clap_plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size)(const clap_plugin* plugin, uint32_t width, uint32_t height);
    bool (*set_parent)(const clap_plugin* plugin, const clap_window* window);
    bool (*set_transient)(const clap_plugin* plugin, const clap_window* window);
    void (*suggest_title)(const clap_plugin* plugin, const char* title);
    bool (*show)(const clap_plugin* plugin);
    bool (*hide)(const clap_plugin* plugin);
};

// ---- tail ------------------------------------------------------------------------------

struct clap_plugin_tail {
    uint32_t (*get)(const clap_plugin* plugin);  // samples; INT32_MAX or more: endless
};

struct clap_host_tail {
    // Tells the host to ask the plug-in's tail again. The new length is not passed along; it comes
    // from clap_plugin_tail's get.
    void (*changed)(const clap_host* host);
};

// ---- preset discovery (a factory of its own) ---------------------------------------

inline constexpr char CLAP_PRESET_DISCOVERY_FACTORY_ID[] = "clap.preset-discovery-factory/2";
inline constexpr char CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT[] =
    "clap.preset-discovery-factory/draft-2";

using clap_timestamp = uint64_t;
inline constexpr clap_timestamp CLAP_TIMESTAMP_UNKNOWN = 0;

struct clap_universal_plugin_id {
    const char* abi;  // "clap" for a CLAP plug-in
    const char* id;
};

enum : uint32_t {
    CLAP_PRESET_DISCOVERY_LOCATION_FILE = 0,    // location: a file or folder path
    // With no path to go by, the load key alone picks the preset; presetLoaded reports this kind
    // with a null location and the key.
    CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN = 1,  // inside the module; location: null
};

enum : uint32_t {
    CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT = 1u << 0,
    CLAP_PRESET_DISCOVERY_IS_USER_CONTENT = 1u << 1,
    CLAP_PRESET_DISCOVERY_IS_DEMO_CONTENT = 1u << 2,
    CLAP_PRESET_DISCOVERY_IS_FAVORITE = 1u << 3,
};

struct clap_preset_discovery_metadata_receiver {
    void* receiver_data;
    void (*on_error)(const clap_preset_discovery_metadata_receiver* r, int32_t os_error,
                     const char* error_message);
    // Starts a preset, and the calls below describe it until the next begin_preset. On false the
    // provider should stop sending presets.
    bool (*begin_preset)(const clap_preset_discovery_metadata_receiver* r, const char* name,
                         const char* load_key);
    void (*add_plugin_id)(const clap_preset_discovery_metadata_receiver* r,
                          const clap_universal_plugin_id* plugin_id);
    void (*set_soundpack_id)(const clap_preset_discovery_metadata_receiver* r,
                             const char* soundpack_id);
    void (*set_flags)(const clap_preset_discovery_metadata_receiver* r, uint32_t flags);
    void (*add_creator)(const clap_preset_discovery_metadata_receiver* r, const char* creator);
    void (*set_description)(const clap_preset_discovery_metadata_receiver* r,
                            const char* description);
    void (*set_timestamps)(const clap_preset_discovery_metadata_receiver* r,
                           clap_timestamp creation_time, clap_timestamp modification_time);
    void (*add_feature)(const clap_preset_discovery_metadata_receiver* r, const char* feature);
    void (*add_extra_info)(const clap_preset_discovery_metadata_receiver* r, const char* key,
                           const char* value);
};

struct clap_preset_discovery_filetype {
    const char* name;
    const char* description;
    const char* file_extension;  // without the dot; empty or null matches every file
};

struct clap_preset_discovery_location {
    uint32_t flags;
    const char* name;
    uint32_t kind;
    const char* location;
};

struct clap_preset_discovery_soundpack {
    uint32_t flags;
    const char* id;
    const char* name;
    const char* description;
    const char* homepage_url;
    const char* vendor;
    const char* image_path;
    clap_timestamp release_timestamp;
};

struct clap_preset_discovery_provider_descriptor {
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
};

// Init comes first and is where the provider declares its file types and locations, through the
// indexer it was created with. The host then asks for metadata, one location per call.
struct clap_preset_discovery_provider {
    const clap_preset_discovery_provider_descriptor* desc;
    void* provider_data;
    bool (*init)(const clap_preset_discovery_provider* provider);
    void (*destroy)(const clap_preset_discovery_provider* provider);
    bool (*get_metadata)(const clap_preset_discovery_provider* provider, uint32_t location_kind,
                         const char* location,
                         const clap_preset_discovery_metadata_receiver* receiver);
    const void* (*get_extension)(const clap_preset_discovery_provider* provider, const char* id);
};

struct clap_preset_discovery_indexer {
    clap_version_t clap_version;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    void* indexer_data;
    bool (*declare_filetype)(const clap_preset_discovery_indexer* indexer,
                             const clap_preset_discovery_filetype* filetype);
    bool (*declare_location)(const clap_preset_discovery_indexer* indexer,
                             const clap_preset_discovery_location* location);
    bool (*declare_soundpack)(const clap_preset_discovery_indexer* indexer,
                              const clap_preset_discovery_soundpack* soundpack);
    const void* (*get_extension)(const clap_preset_discovery_indexer* indexer, const char* id);
};

struct clap_preset_discovery_factory {
    uint32_t (*count)(const clap_preset_discovery_factory* factory);
    const clap_preset_discovery_provider_descriptor* (*get_descriptor)(
        const clap_preset_discovery_factory* factory, uint32_t index);
    const clap_preset_discovery_provider* (*create)(const clap_preset_discovery_factory* factory,
                                                    const clap_preset_discovery_indexer* indexer,
                                                    const char* provider_id);
};

// ---- preset load ---------------------------------------------------------------------

struct clap_plugin_preset_load {
    // The kind decides how location is read: a path for a file, null for presets inside the
    // module. load_key then picks one preset within it.
    bool (*from_location)(const clap_plugin* plugin, uint32_t location_kind, const char* location,
                          const char* load_key);
};

struct clap_host_preset_load {
    void (*on_error)(const clap_host* host, uint32_t location_kind, const char* location,
                     const char* load_key, int32_t os_error, const char* msg);
    // Names the preset by the same kind, location and key that from_location takes, so the host
    // can match the report to its own list.
    void (*loaded)(const clap_host* host, uint32_t location_kind, const char* location,
                   const char* load_key);
};

}  // extern "C"

// ---- layout checks (x86-64 / LP64, as published) ----------------------------------------

static_assert(sizeof(clap_version) == 12);
// 12 bytes of version plus 4 of padding, as the pointer needs an offset divisible by 8; the same
// gap recurs in the other records that open with a version.
static_assert(offsetof(clap_plugin_entry, init) == 16);
static_assert(offsetof(clap_plugin_entry, get_factory) == 32);
static_assert(offsetof(clap_plugin_descriptor, id) == 16);
static_assert(offsetof(clap_plugin_descriptor, features) == 80);
static_assert(sizeof(clap_plugin_descriptor) == 88);
static_assert(sizeof(clap_plugin_factory) == 24);
static_assert(offsetof(clap_host, host_data) == 16);
static_assert(offsetof(clap_host, get_extension) == 56);
static_assert(offsetof(clap_host, request_callback) == 80);
static_assert(sizeof(clap_host) == 88);
static_assert(sizeof(clap_event_header) == 16);
static_assert(offsetof(clap_event_param_value, param_id) == 16);
static_assert(offsetof(clap_event_param_value, cookie) == 24);
static_assert(offsetof(clap_event_param_value, note_id) == 32);
static_assert(offsetof(clap_event_param_value, key) == 40);
static_assert(offsetof(clap_event_param_value, value) == 48);
static_assert(sizeof(clap_event_param_value) == 56);
static_assert(sizeof(clap_event_param_gesture) == 20);
static_assert(sizeof(clap_audio_buffer) == 32);
static_assert(offsetof(clap_process, frames_count) == 8);
static_assert(offsetof(clap_process, transport) == 16);
static_assert(offsetof(clap_process, audio_inputs_count) == 40);
static_assert(offsetof(clap_process, in_events) == 48);
// Two 8-byte slots, three pointers' worth up to 40, two counts sharing 40 to 48, and two event
// lists end at 64.
static_assert(sizeof(clap_process) == 64);
static_assert(offsetof(clap_plugin, init) == 16);
static_assert(offsetof(clap_plugin, process) == 72);
static_assert(offsetof(clap_plugin, on_main_thread) == 88);
static_assert(sizeof(clap_plugin) == 96);
static_assert(offsetof(clap_audio_port_info, name) == 4);
static_assert(offsetof(clap_audio_port_info, flags) == 260);
static_assert(offsetof(clap_audio_port_info, channel_count) == 264);
static_assert(offsetof(clap_audio_port_info, port_type) == 272);
static_assert(offsetof(clap_audio_port_info, in_place_pair) == 280);
static_assert(sizeof(clap_audio_port_info) == 288);
static_assert(offsetof(clap_audio_port_configuration_request, port_index) == 4);
static_assert(offsetof(clap_audio_port_configuration_request, channel_count) == 8);
static_assert(offsetof(clap_audio_port_configuration_request, port_type) == 16);
static_assert(sizeof(clap_audio_port_configuration_request) == 32);
static_assert(offsetof(clap_param_info, cookie) == 8);
static_assert(offsetof(clap_param_info, name) == 16);
static_assert(offsetof(clap_param_info, module) == 272);
static_assert(offsetof(clap_param_info, min_value) == 1296);
static_assert(sizeof(clap_param_info) == 1320);
static_assert(sizeof(clap_plugin_params) == 48);
static_assert(offsetof(clap_host_params, request_flush) == 16);
static_assert(sizeof(clap_window) == 16);
static_assert(sizeof(clap_gui_resize_hints) == 12);
// Pins the number of functions, not their order: swapping two of them leaves the size at 120, so
// the order has to be kept by hand.
static_assert(sizeof(clap_plugin_gui) == 15 * 8);
static_assert(sizeof(clap_plugin_tail) == 8);
static_assert(sizeof(clap_host_tail) == 8);
static_assert(sizeof(clap_universal_plugin_id) == 16);
static_assert(offsetof(clap_preset_discovery_metadata_receiver, on_error) == 8);
static_assert(offsetof(clap_preset_discovery_metadata_receiver, set_flags) == 40);
static_assert(offsetof(clap_preset_discovery_metadata_receiver, set_timestamps) == 64);
// One data pointer and ten functions, 11 * 8 = 88; the offsets checked above also catch a slot
// moved across those points.
static_assert(sizeof(clap_preset_discovery_metadata_receiver) == 88);
static_assert(sizeof(clap_preset_discovery_filetype) == 24);
static_assert(offsetof(clap_preset_discovery_location, name) == 8);
static_assert(offsetof(clap_preset_discovery_location, kind) == 16);
static_assert(offsetof(clap_preset_discovery_location, location) == 24);
static_assert(sizeof(clap_preset_discovery_location) == 32);
static_assert(offsetof(clap_preset_discovery_soundpack, id) == 8);
static_assert(offsetof(clap_preset_discovery_soundpack, release_timestamp) == 56);
static_assert(sizeof(clap_preset_discovery_soundpack) == 64);
static_assert(offsetof(clap_preset_discovery_provider_descriptor, id) == 16);
static_assert(sizeof(clap_preset_discovery_provider_descriptor) == 40);
static_assert(offsetof(clap_preset_discovery_provider, get_metadata) == 32);
static_assert(sizeof(clap_preset_discovery_provider) == 48);
static_assert(offsetof(clap_preset_discovery_indexer, name) == 16);
static_assert(offsetof(clap_preset_discovery_indexer, indexer_data) == 48);
static_assert(offsetof(clap_preset_discovery_indexer, declare_filetype) == 56);
static_assert(sizeof(clap_preset_discovery_indexer) == 88);
static_assert(sizeof(clap_preset_discovery_factory) == 24);
static_assert(sizeof(clap_plugin_preset_load) == 8);
static_assert(offsetof(clap_host_preset_load, loaded) == 8);
static_assert(sizeof(clap_host_preset_load) == 16);
