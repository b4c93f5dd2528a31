/*
 * Shows the user's chats as a scrolling list, or a loading, error or empty page in its place. The
 * owner hands in its state through setState; if something changed, rebuild empties the list's
 * caches and picks the page. The list keeps no copy of the chats: its model, delegate and hit
 * tests read the sheet's own list by row. Clicks, keys and the menu become chat ids that go out
 * through the callbacks, and the rows change only when the owner hands in a new state.
 */
#include "Wyvra/assistant/SessionHistorySheet.h"

#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "Wyvra/ui/Counted.h"

#include <QAbstractListModel>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// The row's insets, the trash button's frame, and the mark icons' size.
constexpr int insetH = 16;
constexpr int rowPadH = 14;
constexpr int rowPadV = 10;
// The frame is the clickable area. The icon is drawn 9 inside it on each side, which leaves 34 -
// 18 = 16.
constexpr int trashFrame = 34;
constexpr int markSize = 12;
constexpr int previewLineCount = 2;

// Measuring, eliding and painting take their fonts from these functions, so row heights and
// shortened texts fit what is drawn. A font changed in one place only would break that.
QFont titleFont()
{
    return ui::font(ui::TextStyle::subheadline, QFont::Bold);
}
QFont previewFont()
{
    return ui::font(ui::TextStyle::caption);
}
QFont countFont()
{
    return ui::font(ui::TextStyle::caption2);
}

// The first lines of `text` that fit `width`, at most `maximum`: each of the text's own lines
// starts a new one, and the last shown ends in "…" when the text goes on.
QStringList previewLines(const QString& text, const QFont& font, int width, int maximum)
{
    QStringList lines;
    // Before the view has a usable width there is nothing to fit, and the width would be useless
    // to the layout below.
    if (width <= 0)
        return lines;
    const QFontMetrics metrics(font);
    // Only what two lines can show is laid out, however long the message.
    const QStringList paragraphs = text.left(1000).split(u'\n');
    // Remembers that text is left over, here because of the cut at 1000 characters. It decides at
    // the end whether the last line gets its "…".
    bool more = text.size() > 1000;
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        // Runs of white space become single spaces, and a line of the text that is blank takes up
        // no preview line.
        QString rest = paragraphs[p].simplified();
        if (rest.isEmpty())
            continue;
        if (lines.size() == maximum) {
            more = true;
            break;
        }
        while (!rest.isEmpty() && lines.size() < maximum) {
            // Only one line is laid out per pass, to learn where the text breaks at this width.
            // The remainder goes through the loop again until it is used up or the lines are full.
            QTextLayout layout(rest, font);
            layout.beginLayout();
            QTextLine line = layout.createLine();
            line.setLineWidth(width);
            layout.endLayout();
            // At least one character is taken per pass; a line of length zero would leave the
            // remainder unchanged and the loop would not end.
            const int length = std::max(line.textLength(), 1);
            lines << rest.left(length).trimmed();
            rest = rest.mid(length).trimmed();
        }
        if (!rest.isEmpty())
            more = true;
        // The lines are full, so the rest is searched for text that is not blank. With two lines,
        // "a\nb\n\n" shows "a" and "b", while "a\nb\nc" shows "a" and "b …".
        if (lines.size() == maximum && (more || p + 1 < paragraphs.size())) {
            for (qsizetype q = p + 1; q < paragraphs.size() && !more; ++q)
                more = !paragraphs[q].trimmed().isEmpty();
            break;
        }
    }
    if (more && !lines.isEmpty()) {
        QString& last = lines.last();
        // If the line with " …" added is too wide, elidedText shortens it and puts its own "…" at
        // the end. The other branch handles a result that lacks one, keeping the width of "…" free
        // first.
        const QString elided = metrics.elidedText(last + u" …"_s, Qt::ElideRight, width);
        last = elided.endsWith(u'…') ? elided : metrics.elidedText(last, Qt::ElideRight, width - metrics.horizontalAdvance(u'…')) + u'…';
        if (!last.endsWith(u'…'))
            last += u'…';
    }
    return lines;
}

} // namespace

