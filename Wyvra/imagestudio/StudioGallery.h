#pragma once

#include "Wyvra/imagestudio/ImageStudioRecords.h"

#include <QAbstractListModel>
#include <QCache>
#include <QHash>
#include <QListView>
#include <QPixmap>
#include <QSet>
#include <QStyledItemDelegate>
#include <QUuid>

#include <functional>

namespace wyvra {

class ImageStudioStore;

// What a picture that is not in yet sits on: the grouped background one step in.
QColor tertiaryGroupedBackground();

// Thumbnails for the painted grids: the store's decoded images (off the main thread, through its
// cache), scaled once to the cell that draws them. A cell asks when it is painted, so only what
// scrolls into view is read.
class StudioThumbnails final : public QObject {
    Q_OBJECT
public:
    explicit StudioThumbnails(QObject* parent = nullptr) : QObject(parent) {}

    // The picture filling `size` (cropped to it, corners of `radius`) when it is in; otherwise its
    // load starts (once) and nothing is given. A name with no picture behind it gives nothing for good.
    // `behind` is the colour under the cell, which the corners take.
    const QPixmap* pixmap(const QString& name, QSize size, qreal pixelRatio, qreal radius, QColor behind);
    void clear();

Q_SIGNALS:
    void loaded(const QString& name);

private:
    QHash<QString, QImage> m_images;
    QCache<QString, QPixmap> m_scaled{64 * 1024}; // by name, at the size last asked for; cost in KB
    QHash<QString, QRgb> m_behind; // the corners' colour of each scaled copy
    QSet<QString> m_loading;
    QSet<QString> m_missing;
};

// The gallery's sessions as rows (most recently updated first, as the store keeps them).
class SessionFolderModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { idRole = Qt::UserRole + 1, titleRole, coverRole, countRole, updatedRole };

    explicit SessionFolderModel(ImageStudioStore& store, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void reload();

private:
    struct Row {
        ImageSession session;
        QString cover;
        qsizetype count = 0;
    };
    ImageStudioStore& m_store;
    QList<Row> m_rows;
};

// One session's images as rows, oldest first.
class SessionImagesModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { idRole = Qt::UserRole + 1, thumbRole };

    SessionImagesModel(ImageStudioStore& store, QUuid sessionId, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void reload();
    const GeneratedImage* image(int row) const { return row >= 0 && row < m_images.size() ? &m_images[row] : nullptr; }

private:
    ImageStudioStore& m_store;
    QUuid m_sessionId;
    QList<GeneratedImage> m_images;
};

// A folder card: the newest thumbnail (130 high, or the photo symbol), the title in at most two
// lines and "N images · date".
class SessionFolderDelegate final : public QStyledItemDelegate {
public:
    SessionFolderDelegate(StudioThumbnails& thumbnails, QObject* parent) : QStyledItemDelegate(parent), m_thumbnails(thumbnails) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    static QString detailText(qsizetype count, const QDateTime& updatedAt);
    static constexpr int cardHeight = 10 + 130 + 8 + 40 + 8 + 16 + 10;

private:
    StudioThumbnails& m_thumbnails;
};

// A thumbnail of the session screen: 120 high over the cell's width, rounded 12.
class ThumbnailDelegate final : public QStyledItemDelegate {
public:
    ThumbnailDelegate(StudioThumbnails& thumbnails, QObject* parent) : QStyledItemDelegate(parent), m_thumbnails(thumbnails) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    StudioThumbnails& m_thumbnails;
};

// An adaptive grid: as many columns as fit between `minimum` and `maximum` wide with `gap` between
// them and `margin` around; the cells share the width.
class AdaptiveGrid final : public QListView {
    Q_OBJECT
public:
    AdaptiveGrid(int minimum, int maximum, int gap, int margin, int cellHeight, QWidget* parent = nullptr);
    // Columns and cell width for a viewport `width` wide.
    static std::pair<int, int> layoutFor(int width, int minimum, int maximum, int gap, int margin);
    int columns() const { return m_columns; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    int m_minimum, m_maximum, m_gap, m_margin, m_cellHeight;
    int m_columns = 1;
};

} // namespace wyvra
