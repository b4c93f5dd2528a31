/*
 * Shows image sessions as a card of clickable rows, or an empty notice when there are none. New
 * sessions and a change of appearance both lead to rebuild, which throws the rows away and makes
 * new ones from m_sessions. Each row carries its session's id as a property; eventFilter reads it
 * back through sessionOf to find which session a context menu or key press is meant for. Clicks
 * and deletions are handed to the owner's closures and leave m_sessions as it is, so a deleted
 * session stays listed until the owner calls setSessions.
 */
#include "Wyvra/imagestudio/ImageSessionHistorySheet.h"

#include "Wyvra/imagestudio/ImageStudioView.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "Wyvra/ui/Counted.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// One line, cut with an ellipsis at whatever width the row gives it; text() keeps it whole.
class OneLineLabel final : public QLabel {
public:
    using QLabel::QLabel;
    // QLabel asks for its full text width as a minimum, which would let a long title widen the
    // row; zero lets the layout squeeze it.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, width()));
    }
};

} // namespace

ImageSessionHistorySheet::ImageSessionHistorySheet(QList<ImageSession> sessions,
                                                   std::function<std::optional<QString>(const ImageSession&)> coverFor,
                                                   std::function<qsizetype(const ImageSession&)> countFor,
                                                   std::function<void(const ImageSession&)> onSelect,
                                                   std::function<void(const ImageSession&)> onDelete, QWidget* parent)
    : QWidget(parent), m_sessions(std::move(sessions)), m_coverFor(std::move(coverFor)), m_countFor(std::move(countFor)),
      m_onSelect(std::move(onSelect)), m_onDelete(std::move(onDelete))
{
    setObjectName(u"imageHistorySheet"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The bar: the title inline, "Done" at the trailing end.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 6, 6, 6);
    auto* title = new QLabel(tr("Image Sessions"), this);
    title->setObjectName(u"historyTitle"_s);
    title->setFont(ui::font(ui::TextStyle::headline));
    title->setAlignment(Qt::AlignCenter);
    auto* done = new BarButton(tr("Done"), [this] { Sheet::dismiss(this); }, this);
    done->setObjectName(u"historyDone"_s);
    // As wide as the Done button, to balance it on the other side and keep the title near the
    // middle.
    bar->addSpacing(done->sizeHint().width());
    bar->addWidget(title, 1);
    bar->addWidget(done);
    column->addLayout(bar);
    m_stack = new QStackedLayout;
    m_empty = new ui::ContentUnavailable(u"clock.arrow.circlepath"_s, tr("No Sessions Yet"),
                                         tr("Each set of images you create appears here."), this);
    m_empty->setObjectName(u"historyEmpty"_s);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"historyList"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    m_list = new QWidget;
    auto* page = new QVBoxLayout(m_list);
    page->setContentsMargins(16, 8, 16, 16);
    auto* card = new ui::GroupedCard(QMargins(0, 4, 0, 4), 0, m_list);
    m_rows = static_cast<QVBoxLayout*>(card->layout());
    page->addWidget(card);
    page->addStretch(1);
    scroll->setWidget(m_list);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(scroll);
    column->addLayout(m_stack, 1);
    // Rows take their colours when they are built, so a change of appearance needs new rows, not
    // just a new palette. The callback uses m_rows, m_stack and m_list, so it is registered after
    // they are set.
    ui::followAppearance(this, [this] {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, ui::SystemColors::current().groupedBackground);
        setPalette(palette);
        setAutoFillBackground(true);
        rebuild();
    });
    rebuild();
}

void ImageSessionHistorySheet::setSessions(QList<ImageSession> sessions)
{
    m_sessions = std::move(sessions);
    rebuild();
}

void ImageSessionHistorySheet::select(const ImageSession& session)
{
    // Closing is the owner's part.
    if (m_onSelect)
        m_onSelect(session);
}

void ImageSessionHistorySheet::remove(const ImageSession& session)
{
    // No question asked; the row goes when the owner's list no longer holds it.
    if (m_onDelete)
        m_onDelete(session);
}

