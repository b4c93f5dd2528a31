#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>

#include <optional>

namespace wyvra {

// On-device and cloud image generation. Until it lands, there is no image model to load, no text
// reads as a request for an image, and a generation gives no image.
class ImageGenerationService : public ServiceSeam<ImageGenerationService> {
public:
    // Loads the on-device image pipeline when its files are present and it is not loaded yet.
    virtual QCoro::Task<void> loadModelIfDownloaded();
    // The prompt of a text that asks for an image ("draw a cat" -> "a cat"); nothing otherwise.
    virtual std::optional<QString> cleanPrompt(const QString& text)
    {
        Q_UNUSED(text);
        return std::nullopt;
    }
    // An image for the prompt, or nothing (the status then says why).
    virtual QCoro::Task<std::optional<QImage>> generate(QString prompt, bool refinePrompt);
    // Stops a generation under way.
    virtual void cancelGeneration() {}
    // The published status text ("Done" after a success).
    virtual QString status() const { return {}; }
    // The user's sentence for a status text.
    virtual QString modelStateText(const QString& status) const { return status; }

    // The on-device image model is neither complete on disk nor loaded, so the assistant offers
    // its download. Until image generation lands, no model is offered.
    virtual bool isModelMissing() const { return false; }
    virtual bool isDownloading() const { return false; }
    virtual double downloadProgress() const { return 0; }
    virtual void downloadModel() {}
};

inline QCoro::Task<void> ImageGenerationService::loadModelIfDownloaded()
{
    co_return;
}

inline QCoro::Task<std::optional<QImage>> ImageGenerationService::generate(QString, bool)
{
    co_return std::nullopt;
}

} // namespace wyvra
