#pragma once

#include "Wyvra/core/ServiceSeam.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QString>

#include <optional>

namespace wyvra {

// On-device and cloud image generation. Until it lands, this version makes no images on this
// computer (isAvailable() is false): there is no image model to download, load or remove, no text
// reads as a request for an image, and a generation gives no image. changed() announces every
// change of the observable state.
class ImageGenerationService : public QObject, public ServiceSeam<ImageGenerationService> {
    Q_OBJECT
public:
    // Whether this version can make images on this computer at all.
    virtual bool isAvailable() const { return false; }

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

    // Observable state of the on-device image model.
    virtual bool isDownloading() const { return false; }
    virtual bool isLoadingModel() const { return false; }
    virtual double downloadProgress() const { return 0; } // 0 to 1
    virtual qint64 downloadedBytes() const { return 0; }
    virtual qint64 totalBytes() const { return 0; }
    // The published status text ("Done" after a generation's success; empty before anything ran).
    virtual QString status() const { return {}; }
    virtual bool isPipelineLoaded() const { return false; }
    // The folder of the on-device image model; empty while there is none.
    virtual QString modelFolder() const { return {}; }
    // The folder holds every file the pipeline needs and no incomplete-download marker.
    virtual bool isModelDownloaded() const { return false; }
    // Neither complete on disk nor loaded, so the assistant offers its download.
    virtual bool isModelMissing() const { return false; }

    // Starts the model's download unless one runs, a model loads or the pipeline is loaded.
    virtual void downloadModel() {}
    // Stops a running download ("Download cancelled"); nothing otherwise.
    virtual void cancelDownload() {}
    // Drops the pipeline and removes the model's folders ("Idle").
    virtual void deleteModel() {}

    // The user's text of a status the service sets, looked up for the current locale; any other
    // text as it is.
    static QString modelStateText(const QString& status);

Q_SIGNALS:
    void changed();
};

inline QCoro::Task<void> ImageGenerationService::loadModelIfDownloaded()
{
    co_return;
}

inline QCoro::Task<std::optional<QImage>> ImageGenerationService::generate(QString, bool)
{
    co_return std::nullopt;
}

inline QString ImageGenerationService::modelStateText(const QString& status)
{
    static constexpr const char* known[] = {
        QT_TRANSLATE_NOOP("ImageGenerationService", "Idle"),
        QT_TRANSLATE_NOOP("ImageGenerationService", "Download cancelled"),
        QT_TRANSLATE_NOOP("ImageGenerationService", "Download complete"),
        QT_TRANSLATE_NOOP("ImageGenerationService", "Image model ready"),
        QT_TRANSLATE_NOOP("ImageGenerationService", "Failed to load image model. Re-download it in Settings → AI Models."),
    };
    for (const char* text : known) {
        if (status == QString::fromUtf8(text))
            return QCoreApplication::translate("ImageGenerationService", text);
    }
    return status;
}

} // namespace wyvra
