#pragma once

#include "Wyvra/appgroup/Stickers.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QStackedWidget;

namespace wyvra {

class StickerGrid;

// One sticker of the library: its picture filling a rounded square with a share button over the
// corner, or its emoji and title when the picture cannot be read; the context menu shares,
// reports and deletes.
class StickerCard final : public QWidget {
    Q_OBJECT
public:
    StickerCard(WyvraDataService::StickerEntry sticker, std::function<void()> onDelete, QWidget* parent = nullptr);
    const WyvraDataService::StickerEntry& sticker() const { return m_sticker; }
    bool hasImage() const { return !m_image.isNull(); }
    // The context menu's entries, in order.
    QStringList menuTitles() const;
    void share();
    void report();
    void remove() { m_onDelete(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void loadImage();
    QRectF shareButtonRect() const;

    WyvraDataService::StickerEntry m_sticker;
    std::function<void()> m_onDelete;
    QImage m_image;
};

// The screen of the user's stickers: "Add Stickers to WhatsApp" over a grid of cards, or the empty
// state; the plus button and the empty state's button open the creator. The list is read from the
// stickers file each time the screen is shown, after the creator closes and after a delete.
class StickersView final : public QWidget {
    Q_OBJECT
public:
    // Embedded: the host (the image studio) already shows the title.
    explicit StickersView(bool isEmbedded = false, QWidget* parent = nullptr);

    const QList<WyvraDataService::StickerEntry>& stickers() const { return m_stickers; }
    const std::optional<QString>& exportError() const { return m_exportError; }
    bool isEmptyStateShown() const;
    QList<StickerCard*> cards() const;

    void loadStickers();
    void showCreator();
    void exportToWhatsApp();
    void deleteSticker(const QUuid& id);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> runExport(QList<WyvraDataService::StickerEntry> stickers);
    void showExportError(const QString& text);
    void rebuild();
    void restyle();

    bool m_isEmbedded;
    QList<WyvraDataService::StickerEntry> m_stickers;
    std::optional<QString> m_exportError;
    QLabel* m_title = nullptr;
    QStackedWidget* m_pages = nullptr;
    StickerGrid* m_grid = nullptr;
};

} // namespace wyvra
