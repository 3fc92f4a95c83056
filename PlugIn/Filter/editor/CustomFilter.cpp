// The custom filter file: choosing it in the editor, its size as the FIR length.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "DialogPlug.h"
#include "PlugIn.h"
#include "ReadableFile.h"

using namespace ui;

namespace {

// One description and pattern pair, the empty string that ends the list and one
// spare NUL: 29 bytes with the literal's own terminator.
constexpr char kFilterList[29] = "Filter Files (*.flt)\0*.flt\0\0";
static_assert(sizeof kFilterList == 29, "filter list bytes");

constexpr size_t kMaxDrive = 2;
constexpr size_t kMaxDirectory = size_t(kMaxInitialDirectory);

// The initial directory of the dialog: drive and directory of path, joined, when
// the path has a drive part; otherwise empty.
void InitialDirectoryOf(const char* path, char (&out)[kInitialDirectorySize]) {
    out[0] = '\0';
    char drive[kMaxDrive + 1] = {};
    const char* rest = path;
    if (path[0] != '\0' && path[1] == ':') {
        drive[0] = path[0];
        drive[1] = ':';
        rest = path + 2;
    }
    if (drive[0] == '\0') return;
    const char* lastSeparator = nullptr;
    for (const char* p = rest; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/') lastSeparator = p;
    char directory[kMaxDirectory + 1] = {};
    if (lastSeparator != nullptr) {
        size_t n = static_cast<size_t>(lastSeparator - rest) + 1;
        if (n > kMaxDirectory) n = kMaxDirectory;
        std::memcpy(directory, rest, n);
    }
    std::snprintf(out, sizeof out, "%s%s", drive, directory);
}

} // namespace

std::FILE* OpenFilterFile(const char* path, int64_t* bytes, bool* tooLong) {
    if (tooLong != nullptr) *tooLong = false;
    filterfiles::Opened opened;
    std::FILE* f = filterfiles::OpenFileForReading(path, filterfiles::Accept::RegularFiles, &opened);
    if (f == nullptr) return nullptr;
    if (opened.size / int64_t(sizeof(double)) > kMaxCustomTaps) {
        if (tooLong != nullptr) *tooLong = true;
        std::fclose(f);
        return nullptr;
    }
    if (bytes != nullptr) *bytes = opened.size;
    return f;
}

void DialogPlug::SelectCustomFilter() {
    for (int id : {IDC_LOWPASS, IDC_BANDPASS, IDC_HIGHPASS})
        CheckDlgButton(id, BST_UNCHECKED);
    CheckDlgButton(IDC_CUSTOM_FILTER, BST_CHECKED);
    firLengthEdit.EnableWindow(false);
    EnableParameter(firLengthEnabled, PARAM_FIRLEN, 0);
    EnableParameter(lowFreqEnabled, PARAM_LOW_FREQ, 0);
    EnableParameter(highFreqEnabled, PARAM_HIGH_FREQ, 0);
    if (effect == nullptr) return;
    effect->filterType = FILTER_CUSTOM;
    Host(HOST_PARAMETER_CHANGED, PARAM_FILTER_TYPE, 0);
    LoadCustomFilter();
}

// The open-file dialog, modal to the editor's parent, and the chosen file as the
// custom path and (its size in whole doubles) the FIR length.
void DialogPlug::LoadCustomFilter() {
    char stored[kCustomPathSize + 1];
    std::memcpy(stored, effect->customPath, kCustomPathSize);
    stored[kCustomPathSize] = '\0';
    char initialDirectory[kInitialDirectorySize];
    InitialDirectoryOf(stored, initialDirectory);

    char file[kOpenFileBufferSize] = {};
    OPENFILENAMEA request;
    std::memset(&request, 0, sizeof request);
    request.lStructSize = sizeof request;
    request.hwndOwner = hwnd_;
    request.hInstance = nullptr;
    request.lpstrFilter = kFilterList;
    request.lpstrFile = file;
    request.nMaxFile = kOpenFileMaxName;
    request.lpstrFileTitle = nullptr;
    request.nMaxFileTitle = kOpenFileTitleSize;
    request.lpstrInitialDir = initialDirectory[0] != '\0' ? initialDirectory : nullptr;
    request.lpstrTitle = "Load Filter";
    request.Flags = OFN_NOCHANGEDIR;

    const Hwnd parent = GetParent(hwnd_);
    EnableWindow(parent, false);
    Host(HOST_MODAL_STATE, 0, 0);

    if (ui::GetOpenFileName(&request)) {
        file[kOpenFileBufferSize - 1] = '\0';
        // A path that would not keep its NUL in customPath is refused like a cancel.
        const size_t length = std::strlen(file);
        // So is a file with more taps than a filter may have: the path, the length
        // and the built filter stay as they were.
        int64_t bytes = 0;
        bool tooLong = false;
        std::FILE* f = length > 0 ? OpenFilterFile(file, &bytes, &tooLong) : nullptr;
        if (length <= size_t(kMaxStoredPathLength) && !tooLong) {
            std::memset(effect->customPath, 0, kCustomPathSize);
            std::memcpy(effect->customPath, file, length);
            if (f != nullptr) {
                const int64_t count = bytes / int64_t(sizeof(double));
                // A file without one whole tap keeps the previous length (never 0).
                if (count >= 1) effect->firLength = int32_t(count);
                char text[16];
                FormatLength(text, effect->firLength);
                firLengthEdit.SetText(text);
                std::fclose(f);
                f = nullptr;
                Host(HOST_PARAMETER_CHANGED, PARAM_CUSTOM_PATH, 0);
            }
            effect->RebuildIfRunning();
        }
        if (f != nullptr) std::fclose(f);
    }

    Host(HOST_MODAL_STATE, 1, 0);
    EnableWindow(parent, true);
}
