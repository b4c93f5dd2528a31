#pragma once

namespace wyvra {

// The notebook list. When it comes on screen and finds pendingNewNote set, it clears it and opens a
// new notebook. Process-wide, main thread only. (The view lands with the notebooks.)
class NotesSegmentView {
public:
    static inline bool pendingNewNote = false;
};

} // namespace wyvra
