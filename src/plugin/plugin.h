// The instance record: one per plug-in instance, whichever format's shell
// created it (the shell's own record is reached through shell.ctx). Its
// fields come in four groups by who may touch them: set before processing
// starts, the audio thread's, shared (atomic), the main thread's; each
// group's first line says when.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "amp/amp.h"
#include "amp/core.h"
#include "gui/gui.h"
#include "plugin/editor.h"
#include "plugin/params.h"
#include "plugin/plot_job.h"
#include "plugin/shell.h"

struct _XDisplay;

// A freshly built amplifier with its reset image and a second copy for the
// right channel (so that the right channel's storage always matches the
// running factor); also a node of the retired list.
struct AmpPair {
    z60::Amp* amp = nullptr;
    z60::Amp* proto = nullptr;
    AmpPair* next = nullptr;
    z60::Amp* amp2 = nullptr;
};

// Frees the amplifiers of a pair, then the pair itself.
void deletePair(AmpPair* p);
// Frees every pair of a list linked through next.
void deleteChain(AmpPair* head);

// The plug-in's latency in samples: the oversampling filter's delay, which
// the 1x amplifiers match with a delay line.
inline constexpr int LATENCY = z60::OS_DELAY;

// Sample rates an instance can be activated at, in hertz.
inline constexpr double MIN_RATE = 1000;
inline constexpr double MAX_RATE = 1536000;
// Frames the work buffers hold; longer host blocks are processed in pieces.
inline constexpr uint32_t MAX_CHUNK = 8192;
// Frames the work buffers hold beyond the largest piece processed in one go.
inline constexpr uint32_t BUFFER_SLACK = 16;

struct Plugin {
    // What a queued editor event tells the host.
    enum class GuiEvKind : int32_t { Value, GestureBegin, GestureEnd };
    // One queued editor event.
    struct GuiEv {
        int32_t id = 0;
        double value = 0;
        GuiEvKind kind = GuiEvKind::Value;
    };

    // Set when the shell creates the instance (shell) and at activation
    // (sampleRate), on the main thread with processing stopped; read by every
    // thread after that.
    Shell shell;
    double sampleRate = 48000;

    // The audio thread's alone while the instance is active. The main thread
    // sets them up at activation and clears them at deactivation (and
    // joinWorker), when no processing runs.
    z60::Amp* amp = nullptr;    // the running amplifier (left, or both channels alike)
    z60::Amp* amp2 = nullptr;   // the right channel's while the channels differ
    z60::Amp* proto = nullptr;  // the running amplifier's reset image
    AmpPair* pending = nullptr;  // the incoming pair while the running one fades out
    // The output's fade under way: its length and progress in samples, its
    // direction (-1 out, +1 in, 0 none) and the samples of silence left
    // before a fade-in starts.
    int32_t fadeLen = 0;
    int32_t fadePos = 0;
    int32_t fadeDir = 0;
    int32_t fadeHold = 0;
    bool switchFade = false;     // a switch change waits for the fade-out to finish
    double applied[N_PARAMS] = {};  // the parameter values the amplifiers run at
    std::vector<float> bufL, bufR;
    std::vector<float> bufP;  // the incoming amplifier's output while it warms up
    double outGainTarget = 1.0;
    double outGain = -1.0;  // the gliding output gain; below 0 until it starts
    bool dualMono = true;    // both channels have been alike: amp alone runs
    bool rightStale = true;  // amp2 does not continue amp's state
    // The 1x amplifiers' latency lines, matching the oversampling's delay.
    float delayL[LATENCY] = {};
    int32_t delayLPos = 0;
    float delayR[LATENCY] = {};
    int32_t delayRPos = 0;
    // The incoming 1x amplifier's own latency line while it warms up, taken
    // over with it, so that its first sample is heard at the hand-over.
    float delayP[LATENCY] = {};
    int32_t delayPPos = 0;
    int32_t meterCount = 0;     // samples since the meters were last published
    int64_t silentSamples = 0;  // samples of silence in and out, toward idling
    int64_t lastProcess = 0;    // steady clock (ns) at the end of the last process call
    // The host's steady time the next block continues at; -1 when unknown.
    int64_t nextSteady = -1;

