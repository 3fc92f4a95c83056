// The plug-in library of the build, opened once per test program.
#ifndef FILTER_TESTS_HOST_TEST_PLUGIN_H
#define FILTER_TESTS_HOST_TEST_PLUGIN_H

#include "PluginLibrary.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

inline const filterhost::PluginLibrary& Plugin() {
    static std::unique_ptr<filterhost::PluginLibrary> lib = [] {
        std::string error;
        auto l = filterhost::PluginLibrary::Open(FILTER_PLUGIN_PATH, &error);
        if (!l) ADD_FAILURE() << error;
        return l;
    }();
    return *lib;
}

#endif // FILTER_TESTS_HOST_TEST_PLUGIN_H
