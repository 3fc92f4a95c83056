// Pin names and pin information.
#include <cstring>

#include "PlugIn.h"

// The longer name takes 10 bytes with its NUL, so the buffer must hold that many. Another
// direction writes nothing, yet the result is still 1.
uint8_t PlugIn::GetPinName(int32_t, int32_t direction, char* name) {
    if (name == nullptr) return 1;
    if (direction == 0) std::memcpy(name, "FilterIn", sizeof "FilterIn");
    if (direction == 1) std::memcpy(name, "FilterOut", sizeof "FilterOut");
    return 1;
}

int32_t PlugIn::GetPinInfo(int32_t pin, int32_t direction, StreamFormat* record) {
    // The pin counts come from the object's own slots 6 and 7.
    int64_t pinCount;
    if (direction == 0)
        pinCount = slots->getInputPinCount(this);
    else if (direction == 1)
        pinCount = slots->getOutputPinCount(this);
    else
        return -1;
    // With a count of 2, pin 2 is refused; with a count of 0, so is pin 0.
    if (pin > pinCount - 1) return -1;

    const int32_t blockLength = Host(HOST_GET_STREAM_VALUE, 0, 1);
    // Only these four fields are set, and a null record still gets the direction as its answer.
    if (record != nullptr) {
        record->count = blockLength;
        record->secondCount = blockLength;
        record->flags = FORMAT_PLAY_BUFFER;
        record->infoByte = 1;
    }
    return direction;
}
