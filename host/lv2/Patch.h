// The patch messages of the custom filter property, both ways: a patch:Set or
// patch:Get read from the control port, and the patch:Set that tells the host the
// file in use, written to the notify port. Real time: nothing allocates.
#ifndef FILTER_LV2_PATCH_H
#define FILTER_LV2_PATCH_H

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <cstring>

namespace filterlv2 {

struct PatchUris {
    LV2_URID atomPath, atomUrid, atomObject, atomBlank;
    LV2_URID patchSet, patchGet, patchProperty, patchValue;
    LV2_URID customFilter;

    void Map(LV2_URID_Map* m, const char* customFilterUri) {
        auto u = [&](const char* uri) { return m->map(m->handle, uri); };
        atomPath = u(LV2_ATOM__Path);
        atomUrid = u(LV2_ATOM__URID);
        atomObject = u(LV2_ATOM__Object);
        atomBlank = u(LV2_ATOM__Blank);
        patchSet = u(LV2_PATCH__Set);
        patchGet = u(LV2_PATCH__Get);
        patchProperty = u(LV2_PATCH__property);
        patchValue = u(LV2_PATCH__value);
        customFilter = u(customFilterUri);
    }
};

struct PatchMessage {
    enum Kind { None, SetPath, Get } kind = None;
    const char* path = nullptr; // SetPath: the path's bytes, not NUL-terminated
    size_t length = 0;
};

// One event of the control port.
inline PatchMessage DecodePatch(const PatchUris& u, const LV2_Atom* atom) {
    PatchMessage m;
    if (atom->type != u.atomObject && atom->type != u.atomBlank) return m;
    const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(atom);
    if (obj->body.otype == u.patchGet) {
        m.kind = PatchMessage::Get;
        return m;
    }
    if (obj->body.otype != u.patchSet) return m;
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(obj, u.patchProperty, &property, u.patchValue, &value, 0);
    if (!property || property->type != u.atomUrid ||
        reinterpret_cast<const LV2_Atom_URID*>(property)->body != u.customFilter || !value ||
        value->type != u.atomPath)
        return m;
    m.kind = PatchMessage::SetPath;
    m.path = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
    m.length = strnlen(m.path, value->size);
    return m;
}

// A patch:Set of the custom filter to path, at frame 0 of the sequence being forged.
inline void EncodePathSet(const PatchUris& u, LV2_Atom_Forge* forge, const char* path) {
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_frame_time(forge, 0);
    lv2_atom_forge_object(forge, &frame, 0, u.patchSet);
    lv2_atom_forge_key(forge, u.patchProperty);
    lv2_atom_forge_urid(forge, u.customFilter);
    lv2_atom_forge_key(forge, u.patchValue);
    lv2_atom_forge_path(forge, path, static_cast<uint32_t>(std::strlen(path)));
    lv2_atom_forge_pop(forge, &frame);
}

} // namespace filterlv2

#endif
