// Placeholder for the editor dialog member of the effect object until the real
// dialog class takes its place. It keeps the back-pointer the effect sets, can be
// "created" and has no window.
#ifndef FILTER_EDITOR_STAND_IN_H
#define FILTER_EDITOR_STAND_IN_H

struct PlugIn;

class EditorStandIn {
  public:
    PlugIn* effect = nullptr; // the owning effect, set after construction

    // Creates the (absent) window; always succeeds.
    bool Create() { return true; }
    // No window exists: the handle is null.
    void* WindowHandle() const { return nullptr; }
};

#endif // FILTER_EDITOR_STAND_IN_H
