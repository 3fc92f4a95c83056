// filterhost params: the eight parameters after the given settings.
#include "Commands.h"
#include "Outputs.h"
#include "Session.h"

#include "ParameterText.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace filterhost::cli {

// The state file is opened before the plug-in is loaded, so a bad path fails early, and is written
// before the table is printed. lib is declared before host, so the instance is destroyed before
// the library it came from.
int RunParams(const Options& o) {
    std::unique_ptr<OutputFile> stateOut;
    if (!o.stateOut.empty()) stateOut = PrepareOutput(o.stateOut);
    auto lib = OpenPlugin(o);
    auto host = NewInstance(*lib, o.rate, o.block, &o);
    if (stateOut) Commit(*stateOut, Bytes(SavedState(*host)));
    std::printf("%s: %zu parameters at %d Hz, block %d\n", host->effectName().c_str(),
                host->parameters().size(), o.rate, o.block);
    std::printf("  %-2s %-19s %-7s %-32s %-8s %s\n", "#", "name", "type", "value", "enabled",
                "domain");
    // Pointers into the host's own list, sorted without copying it; they hold only while host
    // lives.
    std::vector<const ParameterInfo*> byIndex;
    for (const auto& p : host->parameters())
        byIndex.push_back(&p);
    std::sort(byIndex.begin(), byIndex.end(),
              [](const ParameterInfo* a, const ParameterInfo* b) { return a->index < b->index; });
    for (const ParameterInfo* p : byIndex) {
        std::vector<uint8_t> bytes;
        // A parameter that cannot be read still gets its row, with a remark in place of the value.
        std::string value =
            ReadParameter(*host, *p, &bytes) ? FormatValue(*p, bytes) : "(not used by this type)";
        std::printf("  %-2d %-19s %-7s %-32s %-8s %s\n", p->index, p->name.c_str(),
                    ValueTypeName(p->valueType), value.c_str(), p->enabled ? "yes" : "no",
                    DescribeDomain(*p, o.rate).c_str());
    }
    return 0;
}

} // namespace filterhost::cli
