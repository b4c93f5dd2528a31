#pragma once

namespace wyvra {

// The sketch list. When it comes on screen and finds pendingNewSketch set, it clears it and opens
// its new-sketch editor. Process-wide, main thread only. (The view lands with the sketches.)
class SketchSegmentView {
public:
    static inline bool pendingNewSketch = false;
};

} // namespace wyvra
