// Custom filter files of any length and content, chosen through the editor's
// open-file dialog (the headless layer answers it), built while the host runs,
// filtered in both domains; then the file is cut short behind the effect's back
// and built again.
//
// Input: byte 0 the block length / 4 (modulo 129: at most 512), byte 1 how much
// of the file survives the cut (in 1/255ths), the rest is the file (its first
// kFuzzMaxTaps taps and up to seven more bytes).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "Headless.h"

namespace {
std::string scratchFile;

void WriteFile(const uint8_t* data, size_t n) {
    FILE* f = std::fopen(scratchFile.c_str(), "wb");
    if (!f) std::abort();
    if (n) std::fwrite(data, 1, n, f);
    std::fclose(f);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratchFile = scratch::MakeFolder("fuzz_flt") + "/taps.flt";
    ui::headless::SetOpenFileResponder(
        [](const OPENFILENAMEA&) -> std::optional<std::string> { return scratchFile; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader r(data, size);
    const int32_t block = r.U8() % 129 * 4;
    const uint8_t keep = r.U8();
    size_t n = 0;
    const uint8_t* file = r.Rest(&n);
    // At most kFuzzMaxTaps taps and a ragged tail (FuzzSupport.h).
    const size_t most = size_t(kFuzzMaxTaps) * sizeof(double) + sizeof(double) - 1;
    if (n > most) n = most;
    WriteFile(file, n);

    support::ScriptedHost host{support::FuzzOptions()};
    host.SetBlock(block);
    host.running = 1;
    FuzzEffect e = MakeFuzzEffect();
    if (!e) return 0;
    e->firLength = FoldAbove(e->firLength, kFuzzMaxTaps);
    e->slots->buildFilter(e.get());
    // "Load" in the editor: the dialog answers with the file, the effect takes its
    // length as the FIR length and rebuilds (the host reports processing).
    if (!ui::headless::user::Click(e->editor.GetDlgItem(ui::IDC_LOAD))) std::abort();
    CheckInvariants(e.get());
    if (n >= sizeof(double) && e->firLength != int32_t(n / sizeof(double))) std::abort();
    if (e->filterType != FILTER_CUSTOM) std::abort();

    for (int mode = 0; mode < 2; ++mode) {
        e->filteringMode = mode;
        RunHostBlock(e.get(), host.inputFormat, block, host.outputFormat, block, &r);
        RunHostBlock(e.get(), host.inputFormat, block, host.outputFormat, block, nullptr);
    }

    // The file shrinks (or vanishes) after it was chosen: the next build reads what is there.
    const size_t cut = n * keep / 255;
    if (keep == 0)
        std::remove(scratchFile.c_str());
    else
        WriteFile(file, cut);
    e->slots->buildFilter(e.get());
    CheckInvariants(e.get());
    for (int mode = 0; mode < 2; ++mode) {
        e->filteringMode = mode;
        RunHostBlock(e.get(), host.inputFormat, block, host.outputFormat, block, nullptr);
    }
    e->slots->releaseFilter(e.get());
    return 0;
}
