#pragma once

#include "Wyvra/core/ServiceSeam.h"

namespace wyvra {

// The image studio's sessions and images. Until the studio lands, there is nothing to remove.
class ImageStudioStore : public ServiceSeam<ImageStudioStore> {
public:
    // Removes the current user scope's image folder and index files, off the main thread.
    virtual void removeStoredFiles() {}
    // Empties the published sessions and images and drops work started for the previous user.
    virtual void reset() {}
};

} // namespace wyvra