// The chats, painted: the titles, the preview and the count of each row are drawn from the list
// as handed in, so ten thousand chats cost what the rows on screen cost.
class SessionHistorySheet::ChatList final : public QListView {
public:
    // Reads the sheet's list through a pointer, so it must be reset whenever that list is
    // replaced.
    class Model final : public QAbstractListModel {
    public:
        using QAbstractListModel::QAbstractListModel;
        // Rows have no children; only the invisible root, an invalid index, reports the chats.
        int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(sessions->size()); }
        QVariant data(const QModelIndex& index, int role) const override
        {
            if (!index.isValid() || index.row() >= sessions->size())
                return {};
            // The title is offered as text for accessibility and the view's own use. The delegate
            // does not ask for it here but reads the whole summary by row.
            if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
                return (*sessions)[index.row()].title;
            return {};
        }
        void reset()
        {
            // The sheet has already replaced its list at this point. The pair makes the view drop
            // its current row and its indexes and ask for the rows afresh.
            beginResetModel();
            endResetModel();
        }
        const QList<ChatSessionSummary>* sessions = nullptr;
    };

    class Delegate final : public QStyledItemDelegate {
    public:
        explicit Delegate(ChatList* list)
            : QStyledItemDelegate(list)
            , m_list(list)
        {
        }
        QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
        {
            const ChatSessionSummary* session = m_list->sessionAt(index.row());
            if (!session)
                return {};
            // A present but empty preview still takes its place.
            return {m_list->viewport()->width(), rowHeight(session->lastMessage.has_value())};
        }
        // Has to add up the same parts that paint steps through. With a title 18 high, a count 13
        // high and preview lines of 15, a row takes 20 + 18 + 4 + 13 = 55, and with a preview 55 +
        // 4 + 30 = 89.
        static int rowHeight(bool withPreview)
        {
            int height = 2 * rowPadV + QFontMetrics(titleFont()).height() + 4 + QFontMetrics(countFont()).height();
            if (withPreview)
                height += 4 + previewLineCount * QFontMetrics(previewFont()).lineSpacing();
            return height;
        }
        void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
        {
            const ChatSessionSummary* session = m_list->sessionAt(index.row());
            if (!session)
                return;
            const auto& colors = ui::SystemColors::current();
            const int count = m_list->model()->rowCount();
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            // One inset card holds every row: round its first and last corners.
            const QRectF box = QRectF(option.rect).adjusted(insetH, 0, -insetH, 0);
            QPainterPath shape;
            const double radius = 10;
            const bool first = index.row() == 0, last = index.row() == count - 1;
            // A row that is not at an end is drawn 10 too tall there, and the clip cuts the
            // rounding off. A middle row from 100 to 155 is drawn from 90 to 165 and shows
            // straight edges; a single row keeps its four round corners.
            shape.addRoundedRect(box.adjusted(0, first ? 0 : -radius, 0, last ? 0 : radius), radius, radius);
            painter->setClipRect(box);
            painter->fillPath(shape, (option.state & QStyle::State_Selected) ? colors.separator : colors.secondaryGroupedBackground);
            painter->setClipping(false);
            // The last row has the card's edge below it and needs no separator. The line starts at
            // the text's inset, not at the card's edge.
            if (!last) {
                painter->setPen(QPen(colors.separator, 0.5));
                painter->drawLine(QPointF(box.left() + rowPadH, box.bottom()), QPointF(box.right(), box.bottom()));
            }

            const Layout layout = Layout::of(box.toRect());
            double x = layout.text.left();
            const QFontMetrics titleMetrics(titleFont());
            const QRectF titleLine(x, layout.text.top(), layout.text.width(), titleMetrics.height());
            // Each mark that applies moves the title's start by 12 + 6 = 18, so two marks take 36.
            // titleText subtracts the same amount before eliding, and the two must change
            // together.
            for (const auto& [shown, symbol] : {std::pair{session->isShared.value_or(false), u"person.2.fill"},
                                                std::pair{session->hasGithubReview.value_or(false),
                                                          u"chevron.left.forwardslash.chevron.right"}}) {
                if (!shown)
                    continue;
                paintSymbol(*painter, QRectF(x, titleLine.center().y() - markSize / 2.0, markSize, markSize), symbol,
                            BrandTheme::accent());
                x += markSize + 6;
            }
            painter->setFont(titleFont());
            painter->setPen(colors.label);
            painter->drawText(QRectF(x, titleLine.top(), titleLine.right() - x, titleLine.height()), Qt::AlignLeft | Qt::AlignVCenter,
                              m_list->titleText(index.row()));
            double y = titleLine.bottom() + 4;
            if (session->lastMessage) {
                const QFontMetrics previewMetrics(previewFont());
                painter->setFont(previewFont());
                painter->setPen(colors.secondaryLabel);
                for (const QString& line : m_list->previewText(index.row())) {
                    painter->drawText(QRectF(layout.text.left(), y, layout.text.width(), previewMetrics.lineSpacing()),
                                      Qt::AlignLeft | Qt::AlignVCenter, line);
                    y += previewMetrics.lineSpacing();
                }
                // Counted from the full preview height and not from the lines drawn, so the
                // message count stays at the same place under a preview of one line or none, as
                // rowHeight assumes.
                y = titleLine.bottom() + 4 + previewLineCount * previewMetrics.lineSpacing() + 4;
            }
            painter->setFont(countFont());
            painter->setPen(colors.tertiaryLabel);
            painter->drawText(QRectF(layout.text.left(), y, layout.text.width(), QFontMetrics(countFont()).height()),
                              Qt::AlignLeft | Qt::AlignVCenter,
                              ui::counted(session->messageCount, SessionHistorySheet::tr("%1 message"), SessionHistorySheet::tr("%1 messages")));
            paintSymbol(*painter, QRectF(layout.trash).adjusted(9, 9, -9, -9), u"trash", colors.secondaryLabel);
            painter->restore();
        }

    private:
        ChatList* m_list;
    };

    // Where a row's parts lie within its card.
    struct Layout {
        QRect text;
        QRect trash;
        // Shared by painting, eliding and hit testing, so a click lands on what is seen. QRect's
        // right() is left + width - 1: a card from 0 that is 300 wide puts the trash frame at 299
        // - 6 - 34 = 259 and leaves 259 - 6 - 14 = 239 for the text.
        static Layout of(const QRect& card)
        {
            const QRect trash(card.right() - 6 - trashFrame, card.center().y() - trashFrame / 2, trashFrame, trashFrame);
            const QRect text(card.left() + rowPadH, card.top() + rowPadV, trash.left() - 6 - card.left() - rowPadH, card.height() - 2 * rowPadV);
            return {text, trash};
        }
    };

    ChatList(SessionHistorySheet* sheet)
        : QListView(sheet)
        , m_sheet(sheet)
        , m_model(new Model(this))
    {
        setObjectName(u"historyList"_s);
        // Must come before setModel, because the view may ask for the row count at once and
        // rowCount follows this pointer. The list it points to is a member of the sheet, so its
        // address stays the same when its contents are replaced.
        m_model->sessions = &sheet->m_sessions;
        setModel(m_model);
        setItemDelegate(new Delegate(this));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        verticalScrollBar()->setSingleStep(24);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setResizeMode(QListView::Adjust);
        // Makes the view emit customContextMenuRequested, which is handled below.
        setContextMenuPolicy(Qt::CustomContextMenu);
        setViewportMargins(0, 8, 0, 8);
        setStyleSheet(u"QListView { background: transparent; }"_s);
        connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
            // A point below the last row gives an invalid index with row -1, for which sessionAt
            // returns null, so no menu opens.
            const ChatSessionSummary* session = sessionAt(indexAt(point).row());
            if (!session)
                return;
            // Marks the row that the menu belongs to.
            setCurrentIndex(indexAt(point));
            auto* menu = new QMenu(this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            // The id is copied, not the summary's pointer: the list may be replaced while the menu
            // is open, and the pointer would then dangle.
            menu->addAction(symbolIcon(u"trash"_s), SessionHistorySheet::tr("Delete"), this,
                            [this, id = session->id] { m_sheet->remove(id); });
            // popup returns at once, so the menu cannot live on the stack; it deletes itself when
            // closed.
            menu->popup(viewport()->mapToGlobal(point));
        });
    }

    // The sheet's list changed.
    void refresh()
    {
        // The caches are keyed by row, and a row may now hold another chat. They are emptied
        // before the reset, so that nothing asked for during it gets an old text.
        m_titles.clear();
        m_previews.clear();
        m_model->reset();
    }
    // The pointer leads into the sheet's list and holds only until that list changes. Callers that
    // go on to a callback copy the id first. Row -1, from an invalid index, gives null.
    const ChatSessionSummary* sessionAt(int row) const
    {
        const QList<ChatSessionSummary>& sessions = m_sheet->m_sessions;
        return row >= 0 && row < sessions.size() ? &sessions[row] : nullptr;
    }
    // In viewport coordinates, so it moves as the list scrolls. The side inset must match the one
    // the delegate paints with.
    QRect cardRect(int row) const { return visualRect(m_model->index(row)).adjusted(insetH, 0, -insetH, 0); }
    QRect trashRect(int row) const { return Layout::of(cardRect(row)).trash; }
    // Only the width is used, so the height of 80 has no effect. A viewport 332 wide gives a card
    // of 300 and a text width of 239.
    int textWidth() const { return Layout::of(QRect(0, 0, viewport()->width() - 2 * insetH, 80)).text.width(); }

    // Elided once per width: rows repaint far more often than the list or the width changes.
    QString titleText(int row) const
    {
        const ChatSessionSummary* session = sessionAt(row);
        if (!session)
            return {};
        // Has to run before the lookup, or a text cut for the previous width could be returned.
        checkWidth();
        if (const auto it = m_titles.constFind(row); it != m_titles.cend())
            return *it;
        int width = textWidth();
        // The two flags count as 0 or 1, giving the number of marks that stand before the title.
        width -= (session->isShared.value_or(false) + session->hasGithubReview.value_or(false)) * (markSize + 6);
        const QString shown = QFontMetrics(titleFont()).elidedText(session->title.simplified(), Qt::ElideRight, width);
        m_titles.insert(row, shown);
        return shown;
    }
    QStringList previewText(int row) const
    {
        // An absent preview gives no lines. One that is present but empty is laid out and
        // remembered as an empty list, while its row still keeps the space.
        const ChatSessionSummary* session = sessionAt(row);
        if (!session || !session->lastMessage)
            return {};
        checkWidth();
        if (const auto it = m_previews.constFind(row); it != m_previews.cend())
            return *it;
        const QStringList lines = previewLines(*session->lastMessage, previewFont(), textWidth(), previewLineCount);
        m_previews.insert(row, lines);
        return lines;
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The base class goes first, so the view finishes its own handling of the click before a
        // callback may replace the rows.
        QListView::mouseReleaseEvent(event);
        if (event->button() != Qt::LeftButton)
            return;
        const QPoint point = event->position().toPoint();
        const int row = indexAt(point).row();
        const ChatSessionSummary* session = sessionAt(row);
        // The row reaches across the whole viewport but the card is inset, so clicks in the side
        // margins do nothing.
        if (!session || !cardRect(row).contains(point))
            return;
        // Copied out before the callback, which may lead to a new list and leave the summary's
        // pointer dangling.
        const qint64 id = session->id;
        if (trashRect(row).contains(point))
            m_sheet->remove(id);
        else
            m_sheet->select(id);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Without a current row the keys go to the base class untouched. With one, the delete and
        // return keys end here, so the view does not act on them too.
        if (const ChatSessionSummary* session = sessionAt(currentIndex().row())) {
            const qint64 id = session->id;
            if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
                m_sheet->remove(id);
                return;
            }
            if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
                m_sheet->select(id);
                return;
            }
        }
        QListView::keyPressEvent(event);
    }

