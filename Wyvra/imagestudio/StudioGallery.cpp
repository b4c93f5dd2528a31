/*
 * Shows image sessions as cards and one session's images as thumbnails, both from list models that
 * copy their rows out of the store. A change in the store is seen only after the next reload. The
 * delegates read a row through its roles and ask StudioThumbnails for the picture; when none is
 * ready, that request starts a load, the cell paints a placeholder, and the loaded signal tells
 * when asking again is worthwhile. The grid derives its column count and cell width from its own
 * width.
 */
#include "Wyvra/imagestudio/StudioGallery.h"

#include "Wyvra/imagestudio/ImageStudioStore.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Counted.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Fetched at each use and not kept, so painting follows whatever colours are current.
const ui::SystemColors& galleryColours()
{
    return ui::SystemColors::current();
}

// The picture scaled to cover `size`, cropped to it and cut to its rounded corners over `behind`
// (the colour the cell sits on), once: an opaque copy that a cell only blits.
QPixmap filled(const QImage& image, QSize size, qreal ratio, qreal radius, QColor behind)
{
    const QSize pixels = size * ratio;
    // Expanding fills both sides and lets one overflow: for a 130×130 cell at ratio 2, a 400×200
    // picture becomes 520×260 against a 260×260 target.
    const QImage scaled = image.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QImage rounded(pixels, QImage::Format_RGB32);
    rounded.fill(behind);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(pixels)), radius * ratio, radius * ratio);
    painter.setClipPath(clip);
    // Centres the overflow so both ends are cropped alike; in the 520-wide case x is (260 - 520) /
    // 2 = -130.
    painter.drawImage(QPointF((pixels.width() - scaled.width()) / 2.0, (pixels.height() - scaled.height()) / 2.0), scaled);
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(rounded);
    // Set last, because all the drawing above counts in device pixels; from here on the pixmap
    // reports its logical size, which the cache lookup compares with the cell's.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// A null picture gives the placeholder. The save and restore around it keep its brush and pen from
// leaking into what the delegate draws next.
void paintThumbnail(QPainter& painter, const QRectF& area, qreal radius, const QPixmap* picture)
{
    if (picture) {
        painter.drawPixmap(area.topLeft(), *picture);
        return;
    }
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(tertiaryGroupedBackground());
    painter.drawRoundedRect(area, radius, radius);
    paintSymbol(painter, QRectF(area.center() - QPointF(12, 12), QSizeF(24, 24)), u"photo", galleryColours().secondaryLabel);
    painter.restore();
}

} // namespace

// The label colour is light only when the scheme is dark, so its lightness decides which fill
// applies.
QColor tertiaryGroupedBackground()
{
    // The placeholder's fill: the page's colour in light, a step above the cards in dark.
    return galleryColours().label.lightness() > 128 ? QColor(0x2C, 0x2C, 0x2E) : galleryColours().groupedBackground;
}

// --- Thumbnails

const QPixmap* StudioThumbnails::pixmap(const QString& name, QSize size, qreal pixelRatio, qreal radius, QColor behind)
{
    // An empty name is a session without a cover, and a missing one has already failed to load;
    // neither starts a load, so the placeholder stays.
    if (name.isEmpty() || size.isEmpty() || m_missing.contains(name))
        return nullptr;
    // One scaled copy per name; a cell of another size or scale makes it again.
    if (QPixmap* found = m_scaled.object(name)) {
        // The background colour counts too, because it is baked into the corners: after a change
        // of scheme the old copy would show corners of the wrong colour.
        if (found->deviceIndependentSize().toSize() == size && found->devicePixelRatio() == pixelRatio
            && m_behind.value(name) == behind.rgb())
            return found;
    }
    if (auto image = m_images.find(name); image != m_images.end()) {
        auto* scaled = new QPixmap(filled(*image, size, pixelRatio, radius, behind));
        m_behind.insert(name, behind.rgb());
        // The decoded picture goes once it is scaled: the store's cache keeps recent ones.
        m_images.erase(image);
        // The cache's cost is the pixmap's size in kilobytes at four bytes a pixel: 260×260 gives
        // 264. The floor of 1 keeps tiny pictures from counting as free.
        const qint64 kilobytes = std::max<qint64>(1, qint64(scaled->width()) * scaled->height() * 4 / 1024);
        m_scaled.insert(name, scaled, kilobytes);
        // Looked up again and not returned as `scaled`, since the cache owns the pixmap and
        // deletes it at once if it costs more than the whole limit. The pointer holds only until
        // the cache next changes, so callers draw with it straight away.
        return m_scaled.object(name);
    }
    // Painting asks again at every repaint; the set lets only the first request for a name start a
    // load.
    if (!m_loading.contains(name)) {
        m_loading.insert(name);
        QPointer<StudioThumbnails> self(this);
        QCoro::connect(ImageStudioStore::loadImage(name), this, [self, name](std::optional<QImage> image) {
            // The name is gone from the set if clear() ran in the meantime, and the result is then
            // dropped unless the name was requested again.
            if (!self || !self->m_loading.remove(name))
                return;
            if (image && !image->isNull())
                self->m_images.insert(name, *image);
            else
                self->m_missing.insert(name);
            // Sent for a failure as well. The picture is not scaled here: the next request does
            // that, as only the cell knows its size, ratio and background.
            Q_EMIT self->loaded(name);
        });
    }
    return nullptr;
}

