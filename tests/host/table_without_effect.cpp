// A program that reads the parameter table's descriptions without linking the
// effect: built at -O0, where nothing folds a run-time index away, it links only
// if the descriptions carry no reference to the effect's read and write functions.
//   table_without_effect INDEX   prints "INDEX NAME" and the row's type and size
#include "ParameterTable.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const int index = argc > 1 ? std::atoi(argv[1]) : -1;
    if (index < 0 || index >= PARAM_COUNT) {
        std::fprintf(stderr, "usage: %s INDEX (0 to %d)\n", argv[0], PARAM_COUNT - 1);
        return 2;
    }
    const parameters::Description& d = parameters::kDescriptions[size_t(index)];
    std::printf("%d %s, type %d, size %d\n", int(d.index), d.name, int(d.valueType),
                int(d.valueSize));
    return d.index == index ? 0 : 1;
}
