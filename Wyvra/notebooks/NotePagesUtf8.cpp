/*
 * Holds a notebook's pages as views into shared byte buffers and gives them out as a list, as one
 * text or as a stream of pieces, without first joining them. A null object has no data at all,
 * which is different from one with zero pages.
 */
#include "Wyvra/notebooks/NotePagesUtf8.h"

#include "Wyvra/notebooks/NotePage.h"

namespace wyvra {

// The owners must cover the buffer behind each view; they are kept only to hold that memory.
NotePagesUtf8::NotePagesUtf8(QList<QByteArrayView> pages, QList<QByteArray> owners)
    : m_data(std::make_shared<const Data>(Data{std::move(pages), std::move(owners)}))
{
}

const QList<QByteArrayView>& NotePagesUtf8::pages() const
{
    // Static, so the reference returned for a null object stays valid.
    static const QList<QByteArrayView> none;
    return m_data ? m_data->pages : none;
}

std::optional<QString> NotePagesUtf8::text() const
{
    if (!m_data)
        return std::nullopt;
    return NotePage::textOfPagesUtf8(m_data->pages);
}

void NotePagesUtf8::forEachUtf8Piece(const std::function<void(QByteArrayView)>& take) const
{
    if (!m_data)
        return;
    // Zero pages stream as "[" and "]"; a null object streams nothing.
    take("[");
    for (qsizetype p = 0; p < m_data->pages.size(); ++p) {
        if (p)
            take(",");
        const QByteArrayView bytes = m_data->pages[p];
        // Bytes that are not UTF-8 are read as the text reads them; a page stands between ASCII
        // commas, so it reads alone as it does in the whole.
        if (bytes.isValidUtf8())
            take(bytes);
        else
            take(QString::fromUtf8(bytes).toUtf8());
    }
    take("]");
}

bool operator==(const NotePagesUtf8& a, const NotePagesUtf8& b)
{
    // True for copies and for two null objects, without looking at a page.
    if (a.m_data == b.m_data)
        return true;
    if (!a.m_data || !b.m_data || a.m_data->pages.size() != b.m_data->pages.size())
        return false;
    for (qsizetype p = 0; p < a.m_data->pages.size(); ++p) {
        const QByteArrayView x = a.m_data->pages[p];
        const QByteArrayView y = b.m_data->pages[p];
        // Pages viewing the same memory at the same length are equal without comparing bytes,
        // which keeps the test cheap when most pages are shared.
        if (x.size() != y.size() || (x.data() != y.data() && x != y))
            return false;
    }
    return true;
}

} // namespace wyvra
