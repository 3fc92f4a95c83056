// The program's side of carrying tags: whether an input may hold any (its chunks, for
// WAV and AIFF), and the tag library module, loaded the first time a file needs it.
#include "Tags.h"

#include "ReadableFile.h"
#include "WavCodec.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#if FILTERHOST_HAVE_TAGLIB
#include "PluginLibrary.h"
#include "TagModule.h"

#include <dlfcn.h>
#include <mutex>
#endif

namespace filterhost {

namespace {

uint32_t Word(const unsigned char* b, bool bigEndian) {
    return bigEndian ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
                     : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}

bool SameName(const unsigned char* id, const char* name) {
    for (int i = 0; i < 4; ++i) {
        const unsigned char a = id[i] >= 'a' && id[i] <= 'z' ? id[i] - 32 : id[i];
        if (a != static_cast<unsigned char>(name[i])) return false;
    }
    return true;
}

bool PrintableName(const unsigned char* id) {
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7e) return false;
    return true;
}

// The 8-byte chunk header at `at`, if one with a printable name is there.
bool HeaderAt(std::FILE* f, int64_t at, unsigned char* header) {
    return SeekFile(f, at, SEEK_SET) && std::fread(header, 1, 8, f) == 8 &&
           PrintableName(header);
}

// Walks the chunks of a RIFF (WAV) or FORM (AIFF) file of `size` bytes: true as soon as
// one may hold tags, or when the walk cannot go on cleanly.
bool ChunksMayHoldTags(std::FILE* f, int64_t size, TagKind kind) {
    unsigned char header[12];
    if (std::fread(header, 1, 12, f) != 12) return true;
    bool bigEndian;
    if (kind == TagKind::Wav && (!std::memcmp(header, "RIFF", 4) || !std::memcmp(header, "RIFX", 4)) &&
        !std::memcmp(header + 8, "WAVE", 4))
        bigEndian = header[3] == 'X';
    else if (kind == TagKind::Aiff && !std::memcmp(header, "FORM", 4) &&
             (!std::memcmp(header + 8, "AIFF", 4) || !std::memcmp(header + 8, "AIFC", 4)))
        bigEndian = true;
    else
        return true;
    int64_t at = 12;
    while (size - at >= 8) {
        if (!HeaderAt(f, at, header)) return true;
        if (SameName(header, "ID3 ") || (kind == TagKind::Wav && SameName(header, "LIST")))
            return true;
        const uint32_t length = Word(header + 4, bigEndian);
        int64_t next = at + 8 + length + (length & 1);
        // A writer that leaves out the pad byte after an odd length.
        if ((length & 1) && next < size) {
            unsigned char following[8];
            if (!HeaderAt(f, next, following)) next -= 1;
        }
        at = next;
    }
    return false;
}

} // namespace

bool MayHoldTags(const std::string& path, TagKind kind) {
    if (kind != TagKind::Wav && kind != TagKind::Aiff) return true;
    filterfiles::Opened opened;
    std::FILE* f = filterfiles::OpenFileForReading(path.c_str(), filterfiles::Accept::RegularFiles,
                                                   &opened);
    if (!f) return true; // the tag library says what is wrong with it
    const bool may = opened.size < 0 || ChunksMayHoldTags(f, opened.size, kind);
    std::fclose(f);
    return may;
}

#if FILTERHOST_HAVE_TAGLIB

namespace {

// The module's entry point, loaded once and kept for the process's life; null with the
// reason in `*why`. It is looked for beside the default plug-in (the install tree's
// library folder, and in the build tree the host library's), then through the program's
// RUNPATH: a name alone is searched with the RUNPATH of the code that calls dlopen, which
// under a sanitizer is its run-time's interceptor, not this program.
TagModuleEntry LoadTagModule(std::string* why) {
    static std::once_flag once;
    static TagModuleEntry entry = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        const std::string plugin = DefaultPluginPath();
        const size_t slash = plugin.find_last_of('/');
        const std::string beside =
            (slash == std::string::npos ? std::string(".") : plugin.substr(0, slash)) + "/" +
            kTagModuleFile;
        void* module = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) module = dlopen(kTagModuleFile, RTLD_NOW | RTLD_LOCAL);
        void* symbol = module ? dlsym(module, kTagModuleEntry) : nullptr;
        if (!symbol) {
            const char* error = dlerror();
            failure = std::string("cannot load the tag library module: ") +
                      (error ? error : kTagModuleFile);
            return;
        }
        static_assert(sizeof(entry) == sizeof(symbol), "function pointer size");
        std::memcpy(&entry, &symbol, sizeof(entry));
    });
    if (!entry) *why = failure;
    return entry;
}

} // namespace

bool HaveTagLibrary() {
    return true;
}

bool CopyTags(const std::string& from, TagKind fromKind, const std::string& to, TagKind toKind,
              int* copied, std::string* error) {
    *copied = 0;
    if (fromKind == TagKind::None || toKind == TagKind::None || !MayHoldTags(from, fromKind))
        return true;
    const TagModuleEntry copy = LoadTagModule(error);
    if (!copy) return false;
    if (copy(from.c_str(), static_cast<int>(fromKind), to.c_str(), static_cast<int>(toKind),
             copied))
        return true;
    *error = "cannot write the tags of " + from + " into the output";
    return false;
}

#else

bool HaveTagLibrary() {
    return false;
}

bool CopyTags(const std::string&, TagKind, const std::string&, TagKind, int* copied, std::string*) {
    *copied = 0;
    return true;
}

#endif

} // namespace filterhost