// Forgets failures too, so names that could not be loaded are tried again at their next request.
void StudioThumbnails::clear()
{
    m_images.clear();
    m_scaled.clear();
    m_behind.clear();
    m_loading.clear();
    m_missing.clear();
}

// --- Models

SessionFolderModel::SessionFolderModel(ImageStudioStore& store, QObject* parent) : QAbstractListModel(parent), m_store(store)
{
    reload();
}

// Takes cover and count along with each session, so painting a card needs no query to the store.
// The reset tells views to drop their indexes, and with them the current item.
void SessionFolderModel::reload()
{
    beginResetModel();
    m_rows.clear();
    for (const ImageSession& session : m_store.sessions()) {
        const std::optional<GeneratedImage> cover = m_store.coverImage(session.id);
        m_rows.append({session, cover ? cover->thumbPath : QString(), m_store.imageCountInSession(session.id)});
    }
    endResetModel();
}

int SessionFolderModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SessionFolderModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows[index.row()];
    switch (role) {
    case idRole: return row.session.id;
    case Qt::DisplayRole:
    case titleRole: return row.session.title.isEmpty() ? tr("Untitled") : row.session.title;
    case coverRole: return row.cover;
    case countRole: return qlonglong(row.count);
    case updatedRole: return row.session.updatedAt;
    case Qt::AccessibleTextRole: return row.session.title.isEmpty() ? tr("Untitled") : row.session.title;
    default: return {};
    }
}

SessionImagesModel::SessionImagesModel(ImageStudioStore& store, QUuid sessionId, QObject* parent)
    : QAbstractListModel(parent), m_store(store), m_sessionId(sessionId)
{
    reload();
}

// The rows are swapped between the begin and end calls, so no view reads a row count that
// disagrees with the list.
void SessionImagesModel::reload()
{
    beginResetModel();
    m_images = m_store.imagesInSession(m_sessionId);
    endResetModel();
}

int SessionImagesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_images.size());
}

QVariant SessionImagesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_images.size())
        return {};
    const GeneratedImage& image = m_images[index.row()];
    switch (role) {
    case idRole: return image.id;
    case thumbRole: return image.thumbPath;
    case Qt::AccessibleTextRole: return image.prompt;
    default: return {};
    }
}

// --- Delegates

QString SessionFolderDelegate::detailText(qsizetype count, const QDateTime& updatedAt)
{
    return ui::counted(count, QObject::tr("%1 image · %2"), QObject::tr("%1 images · %2"))
        .arg(QLocale().toString(updatedAt.toLocalTime().date(), u"MMM d"_s));
}

QSize SessionFolderDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return option.rect.size().isValid() ? option.rect.size() : QSize(150, cardHeight);
}

void SessionFolderDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF card = QRectF(option.rect).adjusted(6, 6, -6, -6);
    painter->setPen(Qt::NoPen);
    painter->setBrush(galleryColours().secondaryGroupedBackground);
    painter->drawRoundedRect(card, 18, 18);
    if (option.state & QStyle::State_HasFocus) {
        QColor ring = galleryColours().label;
        ring.setAlphaF(0.25);
        painter->setPen(QPen(ring, 1.5));
        painter->setBrush(Qt::NoBrush);
        // Inset by half the 1.5 pen width, so the whole stroke stays inside the card.
        painter->drawRoundedRect(card.adjusted(0.75, 0.75, -0.75, -0.75), 18, 18);
    }
    const QRectF cover(card.left() + 10, card.top() + 10, card.width() - 20, 130);
    const QPixmap* picture = m_thumbnails.pixmap(index.data(SessionFolderModel::coverRole).toString(), cover.size().toSize(),
                                                 painter->device()->devicePixelRatioF(), 14, galleryColours().secondaryGroupedBackground);
    paintThumbnail(*painter, cover, 14, picture);
    // The title in at most two lines.
    const QFont titleFont = ui::font(ui::TextStyle::subheadline, QFont::DemiBold);
    painter->setFont(titleFont);
    painter->setPen(galleryColours().label);
    const QFontMetricsF metrics(titleFont);
    const QRectF titleBox(cover.left(), cover.bottom() + 8, cover.width(), metrics.lineSpacing() * 2);
    QString title = index.data(SessionFolderModel::titleRole).toString();
    QTextLayout layout(title, titleFont);
    layout.beginLayout();
    QStringList lines;
    for (int n = 0; n < 2; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(titleBox.width());
        // The length includes the space at the break, so the lines add up to the full title when
        // it fits; the space is trimmed when drawn.
        lines << title.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    // Text is left over after two lines, so the second is rebuilt from everything behind the first
    // and elided. With 60 characters and 20 in each line, 40 < 60, and the text from character 20
    // on is shortened to the width.
    if (lines.size() == 2 && lines[0].size() + lines[1].size() < title.size())
        lines[1] = metrics.elidedText(title.mid(lines[0].size()), Qt::ElideRight, titleBox.width());
    qreal y = titleBox.top();
    for (const QString& line : std::as_const(lines)) {
        painter->drawText(QRectF(titleBox.left(), y, titleBox.width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                          line.trimmed());
        y += metrics.lineSpacing();
    }
    const QFont detailFont = ui::font(ui::TextStyle::caption2);
    painter->setFont(detailFont);
    painter->setPen(galleryColours().secondaryLabel);
    const QString detail = detailText(index.data(SessionFolderModel::countRole).toLongLong(),
                                      index.data(SessionFolderModel::updatedRole).toDateTime());
    // y stands below the last line drawn, so the detail moves up under a title of one line.
    painter->drawText(QRectF(cover.left(), y + 8, cover.width(), QFontMetricsF(detailFont).lineSpacing()),
                      Qt::AlignLeft | Qt::AlignVCenter, QFontMetricsF(detailFont).elidedText(detail, Qt::ElideRight, cover.width()));
    painter->restore();
}

QSize ThumbnailDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return option.rect.size().isValid() ? option.rect.size() : QSize(110, 128);
}

void ThumbnailDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF cell = QRectF(option.rect).adjusted(4, 4, -4, -4);
    // The 120 of height plus the inset of 4 above and below make the 128 of the size hint.
    const QRectF area(cell.left(), cell.top(), cell.width(), 120);
    const QPixmap* picture = m_thumbnails.pixmap(index.data(SessionImagesModel::thumbRole).toString(), area.size().toSize(),
                                                 painter->device()->devicePixelRatioF(), 12, galleryColours().groupedBackground);
    paintThumbnail(*painter, area, 12, picture);
    if (option.state & QStyle::State_HasFocus) {
        QColor ring = galleryColours().label;
        ring.setAlphaF(0.3);
        painter->setPen(QPen(ring, 1.5));
        // Drawn after the picture, which would otherwise cover it. No brush is set, so the ring
        // stays hollow only because paintThumbnail restores the painter.
        painter->drawRoundedRect(area.adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
    }
    painter->restore();
}

// --- Grid

AdaptiveGrid::AdaptiveGrid(int minimum, int maximum, int gap, int margin, int cellHeight, QWidget* parent)
    : QListView(parent), m_minimum(minimum), m_maximum(maximum), m_gap(gap), m_margin(margin), m_cellHeight(cellHeight)
{
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // A palette, not a style sheet: a style sheet's style would draw every cell's frame the slow way.
    QPalette transparent = palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    setPalette(transparent);
    // Counts pixels, because the view scrolls per pixel.
    verticalScrollBar()->setSingleStep(24);
    relayout();
}

// Returns the column count and cell width. A row of n cells has n - 1 gaps, hence the gap added
// before dividing. For width 400, minimum 110, maximum 160, gap 8 and margin 16: 368 is available,
// 376 / 118 gives 3 columns, and (368 - 16) / 3 gives cells of 117. At least one column remains,
// even when its cell falls below the minimum.
std::pair<int, int> AdaptiveGrid::layoutFor(int width, int minimum, int maximum, int gap, int margin)
{
    const int available = std::max(1, width - 2 * margin);
    const int columns = std::max(1, (available + gap) / (minimum + gap));
    const int cell = std::min(maximum, std::max(1, (available - (columns - 1) * gap) / columns));
    return {columns, cell};
}

void AdaptiveGrid::relayout()
{
    // The cells carry half a gap on each side; the margin makes up the rest at the edges.
    // A pixel to spare: the list wraps a row that fills the viewport exactly.
    const auto [columns, cell] = layoutFor(viewport()->width() - 1 + 2 * (m_margin - m_gap / 2), m_minimum, m_maximum, m_gap, m_margin);
    m_columns = columns;
    // The viewport's width already lacks these margins once they are set, which is why they are
    // added back above. They do not depend on the width, so repeated passes do not shrink it
    // further.
    setViewportMargins(m_margin - m_gap / 2, m_margin - m_gap / 2, m_margin - m_gap / 2, m_margin - m_gap / 2);
    setGridSize(QSize(cell + m_gap, m_cellHeight + m_gap));
}

// The viewport has its new width by now, and setting the grid size lays the items out again to
// match.
void AdaptiveGrid::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    relayout();
}

} // namespace wyvra