// Null when the object has no id property or its session is no longer in the list. The pointer
// refers to an element of m_sessions and holds only until the list is replaced.
const ImageSession* ImageSessionHistorySheet::sessionOf(QObject* row) const
{
    const QVariant id = row->property("sessionId");
    if (!id.isValid())
        return nullptr;
    for (const ImageSession& session : m_sessions)
        if (session.id.toString() == id.toString())
            return &session;
    return nullptr;
}

void ImageSessionHistorySheet::rebuild()
{
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop; without hiding, the old row could stay visible
            // beside the new ones until then.
            widget->hide();
            widget->deleteLater(); // may be inside its own event
        }
        delete item;
    }
    // setWidget put m_list inside the scroll area's viewport, so two parents up is the scroll area
    // itself, the page that was added to the stack.
    m_stack->setCurrentWidget(m_sessions.isEmpty() ? m_empty : m_list->parentWidget()->parentWidget());
    const ui::SystemColors& colours = ui::SystemColors::current();
    for (const ImageSession& session : m_sessions) {
        auto* row = new ui::RowButton(m_list);
        row->setObjectName(u"historyRow"_s);
        row->setProperty("sessionId", session.id.toString());
        // Lets a click or Tab give the row the keyboard focus, without which its key presses would
        // not reach the filter.
        row->setFocusPolicy(Qt::StrongFocus);
        row->setContextMenuPolicy(Qt::DefaultContextMenu);
        row->installEventFilter(this);
        QHBoxLayout* layout = row->row();
        layout->setSpacing(12);
        // With no closure or no cover the thumbnail is left out and the texts take its place.
        if (const std::optional<QString> cover = m_coverFor ? m_coverFor(session) : std::nullopt) {
            auto* thumb = new StoredImageView(*cover, true, row);
            thumb->setObjectName(u"historyCover"_s);
            thumb->setFixedSize(44, 44);
            thumb->setRadius(8);
            // The thumbnail and both labels let the mouse through, so a press on them lands on the
            // row button.
            thumb->setAttribute(Qt::WA_TransparentForMouseEvents);
            layout->addWidget(thumb);
        }
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto* title = new OneLineLabel(row);
        title->setObjectName(u"historyRowTitle"_s);
        title->setFont(ui::font(ui::TextStyle::subheadline, QFont::Bold));
        ui::setTextColor(title, colours.label);
        const QString text = session.title.isEmpty() ? tr("Untitled") : session.title;
        title->setText(text);
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        title->setToolTip(text);
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(title);
        auto* count = new QLabel(ui::counted(m_countFor ? m_countFor(session) : 0, tr("%1 image"), tr("%1 images")), row);
        count->setObjectName(u"historyRowCount"_s);
        count->setFont(ui::font(ui::TextStyle::caption2));
        ui::setTextColor(count, colours.tertiaryLabel);
        count->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(count);
        layout->addLayout(texts, 1);
        // Captured by value: the click comes after this loop has ended, when m_sessions may hold
        // other elements.
        const ImageSession chosen = session;
        connect(row, &QAbstractButton::clicked, this, [this, chosen] { select(chosen); });
        m_rows->addWidget(row);
    }
}

// Sees the rows' events before the rows do. Returning true consumes the event; one from an object
// with no known session goes on to QWidget.
bool ImageSessionHistorySheet::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ContextMenu) {
        if (const ImageSession* session = sessionOf(watched)) {
            // exec runs its own event loop, in which setSessions could replace the list and leave
            // the pointer dangling, hence the copy.
            const ImageSession target = *session;
            QMenu menu(this);
            QAction* remove = menu.addAction(tr("Delete"));
            remove->setObjectName(u"historyDelete"_s);
            // exec returns null when the menu is closed without a choice, so nothing is deleted
            // then. "this->" is needed since the local action hides the method of that name.
            if (menu.exec(static_cast<QContextMenuEvent*>(event)->globalPos()) == remove)
                this->remove(target);
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            if (const ImageSession* session = sessionOf(watched)) {
                remove(*session);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace wyvra