private:
    // Empties both caches when the viewport's width has changed. It is called from const getters,
    // which is why the caches and the width are mutable.
    void checkWidth() const
    {
        if (m_elidedWidth == viewport()->width())
            return;
        m_elidedWidth = viewport()->width();
        m_titles.clear();
        m_previews.clear();
    }

    SessionHistorySheet* m_sheet;
    Model* m_model;
    // No viewport has this width, so the first check always takes the real one.
    mutable int m_elidedWidth = -1;
    mutable QHash<int, QString> m_titles;
    mutable QHash<int, QStringList> m_previews;
};

// Builds the four pages once; later only the page shown and its contents change. The list, the
// stack and the error label must exist before rebuild is called at the end, since it uses them
// without checking.
SessionHistorySheet::SessionHistorySheet(Callbacks callbacks, QWidget* parent)
    : QWidget(parent)
    , m_callbacks(std::move(callbacks))
    , m_loading(new QWidget(this))
    , m_errorView(new QWidget(this))
    , m_errorText(nullptr)
    , m_empty(new ui::ContentUnavailable(u"bubble.left.and.bubble.right"_s, tr("No Chats Yet"),
                                         tr("Start a conversation and it will appear here."), this))
{
    setObjectName(u"sessionHistorySheet"_s);
    auto* done = new BarButton(tr("Done"), [this] { Sheet::dismiss(this); });
    done->setObjectName(u"doneButton"_s);
    // Gives the stack that the four pages are added to further down.
    m_stack = ui::sheetPage(this, tr("Chats"), done);

    // Loading: a spinner over its line, centred.
    auto* loadingColumn = new QVBoxLayout(m_loading);
    loadingColumn->setSpacing(16);
    loadingColumn->addStretch(1);
    auto* spinner = new ui::Spinner(29, m_loading);
    spinner->setColour([] { return BrandTheme::accent(); });
    loadingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* loadingText = ui::makeLabel(tr("Loading chats…"), ui::font(ui::TextStyle::subheadline), {}, m_loading);
    loadingText->setObjectName(u"loadingText"_s);
    loadingText->setAlignment(Qt::AlignCenter);
    loadingColumn->addWidget(loadingText);
    loadingColumn->addStretch(1);

    // The error: the warning, the text as it came, "Retry".
    auto* errorColumn = new QVBoxLayout(m_errorView);
    errorColumn->setContentsMargins(24, 24, 24, 24);
    errorColumn->setSpacing(16);
    errorColumn->addStretch(1);
    // Drawn through a function that asks for the accent colour at each painting, so it needs no
    // line in the appearance handler below.
    auto* warning = new ui::Canvas([](QPainter& p, const QRectF& box) {
        paintSymbol(p, box, u"exclamationmark.triangle", withOpacity(BrandTheme::accent(), 0.7));
    }, m_errorView);
    warning->setFixedSize(34, 34);
    errorColumn->addWidget(warning, 0, Qt::AlignHCenter);
    m_errorText = ui::makeLabel({}, ui::font(ui::TextStyle::subheadline), {}, m_errorView);
    m_errorText->setObjectName(u"errorText"_s);
    m_errorText->setAlignment(Qt::AlignCenter);
    ui::addCentred(errorColumn, m_errorText, 480);
    auto* retryButton = new BarButton(tr("Retry"), [this] { retry(); }, m_errorView);
    retryButton->setObjectName(u"retryButton"_s);
    retryButton->setFont(ui::font(ui::TextStyle::body, QFont::DemiBold));
    errorColumn->addWidget(retryButton, 0, Qt::AlignHCenter);
    errorColumn->addStretch(1);

    // Made after the other pages, as its constructor only needs the sheet's list of chats, which
    // is still empty here.
    m_list = new ChatList(this);
    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_errorView);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_list);

    // Registered once the widgets it touches exist. The two local ones are captured by pointer;
    // they are children of the sheet's pages and live as long as those do.
    ui::followAppearance(this, [this, loadingText, retryButton] {
        const auto& colors = ui::SystemColors::current();
        ui::setTextColor(loadingText, colors.secondaryLabel);
        ui::setTextColor(m_errorText, colors.secondaryLabel);
        retryButton->setTextColor(BrandTheme::accent());
        // The member's declared type does not offer restyle, hence the cast to the type it was
        // created with in the initializers.
        static_cast<ui::ContentUnavailable*>(m_empty)->restyle();
        QPalette palette = m_list->palette();
        palette.setColor(QPalette::Base, colors.groupedBackground);
        m_list->setPalette(palette);
        // The rows take their colours while painting, so a repaint is enough to bring in the new
        // ones.
        m_list->viewport()->update();
    });
    // Picks the first page from the starting state, before the owner has called setState.
    rebuild();
}

