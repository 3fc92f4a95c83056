// The binary boundary between a host and the Filter effect: exports, the object
// header with its 26-slot table, the host callback and its requests, and every
// record that crosses between the two.
//
// Layout. On 32-bit builds every record is the host's exact little-endian layout
// and each size and offset is pinned below with static_assert. On 64-bit builds
// the same declarations give the natural 64-bit layout: every field that holds a
// pointer is pointer-sized, the other fields keep their widths and order, and
// fields sit at their natural alignment (so a record may grow padding before a
// pointer and at its end). HostCallback's a and b are intptr_t so that a
// pointer fits; on 32-bit builds intptr_t is the host's 32-bit word.
//
//   record               32-bit   64-bit
//   ZelEffect header       48       56    (slots 0, callback 8, hostValueA 32, hostValueB 44)
//   StreamFormat           60       64    (data 0, flags 8, infoByte 12, count 16, secondCount 20)
//   ParameterDescriptor   300      304    (domain pointer at 296 on both)
//   RangeDomain            32       32
//   ChoiceDomain           16       24    (choices pointer at 16)
//   ChoiceEntry           288      296    (valueRef at 280, unused word at 288)
//   SwitchDomain          572      572
//
// The persisted state holds no pointer and is the same 306 bytes on every build
// (EffectSettings.h).
//
// Words. The host's interface gives names to few of its fields; a field whose
// meaning belongs to the host is named by its kind and where it sits:
//   wordN, byteN     the 32-bit word or the byte at offset N of its record; the
//                    comment beside it says what the effect stores there, if anything
//   flagN            a byte at offset N that the effect sets to 1
//   unusedN          bytes from offset N that the effect neither reads nor writes
//   reserved         the host's bytes at the end of a record, never touched
//   hostValueA, B    the second and third arguments of LoadEffect, kept in the
//                    header for the host
//   infoByte         the byte the effect sets to 1 in a pin information answer
//   secondCount      a second count that the effect keeps equal to count
//   HOST_QUERY_N     request N, which the effect sends with slot 8's or 9's words
//                    and whose answer it does not use
//   pinCountQueryN   slots 8 and 9: their two words are the host's, the answer a pin count
//   slotN            a slot the effect does not use: it returns a fixed value
//   word (argument)  a 32-bit argument whose meaning the effect does not use
#ifndef FILTER_ZEL_EFFECT_H
#define FILTER_ZEL_EFFECT_H

#include <cstddef>
#include <cstdint>

// ---- Calling conventions ------------------------------------------------------
// Slots are called by the host as C++ virtual member functions. On 32-bit Windows
// that is __thiscall: the object pointer travels in ECX and the callee pops its
// stack arguments. Everywhere else the platform's default convention is the same
// as a member call with the object pointer as the first argument.
#if defined(_WIN32) && defined(__i386__)
#define FILTER_SLOT __attribute__((__thiscall__))
#define FILTER_CDECL __attribute__((__cdecl__))
#elif defined(_WIN32) && defined(_M_IX86)
#define FILTER_SLOT __thiscall
#define FILTER_CDECL __cdecl
#else
#define FILTER_SLOT
#define FILTER_CDECL
#endif

#if defined(_WIN32)
#define FILTER_EXPORT extern "C" __declspec(dllexport)
#else
#define FILTER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

struct ZelEffect;
struct StreamFormat;

// ---- Host callback ------------------------------------------------------------
// int32 HostCallback(effect, request, a, b): the effect always passes itself first.
using HostArg = intptr_t;
typedef int32_t(FILTER_CDECL* HostCallback)(ZelEffect* effect, int32_t request, HostArg a,
                                           HostArg b);

