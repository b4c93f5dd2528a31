#pragma once

#include "Wyvra/ink/InkCodec.h"
#include "Wyvra/richtext/AttributedText.h"
#include "Wyvra/sync/SyncRecords.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The conversions between a document's text forms that the sync needs: stored RTF to text, a
// notebook's server text against the text in its ink, and a text written into ink.
namespace wyvra::LibrarySync {

// The styled text of RTF data; nothing when it is not readable as RTF.
std::optional<AttributedText> rtfToText(const QByteArray& rtf);

// Whether two texts have the same words (split at Unicode white space).
bool sameWords(const QString& a, const QString& b);

// The server's notebook text when it was edited after the ink (strictly later) and differs in
// words from `inkText`; a rich body is flattened to plain text first.
std::optional<QString> serverNotebookText(const RemoteDocument& document, const QString& inkText);

// The notebook ink with `text` as its only text block, at the top of the first page; the ink
// blocks stay where they are.
InkDocument replacingNotebookText(const InkDocument& document, const QString& text);

} // namespace wyvra::LibrarySync
