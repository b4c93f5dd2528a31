#pragma once

#include "Wyvra/stickers/StickerComposer.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QString>

#include <optional>

namespace wyvra {

class ImageGenerationService;

// The state and actions of the sticker creator, apart from its widgets: the picture from a photo
// or the image generator, cut out and fitted to the canvas; the caption, its place and colour, the
// border and the name; Save. Every change is announced by changed(). Main thread.
class StickerCreatorModel final : public QObject {
    Q_OBJECT
public:
    enum class Mode { upload, generate };

    // The text appended to every description sent to the generator.
    static constexpr auto promptSuffix = ", as a sticker, isolated centered subject, plain solid white background, bold vibrant "
                                         "colors, high contrast, no shadow, no border, no text";

    explicit StickerCreatorModel(ImageGenerationService& imageGen, QObject* parent = nullptr);

    ImageGenerationService& imageGen() const { return m_imageGen; }

    // --- State
    Mode mode = Mode::generate;
    std::optional<QImage> previewImage; // the 512 × 512 canvas, without caption and border
    QString aiPrompt;
    bool isGenerating = false;
    bool isProcessing = false;
    QString stickerText;
    QString title;
    std::optional<QString> errorMsg;
    StickerComposer::TextPosition textPosition = StickerComposer::TextPosition::bottom;
    int colorIdx = 0;
    bool stickerBorder = false;

    void setMode(Mode value);
    void setPrompt(const QString& value);
    void setStickerText(const QString& value);
    void setTitle(const QString& value);
    void setTextPosition(StickerComposer::TextPosition value);
    void setColorIdx(int value);
    void setStickerBorder(bool value);

    bool canSave() const;
    bool hasCaption() const;
    // The on-device image model is neither there nor loaded nor loading.
    bool needsImageModel() const;
    bool modelInstalled() const;
    bool canGenerate() const;
    // The canvas with the caption and border as now chosen.
    QImage composedImage(const QImage& canvas) const;

    // --- Actions
    // Each time the sheet comes on screen.
    void appeared();
    void startGeneration();
    void toggleGeneration();
    // Cuts the subject out of `image`, fits it to the canvas and makes it the preview; the uncut
    // picture is fitted when no subject is found.
    QCoro::Task<void> processImage(QImage image);
    // A photo's bytes as the picker gives them; nothing happens when they are not a picture.
    QCoro::Task<void> processPhoto(QByteArray bytes);
    // Stores the sticker (image, list entry), starts its upload and records the event; false when
    // it could not be stored, and the sheet stays open.
    bool save();
    QString generationFailureMessage() const;

Q_SIGNALS:
    void changed();
    void saved();

private:
    QCoro::Task<void> runGeneration(QString prompt);

    ImageGenerationService& m_imageGen;
};

// The support address (a setting: WYVRA_SUPPORT_EMAIL), and a sticker's report mail to it.
QString stickerSupportAddress();
QUrl stickerReportUrl(const QUuid& id, const QString& title);

} // namespace wyvra
