#include "plugin/preset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "plugin/plugin.h"
#include "plugin/preset_files.h"

namespace {

// The code point of the UTF-8 sequence at text[i] and its length, or -1
// (with length 1) for a byte that starts no valid sequence: a stray
// continuation byte, an overlong form, a surrogate or a value past U+10FFFF.
long decodeUtf8(std::string_view text, size_t i, size_t* length) {
    *length = 1;
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80) return b;
    size_t n;
    long cp, min;
    if ((b & 0xE0) == 0xC0) {
        n = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return -1;
    }
    if (i + n > text.size()) return -1;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return -1;
        cp = cp << 6 | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    *length = n;
    return cp;
}

// A name or description as hosts are given it: valid UTF-8 (a byte that is
// not becomes U+FFFD), each control character (tab, C0, DEL, C1, line and
// paragraph separators) a space, without blanks at either end, and at most
// maxBytes long (a longer one ends in an ellipsis at a character boundary).
std::string cleanText(std::string_view text, size_t maxBytes) {
    static constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";
    static constexpr char ELLIPSIS[] = "\xE2\x80\xA6";
    std::string out;
    size_t fits = 0;  // length of out that leaves room for the ellipsis
    for (size_t i = 0, n = 0; i < text.size(); i += n) {
        const long cp = decodeUtf8(text, i, &n);
        const bool control = (cp >= 0 && cp < 0x20) || (cp >= 0x7F && cp < 0xA0) ||
                             cp == 0x2028 || cp == 0x2029;
        const std::string_view piece = cp < 0 ? std::string_view(REPLACEMENT)
                                       : control ? std::string_view(" ")
                                                 : text.substr(i, n);
        if (out.empty() && piece == " ") continue;
        if (out.size() + piece.size() > maxBytes) {
            out.resize(fits);
            while (!out.empty() && out.back() == ' ') out.pop_back();
            return out += ELLIPSIS;
        }
        out += piece;
        if (out.size() + sizeof ELLIPSIS - 1 <= maxBytes) fits = out.size();
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The value of a "word=text" line the state reader skips, or false.
bool textLine(std::string_view text, std::string_view word, std::string* value) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > word.size() && line.substr(0, word.size()) == word &&
            line[word.size()] == '=') {
            *value = std::string(line.substr(word.size() + 1));
            return true;
        }
        start = end + 1;
    }
    return false;
}

const std::vector<Preset>& factory() {
    static const std::vector<Preset> presets = [] {
        std::vector<Preset> v;
        for (int i = 0; i < z60preset::Z60_FACTORY_PRESETS_COUNT; ++i) {
            const z60preset::EmbeddedFile& f = z60preset::Z60_FACTORY_PRESETS[i];
            Preset p;
            std::string err;
            readPreset(std::string_view(reinterpret_cast<const char*>(f.data), f.size), &p, &err);
            p.key = f.name;
            if (p.name.empty()) p.name = f.name;
            v.push_back(std::move(p));
        }
        return v;
    }();
    return presets;
}

}  // namespace

int factoryPresetCount() { return static_cast<int>(factory().size()); }

const Preset& factoryPreset(int index) { return factory()[static_cast<size_t>(index)]; }

int findFactoryPreset(std::string_view key) {
    for (int i = 0; i < factoryPresetCount(); ++i)
        if (factoryPreset(i).key == key) return i;
    return -1;
}

bool readPreset(std::string_view text, Preset* out, std::string* err) {
    if (text.size() > MAX_STATE_TEXT) {
        *err = "too large to be a preset";
        return false;
    }
    if (text.find('\0') != std::string_view::npos) {
        *err = "not a preset (binary data)";
        return false;
    }
    text = withoutByteOrderMark(text);
    out->values = readStateText(text);
    if (out->values.paramLines == 0) {
        *err = "not a preset (no parameter lines)";
        return false;
    }
    std::string line;
    out->name = textLine(text, "name", &line) ? cleanText(line, MAX_PRESET_NAME) : std::string();
    out->description = textLine(text, "description", &line)
                           ? cleanText(line, MAX_PRESET_DESCRIPTION)
                           : std::string();
    return true;
}

