// A program whose access violation comes after main has returned, in a static
// object's destructor (with "late"), or inside main (with "main"): under Wine it
// must end with the exception's code, never as a crash of Wine's own process,
// which wine-run.sh takes for Wine's fault and runs again.
#include <cstdio>
#include <cstring>

namespace {

struct FaultsWhenDestroyed {
    bool armed = false;
    ~FaultsWhenDestroyed() {
        if (armed) *static_cast<volatile int*>(nullptr) = 1;
    }
};

FaultsWhenDestroyed late;

} // namespace

int main(int argc, char** argv) {
    const char* where = argc > 1 ? argv[1] : "";
    std::printf("fault %s\n", where);
    std::fflush(stdout);
    if (!std::strcmp(where, "main")) *static_cast<volatile int*>(nullptr) = 1;
    late.armed = !std::strcmp(where, "late");
    return 0;
}
