/*
 * Loads a plug-in library and keeps it loaded while its two entry points are in use. The platform
 * differences sit in OpenLibrary, FindSymbol and CloseLibrary, and PluginLibrary::Open is written
 * in terms of these alone. An object made by FromFunctions has no handle, so its destructor
 * unloads nothing. DefaultPluginPath derives the default location from the path of the running
 * executable.
 */
#include "PluginLibrary.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace filterhost {

namespace {

#if defined(_WIN32)
void* OpenLibrary(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(module);
}
void* FindSymbol(void* handle, const char* name, int ordinal) {
    HMODULE module = reinterpret_cast<HMODULE>(handle);
    FARPROC p = GetProcAddress(module, name);
    // GetProcAddress also takes an ordinal in place of the name, which finds an export that has
    // only a number.
    if (!p) p = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    return reinterpret_cast<void*>(p);
}
void CloseLibrary(void* handle) {
    FreeLibrary(reinterpret_cast<HMODULE>(handle));
}
#else
void* OpenLibrary(const std::string& path, std::string* error) {
    // RTLD_NOW makes unresolved functions fail here and not in the middle of a later call;
    // RTLD_LOCAL keeps the library's symbols from serving libraries loaded after it.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        *error = std::string("cannot load ") + (why ? why : path.c_str());
    }
    return handle;
}
void* FindSymbol(void* handle, const char* name, int) {
    return dlsym(handle, name);
}
void CloseLibrary(void* handle) {
    dlclose(handle);
}
#endif

// Function pointers and object pointers share a representation on every platform
// this host runs on; memcpy avoids the conversion warning.
template <typename Fn> Fn AsFunction(void* symbol) {
    Fn fn = nullptr;
    static_assert(sizeof(fn) == sizeof(symbol), "function pointer size");
    std::memcpy(&fn, &symbol, sizeof(fn));
    return fn;
}

} // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::Open(const std::string& path, std::string* error) {
    std::string ignored;
    // Lets a caller pass null: the messages then go to a string that is dropped.
    if (!error) error = &ignored;
    void* handle = OpenLibrary(path, error);
    if (!handle) return nullptr;
    void* load = FindSymbol(handle, "LoadEffect", 1);
    void* info = FindSymbol(handle, "GetInfoEffect", 2);
    if (!load || !info) {
        *error = path + " does not export " + (load ? "GetInfoEffect" : "LoadEffect");
        // No object owns the handle yet, so this path has to close it. After the assignment to
        // handle_ below, the destructor does.
        CloseLibrary(handle);
        return nullptr;
    }
    std::unique_ptr<PluginLibrary> lib(new PluginLibrary());
    lib->handle_ = handle;
    lib->loadEffect_ = AsFunction<LoadEffectFn>(load);
    lib->getInfoEffect_ = AsFunction<GetInfoEffectFn>(info);
    lib->path_ = path;
    return lib;
}

std::unique_ptr<PluginLibrary> PluginLibrary::FromFunctions(LoadEffectFn load,
                                                            GetInfoEffectFn info) {
    if (!load || !info) return nullptr;
    std::unique_ptr<PluginLibrary> lib(new PluginLibrary());
    lib->loadEffect_ = load;
    lib->getInfoEffect_ = info;
    lib->path_ = "(linked in)";
    return lib;
}

PluginLibrary::~PluginLibrary() {
    if (handle_) CloseLibrary(handle_);
}

PluginLibrary::Info PluginLibrary::info() const {
    // Zeroed here and cut at the last byte after the call, so the name ends within the array.
    char name[64] = {};
    Info result;
    getInfoEffect_(name, &result.number, result.info);
    name[sizeof(name) - 1] = 0;
    result.name = name;
    return result;
}

std::string DefaultPluginPath() {
#if defined(_WIN32)
    char exe[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    // If the call fails, n is 0 and the string empty; no slash is found and the folder becomes
    // ".".
    std::string dir(exe, n);
    size_t slash = dir.find_last_of("\\/");
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    return dir + "\\Filter.dll";
#else
    char exe[PATH_MAX] = {};
    // readlink adds no terminator, so the string is built from the length it returns. On failure
    // the substitute path leads to the folder ".".
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    std::string dir =
        n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("./filterhost");
    size_t slash = dir.find_last_of('/');
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    return dir + "/" FILTERHOST_PLUGIN_FROM_BIN;
#endif
}

} // namespace filterhost
