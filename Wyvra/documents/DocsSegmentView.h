#pragma once

namespace wyvra {

// The documents list. When it comes on screen and finds pendingNewDocument set, it clears it and
// opens its new-document editor. Process-wide, main thread only. (The view lands with the library.)
class DocsSegmentView {
public:
    static inline bool pendingNewDocument = false;
};

} // namespace wyvra
