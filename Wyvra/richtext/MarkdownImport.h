#pragma once

#include "Wyvra/richtext/AttributedText.h"
#include "Wyvra/richtext/MarkdownParsing.h"

#include <QFont>

// The pieces of RichTextController::importMarkdown: how each markdown block is laid out as editor
// text in a base font.
namespace wyvra::MarkdownImport {

QFont qtFont(const RichFont& font);
// A marker's width with its digits drawn as zeros, so that numbers of one length line up.
double markerWidth(const QString& marker, const RichFont& font);
double numberedMarkerWidth(const QList<MarkdownParsing::Kind>& blocks, const RichFont& font);
AttributedText attributedBlock(const MarkdownParsing::Kind& block, const RichFont& base, double numberedColumn,
                               double spacingAfter);
AttributedText attributedTable(const MarkdownParsing::MDTable& table, const RichFont& base, double spacingAfter);
QStringList tableRowLines(const QStringList& row, int columns, int width,
                          const QList<MarkdownParsing::MDAlignment>& alignments);
QStringList wrapCell(const QString& text, int width);

} // namespace wyvra::MarkdownImport
