/*
 * Turns a styled text into one line of plain text, so that a test can compare its runs with a
 * stored string. The walk goes run by run in order, writing offsets and attributes but not the
 * characters, which a caller has to compare separately. Separators, order and number formats are
 * part of the result: changing one changes what stored strings must say.
 */
#pragma once

#include "Wyvra/richtext/AttributedText.h"
#include "Wyvra/richtext/RichHTMLStyle.h"

#include <QStringList>

namespace wyvra::RichHTML {

// A styled text written out run by run, every attribute that is present named, so that two
// readings compare as text. The system's body face is written "body", whatever it is here.
inline QString describe(const RichColor& color)
{
    // Alpha comes first in each half: opaque red in both appearances reads #ffff0000/#ffff0000.
    return color.light.name(QColor::HexArgb) + QLatin1Char('/') + color.dark.name(QColor::HexArgb);
}

inline QString dump(const AttributedText& text)
{
    QStringList runs;
    for (const AttributedText::Run& run : text.runs()) {
        const TextAttributes& a = run.attributes;
        QStringList parts{QStringLiteral("%1+%2").arg(run.start).arg(run.length)};
        if (a.font) {
            QString flags;
            if (a.font->bold)
                flags += QLatin1Char('b');
            if (a.font->italic)
                flags += QLatin1Char('i');
            if (a.font->monospace)
                flags += QLatin1Char('m');
            // A font without a family keeps its empty name, even if the body font's family were
            // empty as well.
            const bool body = !a.font->family.isEmpty() && a.font->family == bodyFont().family;
            parts << QStringLiteral("font(%1,%2,%3,%4)")
                         .arg(body ? QStringLiteral("body") : a.font->family)
                         .arg(a.font->pointSize)
                         .arg(a.font->weight)
                         .arg(flags);
        }
        if (a.foreground)
            parts << QStringLiteral("fg(%1)").arg(describe(*a.foreground));
        if (a.background)
            parts << QStringLiteral("bg(%1)").arg(describe(*a.background));
        if (a.underline)
            parts << QStringLiteral("u%1").arg(a.underline);
        if (a.strike)
            parts << QStringLiteral("s%1").arg(a.strike);
        if (a.link)
            parts << QStringLiteral("link(%1)").arg(*a.link);
        if (a.paragraph) {
            parts << QStringLiteral("para(%1,%2,%3)")
                         .arg(int(a.paragraph->alignment))
                         .arg(a.paragraph->headIndent)
                         .arg(a.paragraph->firstLineHeadIndent);
        }
        // A run with no attributes still leaves its offsets, such as 0+5.
        runs << parts.join(QLatin1Char(' '));
    }
    return runs.join(QStringLiteral(" | "));
}

} // namespace wyvra::RichHTML
