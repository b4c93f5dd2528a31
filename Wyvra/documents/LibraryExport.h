#pragma once

#include "Wyvra/core/ServiceSeam.h"
#include "Wyvra/documents/DocumentEntry.h"
#include "Wyvra/notebooks/NotePage.h"
#include "Wyvra/richtext/AttributedText.h"

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class QMenu;
class QPainter;
class QRectF;
class QWidget;

namespace wyvra {

class Drawing;

// Library items as PDF and PNG files for the user: one folder per export under the caches'
// "Exports" folder, pruned after an hour, handed over through a save dialog or a small share sheet.
// Rendering is plain code over Qt's text layout and PDF writer; it touches no widget.
namespace LibraryExport {

enum class Failure { nothingToExport, unreadable, writeFailed };
QString message(Failure failure);

// The written file, or why there is none.
struct Outcome {
    QString file;
    std::optional<Failure> failure;
    bool succeeded() const { return !failure; }
};

// Pages, in points.
inline constexpr QSizeF letter{612, 792};
inline constexpr QSizeF a4{595.28, 841.89};
// Letter for the 14 regions that use it (two-letter codes), A4 everywhere else.
QSizeF pageSizeFor(const QString& regionCode);
QSizeF pageSize(); // of the system locale's region

inline constexpr int maximumPages = 2000;
inline constexpr double documentMargin = 54;

// Text colours that read on white paper: light colours resolved, near-white and near-black greys
// black, near-white highlights gone, links blue and underlined.
AttributedText printable(const AttributedText& text);
bool isExtremeGray(const QColor& color);

// The document's PDF: the trimmed title as a heading (when there is one), then the body, flowed
// over pages with 54-point margins, numbered from two pages on.
QByteArray documentPDF(const QString& title, const AttributedText& body, QSizeF page);
// One PDF page per notebook page with content, on its paper; taller content makes a taller page.
QByteArray notebookPDF(const QString& title, const QList<NotePage>& pages, QSizeF page);
// The same pages one under another in one opaque picture, 12 points of grey between two, at two
// pixels a point unless its longer side would pass 16,384 pixels.
inline constexpr double notebookPageGap = 12;
inline constexpr double notebookImageLongerSide = 16384;
QImage notebookImage(const QList<NotePage>& pages, QSizeF page);

// A notebook page laid out for drawing.
struct LaidBlock {
    double height = 0;
    std::optional<AttributedText> text;
    std::shared_ptr<const Drawing> drawing;
};
struct Laid {
    PaperStyle style = PaperStyle::clean;
    QList<LaidBlock> blocks;
    double contentHeight = 0;
};
using DrawingCache = QHash<QUuid, std::shared_ptr<const Drawing>>;
Laid layPage(const NotePage& page, const DrawingCache& drawings, double contentWidth);
void drawPaper(QPainter& painter, PaperStyle style, const QRectF& page);

// A sketch as an opaque image of its strokes with a 24-point margin, about 4096 pixels on its
// longer side; a null image when it has no strokes.
QImage renderDrawing(const Drawing& drawing);
// That image as a one-page PDF; nothing when there is no image.
std::optional<QByteArray> drawingPDF(const Drawing& drawing, const QString& title);

// A safe file name: forbidden and control characters become spaces, white space is collapsed,
// leading dots go, at most 80 characters, "Untitled" when nothing is left; then the extension.
QString fileName(const QString& title, const QString& extension);
// <caches>/Exports
QString exportsFolder();
// Prunes exports older than an hour, then writes the data into a fresh folder; the file's path,
// nothing when it could not be written.
std::optional<QString> writeExport(const QByteArray& data, const QString& fileName);

// A stored item by its type: sketches and notebooks as PNG (`image`) or PDF, documents as PDF.
Outcome exportEntry(const DocumentEntry& entry, bool image);
Outcome exportDocumentPDF(const QString& title, const AttributedText& body);
Outcome exportNotebookPDF(const QString& title, const QList<NotePage>& pages);
Outcome exportNotebookPNG(const QString& title, const QList<NotePage>& pages);

// Where results are shown: the active window. Tests install one that records.
class Presenter : public ServiceSeam<Presenter> {
public:
    // With `share`, a small sheet that copies the file's address or shows it in its folder;
    // without, a save dialog that puts a copy where the user chooses. Nothing without a window.
    virtual void presentFile(const QString& file, bool share);
    // The "Couldn't Export" alert.
    virtual void presentFailure(const QString& message);
};

// The export entries of every library list's context menu.
enum class MenuAction { pdf, png, share };
inline constexpr int menuPresentationDelayMs = 350;
QList<MenuAction> menuActions(const QString& type);
void addMenuItems(QMenu& menu, const DocumentEntry& entry);
// Exports at once and presents the result 0.35 s later.
void runMenuAction(const DocumentEntry& entry, MenuAction action);

} // namespace LibraryExport

} // namespace wyvra