void SessionHistorySheet::setState(QList<ChatSessionSummary> sessions, bool isLoading, std::optional<QString> error)
{
    // The screen hands its state in on each of its changes; most leave the list as it was.
    if (sessions == m_sessions && isLoading == m_isLoading && error == m_error)
        return;
    // Assigned into the same member, so the model's pointer to it stays good. The rows are out of
    // step with the view until rebuild resets the model.
    m_sessions = std::move(sessions);
    m_isLoading = isLoading;
    m_error = std::move(error);
    rebuild();
}

// The order of the checks is the rule: loading hides an error, and an error hides chats that are
// present. With three chats and an error the error page shows; the list returns when the error is
// cleared.
SessionHistorySheet::Content SessionHistorySheet::content() const
{
    if (m_isLoading)
        return Content::loading;
    if (m_error)
        return Content::error;
    if (!m_sessions.isEmpty())
        return Content::list;
    return Content::empty;
}

// The callbacks are optional; one that was not given makes the action do nothing.
void SessionHistorySheet::select(qint64 id)
{
    if (m_callbacks.onSelect)
        m_callbacks.onSelect(id);
}

// Only reports the wish. The row stays until the owner hands in a list without that chat.
void SessionHistorySheet::remove(qint64 id)
{
    if (m_callbacks.onDelete)
        m_callbacks.onDelete(id);
}

