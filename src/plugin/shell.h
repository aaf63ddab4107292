// What the instance core asks of the plug-in format's shell that created it.
#pragma once

// What the core asks of its host, set by the shell that creates the
// instance. Every pointer may be null (the host lacks it); ctx is handed
// back to each call and is the shell's own record.
struct Shell {
    void* ctx = nullptr;
    // The core wants a main-thread turn (instMainTurn) soon. Any thread, the
    // audio thread among them: must neither block nor allocate. Asked once
    // until the turn runs.
    void (*mainTurnWanted)(void* ctx) = nullptr;
    // The core wants an amplifier built for another oversampling factor: the
    // shell calls instRunBuild on a thread that is not the audio thread.
    // Any thread, the audio thread among them: must neither block nor
    // allocate. Asked once until instRunBuild runs. Null: the main-thread
    // turn starts a build thread of the core's own.
    void (*buildWanted)(void* ctx) = nullptr;
    // The tail length changed. Audio thread.
    void (*tailChanged)(void* ctx) = nullptr;
    // Parameter values were changed by a state or preset load, not by the
    // host: the host should read them again. Main thread.
    void (*paramsChanged)(void* ctx) = nullptr;
    // Editor events were queued for the host (instTakeEditorEvents hands
    // them over). Main thread.
    void (*editorEventsQueued)(void* ctx) = nullptr;
    // The editor loaded the factory preset with this load key. Main thread.
    void (*presetLoaded)(void* ctx, const char* key) = nullptr;
};