// Requests (a, b as passed; the result is used only where noted).
enum HostRequestCode : int32_t {
    HOST_QUERY_2 = 2,             // slot 8's a, b            -> returned as is
    HOST_QUERY_3 = 3,             // slot 9's a, b            -> returned as is
    HOST_SET_INPUT_FORMAT = 6,    // input pin, StreamFormat* -> host takes the format
    HOST_SET_OUTPUT_FORMAT = 7,   // output pin, StreamFormat*
    HOST_GET_INPUT_FORMAT = 8,    // 0, StreamFormat* (60 B)  -> filled with input pin 0's format
    HOST_GET_STREAM_VALUE = 11,   // 0 block length / 1 sample rate, 1 (0 at construction)
    HOST_WRITE_STATE = 13,        // byte count, data*        -> bytes stored in order
    HOST_READ_STATE = 14,         // byte count, buffer*      -> filled in the same order
    HOST_IS_RUNNING = 22,         // 0, 0                     -> nonzero while processing
    HOST_ADD_PARAMETER = 27,      // 0 or 1, ParameterDescriptor*
    HOST_PARAMETER_CHANGED = 29,  // parameter index, 0
    HOST_UPDATE_PARAMETER = 30,   // 2, ParameterDescriptor* (only enabled and index meaningful)
    HOST_MODAL_STATE = 128,       // 0 before a modal dialog, 1 after, 0
    HOST_INPUT_COUNT = 129,       // 0, 0                     -> number of input pins
    HOST_OUTPUT_COUNT = 130,      // 0, 0                     -> number of output pins
    HOST_SUSPEND = 131,           // 0, 0: on return no block is in progress
    HOST_RESUME = 132,            // 0, 0: processing may continue
    // Our own: a build could not obtain its memory and the effect stays unbuilt (its
    // blocks are silent). Sent only then; a host that does not know it may ignore it.
    HOST_OUT_OF_MEMORY = 133      // 0, 0
};

// ---- Pin record -----------------------------------------------------------------
enum FormatFlags : int32_t {
    FORMAT_VECTOR = 0x1,
    FORMAT_PLAY_BUFFER = 0x2,
    FORMAT_INT32 = 0x4,
    FORMAT_INT16 = 0x8,
    FORMAT_FLOAT32 = 0x20,
    FORMAT_DOUBLE64 = 0x40,
    FORMAT_SCALAR = 0x100,
    FORMAT_KIND_MASK = 0x103,
    FORMAT_TYPE_MASK = 0x6C,
    FORMAT_WIDE_MASK = 0x42  // records whose flags intersect this hold doubles
};

struct StreamFormat {
    void* data;            // the pin's samples for the current block
    int32_t flags;         // kind and sample type bits (FormatFlags)
    uint8_t infoByte;      // 1 in the pin information answer; never read by the effect
    uint8_t unused9[3];    // not written by the effect
    int32_t count;         // samples per block / block length / vector length
    int32_t secondCount;   // equal to count in every record the effect fills
    uint8_t reserved[40];  // host's; not read or written by the effect
};

// The record a host passes for a Play Buffer pin of `count` doubles (data still null).
inline StreamFormat PlayBufferRecord(int32_t count) {
    StreamFormat f{};
    f.flags = FORMAT_PLAY_BUFFER;
    f.infoByte = 1;
    f.count = count;
    f.secondCount = count;
    return f;
}

// ---- Parameters -------------------------------------------------------------------
enum ParameterIndex : int32_t {
    PARAM_PIN_TYPE = 0,
    PARAM_FILTERING = 1,
    PARAM_FILTER_TYPE = 2,
    PARAM_FIRLEN = 3,
    PARAM_LOW_FREQ = 4,
    PARAM_HIGH_FREQ = 5,
    PARAM_CUSTOM_PATH = 6,
    PARAM_BYPASS = 7,
    PARAM_COUNT = 8
};

enum ParameterType : int32_t {
    PARAM_TYPE_INT32 = 4,
    PARAM_TYPE_DOUBLE = 7,
    PARAM_TYPE_TEXT = 8,
    PARAM_TYPE_SWITCH = 9,
    PARAM_TYPE_FORMAT = 10
};

enum DomainKind : int32_t { DOMAIN_RANGE = 1, DOMAIN_CHOICES = 2, DOMAIN_SWITCH = 4 };

constexpr int kParameterNameSize = 280;

struct ParameterDescriptor {
    char name[kParameterNameSize];  // NUL-terminated, rest zero
    uint8_t enabled;                // 1 enabled, 0 disabled
    uint8_t unused281[3];
    int32_t valueType;  // ParameterType
    int32_t valueSize;  // bytes exchanged through slots 10 and 11
    int32_t index;      // 0..7
    void* domain;       // RangeDomain*, ChoiceDomain*, SwitchDomain* or null
};

struct RangeDomain {
    int32_t domainKind;  // DOMAIN_RANGE
    int32_t domainSize;  // sizeof(RangeDomain)
    uint8_t flag8;       // 1
    uint8_t unused9[3];
    int32_t word12;      // 0
    double upperLimit;   // 1e30
    double lowerLimit;   // -1e30
};

struct ChoiceEntry {
    char label[kParameterNameSize];
    const int32_t* valueRef;  // one of the effect's choiceValues words
    int32_t unused;           // zero
};

