// The effect's editor driven from the host side: the host and the loaded plug-in
// share the headless window system, so the handle of slot 13 is a live window that
// the host's user actions reach; custom filter loading through the Load button, and
// the drawing of the editor from its windows.
#include "EditorDriver.h"
#include "EffectHost.h"
#include "TestPlugin.h"
#include "Headless.h"
#include "ParameterText.h"
#include "Response.h"

#include "DialogTemplate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace filterhost;
namespace fs = std::filesystem;
namespace user = ui::headless::user;

namespace {

struct EditorFromHost : ::testing::Test {
    EffectHost host{Plugin()};
    ui::Hwnd dialog = nullptr;
    fs::path dir;

    void SetUp() override {
        ASSERT_TRUE(host.create());
        host.registerParameters();
        dialog = EditorWindow(host);
        dir = fs::temp_directory_path() /
              ("editor-driver-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    ui::Hwnd item(int id) const { return ui::GetDlgItem(dialog, id); }
    int32_t int32Parameter(int32_t index) {
        std::vector<uint8_t> buffer(512, 0);
        host.getParameter(index, buffer.data());
        int32_t v;
        std::memcpy(&v, buffer.data(), sizeof(v));
        return v;
    }
    double doubleParameter(int32_t index) {
        std::vector<uint8_t> buffer(512, 0);
        host.getParameter(index, buffer.data());
        double v;
        std::memcpy(&v, buffer.data(), sizeof(v));
        return v;
    }
    // A .flt file of the given taps followed by `extra` stray bytes.
    std::string writeTaps(const std::string& name, const std::vector<double>& taps, int extra) {
        std::string path = (dir / name).string();
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(taps.data()),
                static_cast<std::streamsize>(taps.size() * sizeof(double)));
        for (int i = 0; i < extra; ++i)
            f.put('x');
        return path;
    }
};

// The part of the picture drawn for one control.
std::string ControlGroup(const std::string& svg, int id) {
    const std::string open = "<g id=\"control-" + std::to_string(id) + "\">";
    size_t at = svg.find(open);
    if (at == std::string::npos) return "";
    return svg.substr(at, svg.find("</g>", at) - at);
}

} // namespace

// Typing into the low-pass edit and moving the focus commits the value, as it does
// for a user; the hidden editor takes no input, as on Windows.
TEST_F(EditorFromHost, TypedCutoffReachesTheParameterWhenTheFocusMoves) {
    ASSERT_TRUE(ui::IsWindow(dialog)) << "the plug-in's editor is not a window of the host's layer";
    EXPECT_FALSE(user::TypeText(item(ui::IDC_LOWPASS_FREQ), "250"));

    ui::ShowWindow(dialog, SW_SHOW);
    ASSERT_TRUE(user::TypeText(item(ui::IDC_LOWPASS_FREQ), "250"));
    EXPECT_EQ(doubleParameter(PARAM_LOW_FREQ), 100.0); // not committed while it has the focus
    host.clearRequests();
    ASSERT_TRUE(user::MoveFocus(item(ui::IDC_FIR_LENGTH)));
    EXPECT_EQ(doubleParameter(PARAM_LOW_FREQ), 250.0);
    bool announced = false;
    for (const auto& r : host.requests())
        announced = announced || (r.code == HOST_PARAMETER_CHANGED && r.a == PARAM_LOW_FREQ);
    EXPECT_TRUE(announced);

    ASSERT_TRUE(user::Click(item(ui::IDC_BANDPASS)));
    EXPECT_EQ(int32Parameter(PARAM_FILTER_TYPE), 1);
    ASSERT_TRUE(user::Click(item(ui::IDC_BYPASS)));
    EXPECT_EQ(int32Parameter(PARAM_BYPASS), 1);
    ui::ShowWindow(dialog, SW_HIDE);
}

// 8003 bytes: 1000 taps, the stray bytes ignored; the built filter has the file's taps,
// the host saw the modal state around the dialog, and the editor is hidden again.
TEST_F(EditorFromHost, LoadButtonTakesTheFilesTaps) {
    std::vector<double> taps(1000);
    for (size_t i = 0; i < taps.size(); ++i)
        taps[i] = std::sin(0.01 * double(i * i)) / double(i + 1);
    const std::string path = writeTaps("taps.flt", taps, 3);
    host.clearRequests();
    std::string error;
    ASSERT_TRUE(LoadCustomFilterThroughEditor(host, path, &error)) << error;
    EXPECT_FALSE(ui::IsWindowVisible(dialog));
    EXPECT_EQ(int32Parameter(PARAM_FILTER_TYPE), 3);
    EXPECT_EQ(int32Parameter(PARAM_FIRLEN), 1000);
    std::vector<int32_t> modal;
    for (const auto& r : host.requests())
        if (r.code == HOST_MODAL_STATE) modal.push_back(static_cast<int32_t>(r.a));
    EXPECT_EQ(modal, (std::vector<int32_t>{0, 1}));

    host.buildFilter();
    std::vector<double> h = MeasureImpulseResponse(host, 1000);
    host.releaseFilter();
    ASSERT_EQ(h.size(), taps.size());
    for (size_t i = 0; i < taps.size(); ++i)
        ASSERT_NEAR(h[i], taps[i], 1e-12) << i;
}

// A file the effect could not use is refused before the editor is touched.
TEST_F(EditorFromHost, UnusableFilesAreRefusedWithoutClicking) {
    const std::string shortFile = writeTaps("short.flt", {}, 7);
    struct Case {
        std::string path;
        const char* mentions;
    };
    const Case cases[] = {
        {(dir / "missing.flt").string(), "missing.flt"},
        {shortFile, "no taps"},
        {dir.string(), "not a file"},
    };
    for (const Case& c : cases) {
        host.clearRequests();
        std::string error;
        EXPECT_FALSE(LoadCustomFilterThroughEditor(host, c.path, &error)) << c.path;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(int32Parameter(PARAM_FILTER_TYPE), 0) << c.path;
        EXPECT_TRUE(host.requests().empty()) << c.path;
    }
}

// The picture reads the windows: texts, checks, greyed and hidden controls.
TEST_F(EditorFromHost, PictureShowsTheWindowsAsTheyStand) {
    std::string error, note;
    ASSERT_TRUE(ApplyAssignment(host, "Low Freq [Hz]=250", &error, &note)) << error;
    ASSERT_TRUE(ApplyAssignment(host, "Bypass=ON", &error, &note)) << error;
    std::string svg = EditorSvg(dialog);
    EXPECT_FALSE(ui::IsWindowVisible(dialog)); // hidden again, as it was
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_NE(svg.find(">Finestra di dialogo</text>"), std::string::npos);
    EXPECT_NE(ControlGroup(svg, ui::IDC_LOWPASS_FREQ).find(">250.0</text>"), std::string::npos);
    EXPECT_NE(ControlGroup(svg, ui::IDC_PIN_KIND).find(">Play Buffer</text>"), std::string::npos);
    EXPECT_NE(ControlGroup(svg, ui::IDC_DATA_TYPE).find("#808080\" stroke=\"none\">Integer 32bit"),
              std::string::npos); // disabled with a Play Buffer pin
    for (int checked : {ui::IDC_LOWPASS, ui::IDC_TIME_FILTERING, ui::IDC_BYPASS})
        EXPECT_NE(ControlGroup(svg, checked).find("class=\"check\""), std::string::npos) << checked;
    for (int unchecked : {ui::IDC_BANDPASS, ui::IDC_CUSTOM_FILTER, ui::IDC_FREQUENCY_FILTERING})
        EXPECT_EQ(ControlGroup(svg, unchecked).find("class=\"check\""), std::string::npos)
            << unchecked;
    EXPECT_NE(ControlGroup(svg, ui::IDC_FIR_LENGTH).find("#000000\" stroke=\"none\">1024"),
              std::string::npos);
    // The hidden "Ok" buttons and the "trunc." label are not drawn.
    EXPECT_EQ(svg.find("control-" + std::to_string(ui::IDC_APPLY_LOWPASS)), std::string::npos);
    EXPECT_EQ(svg.find("trunc."), std::string::npos);

    ASSERT_TRUE(ApplyAssignment(host, "Filter Type=Custom Filter", &error, &note)) << error;
    ASSERT_TRUE(LoadCustomFilterThroughEditor(host, writeTaps("t.flt", {1, 0.5}, 0), &error))
        << error;
    svg = EditorSvg(dialog);
    EXPECT_NE(ControlGroup(svg, ui::IDC_CUSTOM_FILTER).find("class=\"check\""), std::string::npos);
    EXPECT_EQ(ControlGroup(svg, ui::IDC_LOWPASS).find("class=\"check\""), std::string::npos);
    EXPECT_NE(ControlGroup(svg, ui::IDC_FIR_LENGTH).find("#808080\" stroke=\"none\">2</text>"),
              std::string::npos);
}
