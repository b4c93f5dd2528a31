#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace wyvra {

// A link split as it was written. QUrl folds the case of scheme and host, decodes percent escapes
// and full-width letters in the host; the router compares the text the sender wrote.
struct DeepLink {
    QString text;                    // the whole link
    QString scheme;                  // before the first ":"
    std::optional<QString> host;     // the authority's host, absent without "//"
    QStringList pathComponents;      // percent-decoded segments; "/" first when the path starts with one
    QString query;                   // after "?", still encoded

    static DeepLink parse(const QString& text);

    // The decoded value of the first query item of that name that has a value.
    std::optional<QString> queryValue(const QString& name) const;
};

} // namespace wyvra