struct ChoiceDomain {
    int32_t domainKind;  // DOMAIN_CHOICES
    int32_t domainSize;  // sizeof(ChoiceDomain)
    int32_t choiceCount;
    ChoiceEntry* choices;  // choiceCount contiguous entries
};

struct SwitchDomain {
    int32_t domainKind;  // DOMAIN_SWITCH
    int32_t domainSize;  // 572
    char onLabel[kParameterNameSize];   // "ON"
    char offLabel[kParameterNameSize];  // "OFF"
    int32_t unused568;
};

// ---- The effect object as the host sees it ------------------------------------------
// Every slot takes the object pointer first; this table is each slot's one
// description. Threads: the editor thread (the one that called LoadEffect) unless
// noted; slot 3 runs on the host's processing thread. Slots.cpp binds each to its
// PlugIn member.
// clang-format off
struct EffectSlots {
    void(FILTER_SLOT* destroy)(ZelEffect*, uint32_t flags);                 // 0  ends the object; bit 0 set: frees its memory too
    void(FILTER_SLOT* getEffectName)(ZelEffect*, char* name12);             // 1  "Filter", 12 bytes NUL-padded
    void(FILTER_SLOT* buildFilter)(ZelEffect*);                             // 2  builds taps, FIR state, FFT and buffers
    int32_t(FILTER_SLOT* processBlock)(ZelEffect*, StreamFormat** inputs, StreamFormat** outputs,
                                       int32_t word);                       // 3  processing thread: filters one block; 1
    void(FILTER_SLOT* releaseFilter)(ZelEffect*);                           // 4  frees the built filter
    uint8_t(FILTER_SLOT* getPinName)(ZelEffect*, int32_t pin, int32_t direction,
                                     char* name);                           // 5  "FilterIn" / "FilterOut"; true
    int32_t(FILTER_SLOT* getInputPinCount)(ZelEffect*);                     // 6  HOST_INPUT_COUNT's answer
    int32_t(FILTER_SLOT* getOutputPinCount)(ZelEffect*);                    // 7  HOST_OUTPUT_COUNT's answer
    int32_t(FILTER_SLOT* pinCountQuery8)(ZelEffect*, int32_t a, int32_t b); // 8  HOST_INPUT_COUNT's answer; a, b ignored
    int32_t(FILTER_SLOT* pinCountQuery9)(ZelEffect*, int32_t a, int32_t b); // 9  HOST_OUTPUT_COUNT's answer; a, b ignored
    void(FILTER_SLOT* setParameter)(ZelEffect*, int32_t index, void* value,
                                    int32_t word);                          // 10 sets parameter index through the editor
    int32_t(FILTER_SLOT* getParameter)(ZelEffect*, int32_t index, void* value); // 11 writes parameter index's value; 0
    int32_t(FILTER_SLOT* getPinInfo)(ZelEffect*, int32_t pin, int32_t direction,
                                     StreamFormat* record);                 // 12 fills the pin record; 0 in, 1 out, -1 none
    void*(FILTER_SLOT* getEditorWindow)(ZelEffect*);                        // 13 the editor dialog's window handle
    int32_t(FILTER_SLOT* slot14)(ZelEffect*, int32_t);                      // 14 0
    int32_t(FILTER_SLOT* slot15)(ZelEffect*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                 int32_t, int32_t);                         // 15 1
    int32_t(FILTER_SLOT* slot16)(ZelEffect*, int32_t, int32_t);             // 16 1
    void(FILTER_SLOT* saveState)(ZelEffect*);                               // 17 eight HOST_WRITE_STATE chunks
    void(FILTER_SLOT* loadState)(ZelEffect*);                               // 18 eight HOST_READ_STATE chunks
    void(FILTER_SLOT* sampleRateChanged)(ZelEffect*, int32_t value, int32_t flag);  // 19 the sample rate changed
    void(FILTER_SLOT* blockLengthChanged)(ZelEffect*, int32_t value, int32_t flag); // 20 the block length changed
    void(FILTER_SLOT* slot21)(ZelEffect*, int32_t, int32_t, int32_t);       // 21 nothing
    int32_t(FILTER_SLOT* pinFormatChanged)(ZelEffect*, int32_t, int32_t,
                                           StreamFormat* record);           // 22 applies a pin format; 0
    int32_t(FILTER_SLOT* slot23)(ZelEffect*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                 int32_t, int32_t, int32_t, int32_t, int32_t,
                                 int32_t);                                  // 23 0
    int32_t(FILTER_SLOT* slot24)(ZelEffect*, int32_t, int32_t, int32_t, int32_t); // 24 0
    void(FILTER_SLOT* registerParameters)(ZelEffect*);                      // 25 eight HOST_ADD_PARAMETER requests
};
// clang-format on
constexpr int kEffectSlotCount = 26;
static_assert(sizeof(EffectSlots) == kEffectSlotCount * sizeof(void*), "26 slots, no padding");

