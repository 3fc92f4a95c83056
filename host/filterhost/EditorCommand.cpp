// filterhost editor: the effect's editor dialog drawn as the settings leave it.
#include "Commands.h"
#include "Messages.h"
#include "Outputs.h"
#include "Session.h"

#include "EditorDriver.h"

#include <cstdio>

namespace filterhost::cli {

int RunEditor(const Options& o) {
    auto svg = PrepareOutput(o.svg);
    auto lib = OpenPlugin(o);
    auto host = NewInstance(*lib, o.rate, kDefaultBlock, &o);
    Commit(*svg, EditorSvg(EditorWindow(*host)));
    if (!quiet)
        std::printf("editor of %s at %d Hz drawn to %s\n", host->effectName().c_str(), o.rate,
                o.svg.c_str());
    return 0;
}

} // namespace filterhost::cli
