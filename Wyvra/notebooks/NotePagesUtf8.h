#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace wyvra {

// A notebook's pages JSON as each page's UTF-8, its whole UTF-8 being "[" + the pages joined by
// "," + "]": what a save hands on in place of the whole text, which runs to megabytes while a save
// after one stroke changes one page. Immutable: copies share it, and each page's bytes stay in the
// buffer they were read or written in, which it keeps alive.
class NotePagesUtf8 final {
public:
    NotePagesUtf8() = default; // none: no pages
    // `owners` hold the bytes the pages view.
    NotePagesUtf8(QList<QByteArrayView> pages, QList<QByteArray> owners);

    bool isNull() const { return !m_data; }
    const QList<QByteArrayView>& pages() const;
    // The whole pages text, as reading the joined bytes would make it; nothing when null.
    std::optional<QString> text() const;
    // That text's UTF-8 piece after piece, for a reader that streams it: "[", the pages between
    // commas, "]" (a page whose bytes are not valid UTF-8 as the text holds it).
    void forEachUtf8Piece(const std::function<void(QByteArrayView)>& take) const;

    friend bool operator==(const NotePagesUtf8& a, const NotePagesUtf8& b);

private:
    struct Data {
        QList<QByteArrayView> pages;
        QList<QByteArray> owners;
    };
    std::shared_ptr<const Data> m_data;
};

} // namespace wyvra
