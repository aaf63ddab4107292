/*
 * Looks up a prototype under the lock, builds a missing one with the lock released, then locks
 * again to store and copy it, so a long build does not hold up other callers. Two threads that
 * miss the same key may both build; the later result is dropped and both get copies of the first.
 */
#include "plugin/new_amp.h"

#include <map>
#include <memory>
#include <utility>

std::mutex g_protoM;

namespace {

using Key = std::pair<double, int32_t>;

std::map<Key, std::unique_ptr<z60::Amp>>& cache() {
    static std::map<Key, std::unique_ptr<z60::Amp>> protos;
    return protos;
}

std::atomic<uint64_t> builds{0};

// The neutral setting every prototype is built at.
z60::Setting neutral() {
    z60::Setting s;
    s.tankLinear = false;
    s.tankDrive = 5.0;
    return s;
}

}  // namespace

z60::Amp* newAmp(double r, int32_t f, const std::atomic<bool>* abort) {
    {
        std::lock_guard<std::mutex> lock(g_protoM);
        auto it = cache().find({r, f});
        if (it != cache().end() && it->second) return new z60::Amp(*it->second);
    }
    auto built = std::make_unique<z60::Amp>();
    built->init(r, f, z60::DEFAULT_PARTS, neutral(), abort);
    builds.fetch_add(1);
    // Must precede the insertion: a build cut short would otherwise become the prototype for later
    // copies.
    if (abort && abort->load()) return nullptr;

    std::lock_guard<std::mutex> lock(g_protoM);
    std::unique_ptr<z60::Amp>& slot = cache()[{r, f}];
    if (!slot) slot = std::move(built);  // the first to finish defines the prototype
    return new z60::Amp(*slot);
}

std::size_t newAmpCacheSize() {
    std::lock_guard<std::mutex> lock(g_protoM);
    return cache().size();
}

uint64_t newAmpBuilds() { return builds.load(); }
