#pragma once

#include "Wyvra/core/ServiceSeam.h"

namespace wyvra {

// Keeps a recent location for answers about nearby places. Until location lands, none is asked for.
class LocationPrewarmer : public ServiceSeam<LocationPrewarmer> {
public:
    // Asks for one location when access is granted and the last one is older than maxAgeSeconds.
    virtual void prewarm(double maxAgeSeconds) { Q_UNUSED(maxAgeSeconds); }
};

} // namespace wyvra
