#pragma once

#include "Wyvra/richtext/AttributedText.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Rich document bodies are stored as RTF (a document's contentRTF is its Base64). This codec
// writes exactly the attributes of our text model (fonts and traits, colours, underline, strike,
// links, paragraph alignment, indents, spacing and wrapping) and reads them back unchanged; RTF from elsewhere is
// read as far as those attributes go, and everything else in it is passed over.
namespace wyvra::RtfCodec {

QByteArray write(const AttributedText& text);
// Nothing when the bytes are not RTF at all.
std::optional<AttributedText> read(const QByteArray& rtf);

// The stored form: Base64 of the RTF.
QString toBase64(const AttributedText& text);
std::optional<AttributedText> fromBase64(const QString& base64);
// The whole paragraphs at the start of a stored body that hold at least `characters` characters
// (fewer when the body ends before), read from the start of its Base64 alone: what a long body
// shows first. Without its last line break; nothing when no paragraph ends within reach.
std::optional<AttributedText> leadingParagraphsFromBase64(const QString& base64, int characters);

// A document's body as styled text: its rich form when that reads and holds the same characters as
// its plain content, else the plain content itself.
AttributedText documentBody(const std::optional<QString>& contentRTF, const QString& content);

} // namespace wyvra::RtfCodec