// The object header that host and effect share.
struct ZelEffect {
    const EffectSlots* slots;  // 0
    HostCallback callback;     // 4
    int32_t word8;             // 8   not written by the effect
    int32_t word12;            // 12  not written by the effect
    int32_t word16;            // 16  not written by the effect
    uint8_t byte20;            // 20  0 (the three bytes after it are not written)
    uint8_t unused21[3];
    int32_t hostValueA;        // 24  second argument of LoadEffect
    int32_t word28;            // 28  0
    int32_t word32;            // 32  0
    int32_t hostValueB;        // 36  third argument of LoadEffect
    int32_t word40;            // 40  2
    int32_t word44;            // 44  not written by the effect
};

// ---- Exports (C convention, plain names; on Windows ordinals 1 and 2) ---------------
typedef ZelEffect*(FILTER_CDECL* LoadEffectFn)(HostCallback callback, int32_t hostValueA,
                                              int32_t hostValueB);
typedef void(FILTER_CDECL* GetInfoEffectFn)(char* name, int32_t* number, int32_t* info);

#if INTPTR_MAX == INT32_MAX
static_assert(sizeof(ZelEffect) == 48, "header");
static_assert(offsetof(ZelEffect, callback) == 4 && offsetof(ZelEffect, byte20) == 20 &&
                  offsetof(ZelEffect, hostValueA) == 24 && offsetof(ZelEffect, hostValueB) == 36 &&
                  offsetof(ZelEffect, word40) == 40 && offsetof(ZelEffect, word44) == 44,
              "header offsets");
static_assert(sizeof(StreamFormat) == 60, "StreamFormat");
static_assert(offsetof(StreamFormat, flags) == 4 && offsetof(StreamFormat, infoByte) == 8 &&
                  offsetof(StreamFormat, count) == 12 && offsetof(StreamFormat, secondCount) == 16 &&
                  offsetof(StreamFormat, reserved) == 20,
              "StreamFormat offsets");
static_assert(sizeof(ParameterDescriptor) == 300, "ParameterDescriptor");
static_assert(offsetof(ParameterDescriptor, enabled) == 280 &&
                  offsetof(ParameterDescriptor, valueType) == 284 &&
                  offsetof(ParameterDescriptor, valueSize) == 288 &&
                  offsetof(ParameterDescriptor, index) == 292 &&
                  offsetof(ParameterDescriptor, domain) == 296,
              "ParameterDescriptor offsets");
static_assert(sizeof(RangeDomain) == 32 && offsetof(RangeDomain, flag8) == 8 &&
                  offsetof(RangeDomain, word12) == 12 && offsetof(RangeDomain, upperLimit) == 16 &&
                  offsetof(RangeDomain, lowerLimit) == 24,
              "RangeDomain");
static_assert(sizeof(ChoiceDomain) == 16 && offsetof(ChoiceDomain, choiceCount) == 8 &&
                  offsetof(ChoiceDomain, choices) == 12,
              "ChoiceDomain");
static_assert(sizeof(ChoiceEntry) == 288 && offsetof(ChoiceEntry, valueRef) == 280 &&
                  offsetof(ChoiceEntry, unused) == 284,
              "ChoiceEntry");
static_assert(sizeof(SwitchDomain) == 572 && offsetof(SwitchDomain, onLabel) == 8 &&
                  offsetof(SwitchDomain, offLabel) == 288 && offsetof(SwitchDomain, unused568) == 568,
              "SwitchDomain");
#else
static_assert(sizeof(ZelEffect) == 56 && offsetof(ZelEffect, callback) == 8 &&
                  offsetof(ZelEffect, hostValueA) == 32 && offsetof(ZelEffect, hostValueB) == 44,
              "header 64");
static_assert(sizeof(StreamFormat) == 64 && offsetof(StreamFormat, count) == 16, "StreamFormat 64");
static_assert(sizeof(ParameterDescriptor) == 304 && offsetof(ParameterDescriptor, domain) == 296,
              "ParameterDescriptor 64");
static_assert(sizeof(ChoiceDomain) == 24 && sizeof(ChoiceEntry) == 296, "choices 64");
static_assert(sizeof(SwitchDomain) == 572 && sizeof(RangeDomain) == 32, "domains 64");
#endif

#endif  // FILTER_ZEL_EFFECT_H