std::string userPresetDir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return {};
        base = std::string(home) + "/.local/share";
    }
    return base + "/brevane-z60/presets";
}

// Opens a preset file for reading: only a regular file (a link is followed),
// so that a FIFO, a device or a folder is refused at once instead of blocking
// or being read. The file is looked at before it is opened and again once it
// is open, in case the name was replaced in between. -1 with *err and
// *osError set when refused.
int openPresetFile(const std::string& path, std::string* err, int* osError) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *osError = errno;
        *err = "cannot read '" + path + "': " + std::strerror(*osError);
        return -1;
    }
    int fd = -1;
    if (S_ISREG(st.st_mode)) {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            *osError = errno;
            *err = "cannot read '" + path + "': " + std::strerror(*osError);
            return -1;
        }
        if (fstat(fd, &st) != 0) st.st_mode = 0;
        if (S_ISREG(st.st_mode)) return fd;
        close(fd);
    }
    *osError = S_ISDIR(st.st_mode) ? EISDIR : 0;
    *err = "'" + path + "' is " + (S_ISDIR(st.st_mode) ? "a folder" : "not a regular file") +
           ", not a preset";
    return -1;
}

bool readPresetFile(const std::string& path, Preset* out, std::string* err, int* osError) {
    *osError = 0;
    const int fd = openPresetFile(path, err, osError);
    if (fd < 0) return false;
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            *osError = errno;
            close(fd);
            *err = "cannot read '" + path + "': " + std::strerror(*osError);
            return false;
        }
        if (n == 0) break;
        try {
            text.append(buf, static_cast<size_t>(n));
        } catch (...) {
            close(fd);
            throw;
        }
        if (text.size() > MAX_STATE_TEXT) break;  // readPreset refuses it
    }
    close(fd);
    if (!readPreset(text, out, err)) {
        *err = "'" + path + "' is " + *err;
        return false;
    }
    if (out->name.empty()) {
        const size_t slash = path.rfind('/');
        std::string stem = slash == std::string::npos ? path : path.substr(slash + 1);
        const size_t dot = stem.rfind('.');
        if (dot != std::string::npos && dot > 0) stem.resize(dot);
        out->name = cleanText(stem, MAX_PRESET_NAME);
    }
    return true;
}

void loadPreset(Plugin* p, const Preset& preset, int factoryIndex) {
    std::string name = preset.name;  // the one step that may run out of memory, before any change
    applyState(p, preset.values, true);
    p->presetName.swap(name);
    p->presetIndex = factoryIndex;
    for (int i = 0; i < N_PARAMS; ++i) p->presetValues[i] = preset.values.param[i];
    p->presetKnown = true;
}

void notePresetOfState(Plugin* p) {
    p->presetKnown = false;
    p->presetIndex = -1;
    p->presetName.clear();
    for (int i = 0; i < factoryPresetCount(); ++i) {
        const Preset& f = factoryPreset(i);
        bool same = true;
        for (int id = 0; id < N_PARAMS && same; ++id) same = f.values.param[id] == p->param[id].load();
        if (same) {
            try {
                p->presetName = f.name;
            } catch (const std::bad_alloc&) {
                return;  // out of memory: the state stays loaded, without a preset name
            }
            p->presetIndex = i;
            for (int id = 0; id < N_PARAMS; ++id) p->presetValues[id] = f.values.param[id];
            p->presetKnown = true;
            return;
        }
    }
}

bool presetModified(const Plugin* p) {
    if (!p->presetKnown) return false;
    for (int id = 0; id < N_PARAMS; ++id)
        if (p->param[id].load() != p->presetValues[id]) return true;
    return false;
}

void stepPreset(Plugin* p, int step) {
    const int n = factoryPresetCount();
    if (n == 0) return;
    int i;
    if (p->presetIndex < 0)
        i = step >= 0 ? 0 : n - 1;
    else
        i = ((p->presetIndex + step) % n + n) % n;
    loadPreset(p, factoryPreset(i), i);
    if (p->shell.presetLoaded) p->shell.presetLoaded(p->shell.ctx, factoryPreset(i).key.c_str());
}