void SessionHistorySheet::retry()
{
    if (m_callbacks.onRetry)
        m_callbacks.onRetry();
}

void SessionHistorySheet::rebuild()
{
    // Done for each kind of content, even when the list is not shown, so it holds no text of
    // replaced chats when it comes back.
    m_list->refresh();
    switch (content()) {
    case Content::loading:
        m_stack->setCurrentWidget(m_loading);
        return;
    case Content::error:
        // The error is set here, because content gives this page only when m_error has a value.
        m_errorText->setText(*m_error);
        m_stack->setCurrentWidget(m_errorView);
        return;
    case Content::empty:
        m_stack->setCurrentWidget(m_empty);
        return;
    case Content::list:
        m_stack->setCurrentWidget(m_list);
        return;
    }
}

QListView* SessionHistorySheet::listView() const
{
    return m_list;
}

// In the coordinates of the list's viewport, not of the sheet, and without the side margins.
QRect SessionHistorySheet::rowRect(int row) const
{
    return m_list->cardRect(row);
}

QRect SessionHistorySheet::deleteButtonRect(int row) const
{
    return m_list->trashRect(row);
}

// The title as drawn, shortened to the present width; empty for a row that does not exist.
QString SessionHistorySheet::shownTitle(int row) const
{
    return m_list->titleText(row);
}

// The preview lines as drawn, at most two; empty when the chat has no last message.
QStringList SessionHistorySheet::shownPreview(int row) const
{
    return m_list->previewText(row);
}

} // namespace wyvra
