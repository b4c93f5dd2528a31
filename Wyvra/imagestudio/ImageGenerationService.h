#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QCoro/QCoroTask>

namespace wyvra {

// On-device and cloud image generation. Until it lands, there is no image model to load.
class ImageGenerationService : public ServiceSeam<ImageGenerationService> {
public:
    // Loads the on-device image pipeline when its files are present and it is not loaded yet.
    virtual QCoro::Task<void> loadModelIfDownloaded();
};

inline QCoro::Task<void> ImageGenerationService::loadModelIfDownloaded()
{
    co_return;
}

} // namespace wyvra
