#pragma once

#include "Wyvra/stickers/StickerCreatorModel.h"

#include <QByteArray>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QCheckBox;
class QToolButton;

namespace wyvra {

namespace stickers {
class Card;
class FilledButton;
class SegmentedPicker;
} // namespace stickers

class StickerPreview;

// The sheet in which the user makes one sticker: a photo or a generated picture, cut out onto
// the sticker canvas, with an optional caption and border and a required name. Save stores it
// and closes the sheet.
class StickerCreatorSheet final : public QWidget {
    Q_OBJECT
public:
    // Where "Use on-device model instead" leads (the shell's AI models page); hidden when unset.
    static inline std::function<void(QWidget* anchor)> openModelsPage;
    // Asks the user for a photo file and gives its bytes; tests put their own in place.
    static inline std::function<std::optional<QByteArray>(QWidget* parent)> pickPhoto;

    explicit StickerCreatorSheet(ImageGenerationService* imageGen = nullptr, QWidget* parent = nullptr);

    // "Sticker from an image": the creator over `anchor` with `image` already being cut out (the
    // image studio's action). `onClosed` runs when the sheet closes, saved or not.
    static StickerCreatorSheet* presentWithImage(QWidget* anchor, const QImage& image, std::function<void()> onClosed = {});

    StickerCreatorModel& model() { return m_model; }
    void choosePhoto();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void restyle();
    void cancel();
    void save();

    StickerCreatorModel m_model;
    stickers::SegmentedPicker* m_modePicker = nullptr;
    StickerPreview* m_preview = nullptr;
    stickers::Card* m_editCard = nullptr;
    QWidget* m_captionControls = nullptr;
    stickers::SegmentedPicker* m_positionPicker = nullptr;
    QList<QToolButton*> m_swatches;
    QCheckBox* m_border = nullptr;
    QWidget* m_generateSection = nullptr;
    QLineEdit* m_prompt = nullptr;
    QToolButton* m_generate = nullptr;
    QLabel* m_status = nullptr;
    QWidget* m_statusBox = nullptr;
    QWidget* m_errorBox = nullptr;
    QLabel* m_error = nullptr;
    QAbstractButton* m_useModel = nullptr;
    stickers::FilledButton* m_photoButton = nullptr;
    QLineEdit* m_caption = nullptr;
    QLineEdit* m_name = nullptr;
    QLabel* m_required = nullptr;
    QAbstractButton* m_saveButton = nullptr;
    QList<QLabel*> m_headers;
    QList<QLabel*> m_secondaryLabels;
    QColor m_statusColour;
};

} // namespace wyvra
