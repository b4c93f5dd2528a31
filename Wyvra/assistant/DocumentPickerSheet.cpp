/*
 * Fills a stacked sheet with either an empty-state page or a list of rows made from m_docs. Each
 * show runs loadDocs(), which replaces m_docs and calls rebuild(); a row's click carries its index
 * to choose(), which hands the entry to the callback and dismisses the sheet. An index only means
 * something against the m_docs its row was built from, so code that replaces m_docs must rebuild
 * the rows as well.
 */
#include "Wyvra/assistant/DocumentPickerSheet.h"

#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The type badge: caption-2 semibold in the accent on a capsule of the accent at 0.12.
QWidget* typeBadge(const QString& text, QWidget* parent)
{
    const QFont font = ui::font(ui::TextStyle::caption2, QFont::DemiBold);
    auto* badge = new ui::Canvas([text, font](QPainter& p, const QRectF& box) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(BrandTheme::accent(), 0.12));
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        p.setFont(font);
        p.setPen(BrandTheme::accent());
        p.drawText(box, Qt::AlignCenter, text);
    }, parent);
    const QFontMetricsF metrics(font);
    // Rounded up so that a fractional width can't clip the text: an advance of 40.3 gives 41 + 12
    // = 53, which leaves about 6 on each side.
    badge->setFixedSize(int(std::ceil(metrics.horizontalAdvance(text))) + 12, int(std::ceil(metrics.height())) + 4);
    return badge;
}

} // namespace

DocumentPickerSheet::DocumentPickerSheet(std::function<void(const DocumentEntry&)> onSelect, QWidget* parent)
    : QWidget(parent)
    , m_onSelect(std::move(onSelect))
    , m_empty(new ui::ContentUnavailable(u"doc"_s, tr("Nothing to Add To"),
                                         tr("Create a note or document first, then you can add chats to it."), this))
{
    setObjectName(u"documentPickerSheet"_s);
    auto* cancel = new BarButton(tr("Cancel"), [this] { Sheet::dismiss(this); });
    cancel->setObjectName(u"cancelButton"_s);
    m_stack = ui::sheetPage(this, tr("Add to Notebook or Document"), cancel);
    m_stack->addWidget(m_empty);
    // Colours are renewed from the m_docs already held, without another database read. Until the
    // first load there is no list, and only the empty page is restyled.
    ui::followAppearance(this, [this] {
        static_cast<ui::ContentUnavailable*>(m_empty)->restyle();
        if (m_list)
            rebuild(); // row labels take their colours when made
    });
}

QString DocumentPickerSheet::badgeText(const QString& type)
{
    return type == u"notebook"_s ? tr("Notebook") : tr("Doc");
}

void DocumentPickerSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    loadDocs();
}

void DocumentPickerSheet::loadDocs()
{
    QList<DocumentEntry> all = DocumentDatabase::shared().allDocuments();
    // Filtered before m_docs is set, so row indices and the empty test count only entries that can
    // be chosen: a database holding nothing but sketches shows the empty page.
    all.removeIf([](const DocumentEntry& entry) { return entry.type == u"sketch"_s; });
    m_docs = std::move(all);
    rebuild();
}

bool DocumentPickerSheet::showsNothingToAddTo() const
{
    return m_stack->currentWidget() == m_empty;
}

void DocumentPickerSheet::choose(qsizetype index)
{
    if (index < 0 || index >= m_docs.size())
        return;
    // A copy, since the callback may reload m_docs or delete the sheet, and a reference into the
    // list would then dangle.
    const DocumentEntry chosen = m_docs[index];
    QPointer<DocumentPickerSheet> self(this);
    if (m_onSelect)
        m_onSelect(chosen);
    if (self)
        Sheet::dismiss(this);
}

void DocumentPickerSheet::rebuild()
{
    // Starts over, because the labels made through the old value belong to rows that are about to
    // go.
    m_tints = ui::Tints();
    if (m_list) {
        m_stack->removeWidget(m_list);
        // Later: the press that rebuilds the list may come from one of its rows.
        m_list->hide();
        m_list->setParent(nullptr);
        m_list->deleteLater();
        // Nulled before the early return below, so that with no documents neither the appearance
        // handler nor the next rebuild touches the discarded list.
        m_list = nullptr;
    }
    if (m_docs.isEmpty()) {
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    m_list = new ui::GroupedPage(this);
    m_list->setObjectName(u"documentList"_s);
    ui::GroupedSection* section = m_list->addSection();
    for (qsizetype i = 0; i < m_docs.size(); ++i) {
        const DocumentEntry& entry = m_docs[i];
        auto* row = new ui::RowButton;
        row->setObjectName(u"documentRow"_s);
        const QString title = entry.title.isEmpty() ? tr("Untitled") : entry.title;
        row->setAccessibleName(title);
        // The index is captured by value and stays right because rows and m_docs are replaced
        // together.
        connect(row, &QAbstractButton::clicked, this, [this, i] { choose(i); });
        auto* texts = new QWidget(row);
        auto* textColumn = new QVBoxLayout(texts);
        textColumn->setContentsMargins(0, 4, 0, 4);
        textColumn->setSpacing(4);
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        auto* titleLabel = m_tints.label(title, ui::font(ui::TextStyle::subheadline, QFont::Bold), ui::Tints::primary(), texts);
        titleLabel->setWordWrap(false);
        // Ignored lets a long title be cut short instead of widening the row; the minimum of 40
        // keeps some of it in view beside the badge.
        titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        titleLabel->setMinimumWidth(40);
        line->addWidget(titleLabel, 1);
        line->addWidget(typeBadge(badgeText(entry.type), texts), 0, Qt::AlignVCenter);
        line->addStretch(0);
        textColumn->addLayout(line);
        if (!entry.content.isEmpty()) {
            // Cut to 300 characters before the white space is collapsed, so a long document costs
            // little here. The height then stops at two lines: a line spacing of 15 gives 31.
            auto* preview = m_tints.label(entry.content.left(300).simplified(), ui::font(ui::TextStyle::caption),
                                          ui::Tints::secondary(), texts);
            preview->setObjectName(u"contentPreview"_s);
            preview->setMaximumHeight(preview->fontMetrics().lineSpacing() * 2 + 1);
            textColumn->addWidget(preview);
        }
        row->row()->addWidget(texts, 1);
        section->addRow(row, true);
    }
    m_list->restyleList();
    m_stack->addWidget(m_list);
    m_stack->setCurrentWidget(m_list);
    // After the list's palette: the rows' own colours stay on top.
    m_tints.restyle();
}

} // namespace wyvra