    // Shared between threads, each atomic (the editor-event ring handed over
    // through its atomic counters): the parameter values (written by
    // the host's parameter callbacks and the editor, read by the audio
    // thread once dirty says so), requests to the audio thread (resetReq,
    // inPeakReset, inPeakLoad), what it publishes (idle, osFactor, cpuLoad,
    // levels, inPeak, tailTold) and the build worker's hand-over.
    std::atomic<double> param[N_PARAMS];
    std::atomic<bool> dirty{true};
    std::atomic<bool> resetReq{true};
    std::atomic<bool> active{false};
    std::atomic<bool> idle{false};
    std::atomic<int32_t> osFactor{1};  // the running amplifier's oversampling factor
    std::atomic<double> cpuLoad{0};
    std::atomic<double> levels[6];  // stage meters, as fractions of each stage's range
    std::atomic<double> inPeak{0};  // the automatic input reference's running peak
    std::atomic<bool> inPeakReset{false};
    // A loaded input reference for the audio thread: the value, and the flag
    // it takes by exchange before its next pass.
    std::atomic<double> inPeakLoaded{0};
    std::atomic<bool> inPeakLoad{false};
    // The tail the host was last told of (samples), and whether a change of
    // it waits for the audio thread to tell the host.
    std::atomic<uint32_t> tailTold{0};
    std::atomic<bool> tailPending{false};
    // The build worker's pair, waiting for the audio thread; pairs the audio
    // thread is done with, freed on the main thread; whether a build runs or
    // should stop; whether a main-thread turn or a build has been asked for.
    std::atomic<AmpPair*> ready{nullptr};
    std::atomic<AmpPair*> retired{nullptr};
    std::atomic<bool> building{false};
    std::atomic<bool> buildAbort{false};
    std::atomic<bool> mainAsked{false};
    std::atomic<bool> buildAsked{false};
    // Editor events in order, on their way to the host: a ring the main
    // thread alone writes (queueGuiEvent) and instTakeEditorEvents alone
    // reads, on the thread the host processes or flushes on, without a lock
    // or an allocation. When it is full the main thread keeps the rest, in
    // order, in guiOverflow and moves them on in its next turn once the
    // reader has made room (the reader asks for that main-thread turn).
    static constexpr uint32_t GUI_QUEUE_SIZE = 1024;  // a power of two
    GuiEv guiRing[GUI_QUEUE_SIZE];
    std::atomic<uint32_t> guiWrite{0};  // events written (wraps)
    std::atomic<uint32_t> guiRead{0};   // events read (wraps)
    std::atomic<bool> guiOverflowed{false};

    // The main thread's alone: the build worker's thread (started and joined
    // with workerM held, which a blocking build holds throughout), the editor
    // (its callbacks serialised by guiM) with where its edits go and the drag
    // it has open, its curves and its preset display.
    std::thread worker;
    std::mutex workerM;
    std::recursive_mutex guiM;
    z60gui::Gui* gui = nullptr;
    _XDisplay* display = nullptr;
    EditorEdits edits;
    int32_t editorGesture = -1;
    std::vector<GuiEv> guiOverflow;  // from guiOverflowNext on
    size_t guiOverflowNext = 0;
    int32_t gestureParam = -1;  // the gesture open in the events queued for the host
    double editorW = 1400;
    double editorH = 0;
    std::string statusTail;
    int32_t statusCount = 0;
    std::string statusLine;
    PlotJob plot;              // computes the editor's curves
    double plotAskedRate = 0;  // the rate the editor last fetched curves at
    // The current preset: its name, its factory index (-1 for a user
    // preset) and the values it loaded.
    std::string presetName;
    int32_t presetIndex = -1;
    bool presetKnown = false;
    double presetValues[N_PARAMS] = {};

    Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Aborts and joins the build worker, deletes every pair in ready, pending
    // and retired, and clears the fade. Main thread, processing stopped.
    void joinWorker();

    // The amplifier setting the current parameter values stand for.
    z60::Setting target() const;
    // Brings an amplifier in line with the current parameter values: knobs
    // become a glide target, switches rebuild at once; with full, everything
    // takes effect at once. Runs on the thread that owns the amplifier.
    void applyTo(z60::Amp* a, bool full) const;
};

// Oversampling factor of a value of the oversampling parameter: 1, 2 or 4.
int osFactorOf(double v);

// The factor the oversampling parameter currently asks for.
inline int wantedFactor(const Plugin* p) { return osFactorOf(p->param[P_OVERSAMPLING].load()); }

// Starts the build worker for the wanted factor when the instance is active,
// the running amplifier has another factor and no build is under way. Main
// thread, with workerM held.
void startBuild(Plugin* p);

// Pushes a pair onto the retired list (any thread; lock-free).
void retire(Plugin* p, AmpPair* pair);

// Asks the shell for one main-thread turn; further calls before the turn runs do nothing.
void ask_main(Plugin* p);

// A build may be needed: without the shell's buildWanted, asks for the
// main-thread turn that starts it; with it, asks the shell once when the
// instance is active, no build runs and the running factor is not the
// wanted one. Any thread: allocates nothing, locks nothing.
void askBuild(Plugin* p);

// Asks the shell to hand the queued editor events to the host soon.
void requestFlush(const Plugin* p);

// Editor-side edits (main thread): a new value, queued for the host with a
// gesture around it unless the parameter's gesture is open; opening or
// closing a gesture; restarting the input reference's peak tracking.
void setParam(Plugin* p, int id, double value);
void gesture(Plugin* p, int id, bool begin);
void resetPeak(Plugin* p);
