#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSizeF>
#include <QString>

#include <optional>

namespace wyvra::testing {

// Poppler's command-line tools over PDF bytes: the document information (pdfinfo's "Key: value"
// lines), the text of each page (pdftotext, pages split at form feeds). Nothing when the tools
// are missing or refuse the file.
bool hasPdfTools();
std::optional<QMap<QString, QString>> pdfInfo(const QByteArray& pdf);
// The size of each page, in points, from pdfInfo's "Page N size" lines.
QList<QSizeF> pdfPageSizes(const QMap<QString, QString>& info);
std::optional<QStringList> pdfPageTexts(const QByteArray& pdf);

} // namespace wyvra::testing
