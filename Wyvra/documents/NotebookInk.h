#pragma once

#include "Wyvra/ink/InkCodec.h"
#include "Wyvra/notebooks/NotePage.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// A notebook's pages and the ink format: the pages written as a "notebook" ink document, and such
// a document read back into pages. Ids are written as upper-case UUID texts, a repeated one with
// "-2", "-3", ..., and read back through InkCodec::stableUUID, so a page and a block keep their
// ids on every device.
namespace wyvra::InkCodec {

struct ImportedBlock {
    QUuid id;
    NoteBlockKind kind = NoteBlockKind::text;
    QString text;                     // text blocks
    std::optional<QString> inkBase64; // ink blocks with strokes: the stored drawing
    double inkHeight = 0;             // ink blocks, in canvas points

    friend bool operator==(const ImportedBlock&, const ImportedBlock&) = default;
};

struct ImportedPage {
    QUuid id;
    PaperStyle paper = PaperStyle::clean;
    QList<ImportedBlock> blocks;

    friend bool operator==(const ImportedPage&, const ImportedPage&) = default;
};

// The notebook's pages as ink at `scale` canvas points per unit, `w` wide, or fitted to the
// strokes and the view's width when `fitWidth`; nothing when the pages or a drawing cannot be read.
std::optional<InkDocument> encodeNotebook(const std::optional<QString>& pagesText, double w, bool fitWidth, double scale,
                                          double viewWidth);
// The pages of notebook ink at `scale`; nothing when a stroke cannot be drawn (malformedStroke).
std::optional<QList<ImportedPage>> importPages(const InkDocument& document, double scale);

} // namespace wyvra::InkCodec
