// Loading the plug-in library and resolving its two exports.
#ifndef FILTERHOST_PLUGIN_LIBRARY_H
#define FILTERHOST_PLUGIN_LIBRARY_H

#include "ZelEffect.h"

#include <memory>
#include <string>

namespace filterhost {

// One loaded plug-in library. The library stays loaded for the object's life;
// every effect created from it must be destroyed before the object goes.
class PluginLibrary {
  public:
    // Loads the library at path and resolves LoadEffect and GetInfoEffect (on Windows
    // by name, else by ordinals 1 and 2). On failure returns null and sets *error.
    static std::unique_ptr<PluginLibrary> Open(const std::string& path, std::string* error);

    // An effect linked into the program: the two functions stand in for the exports.
    static std::unique_ptr<PluginLibrary> FromFunctions(LoadEffectFn load, GetInfoEffectFn info);

    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    LoadEffectFn loadEffect() const { return loadEffect_; }
    GetInfoEffectFn getInfoEffect() const { return getInfoEffect_; }
    const std::string& path() const { return path_; }

    // GetInfoEffect's answer: the 12-byte name, the number and the five info words.
    struct Info {
        std::string name;
        int32_t number = 0;
        int32_t info[5] = {0, 0, 0, 0, 0};
    };
    Info info() const;

  private:
    PluginLibrary() = default;
    void* handle_ = nullptr;
    LoadEffectFn loadEffect_ = nullptr;
    GetInfoEffectFn getInfoEffect_ = nullptr;
    std::string path_;
};

// Where filterhost looks for the plug-in when no path is given: beside the
// executable on Windows, <exe dir>/FILTERHOST_PLUGIN_FROM_BIN elsewhere (the install
// layout's: ../lib/libFilter.so in the developers' tree).
std::string DefaultPluginPath();

} // namespace filterhost

#endif
