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

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// A chat's row: picked with a press, deleted from its trash button, its context menu or the
// Delete key (a desktop has no swipe).
class HistoryRow final : public ui::RowButton {
public:
    HistoryRow(std::function<void()> onDelete, QWidget* parent)
        : ui::RowButton(parent)
        , m_onDelete(std::move(onDelete))
    {
    }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        QMenu menu(this);
        menu.addAction(symbolIcon(u"trash"_s), SessionHistorySheet::tr("Delete"), this, [this] { m_onDelete(); });
        menu.exec(event->globalPos());
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
            m_onDelete();
            return;
        }
        ui::RowButton::keyPressEvent(event);
    }

private:
    std::function<void()> m_onDelete;
};

QWidget* markIcon(const QString& symbol, QWidget* parent)
{
    auto* mark = new ui::Canvas([symbol](QPainter& p, const QRectF& box) { paintSymbol(p, box, symbol, BrandTheme::accent()); },
                                parent);
    mark->setFixedSize(12, 12);
    return mark;
}

} // namespace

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

    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_errorView);
    m_stack->addWidget(m_empty);

    ui::followAppearance(this, [this, loadingText, retryButton] {
        const auto& colors = ui::SystemColors::current();
        ui::setTextColor(loadingText, colors.secondaryLabel);
        ui::setTextColor(m_errorText, colors.secondaryLabel);
        retryButton->setTextColor(BrandTheme::accent());
        static_cast<ui::ContentUnavailable*>(m_empty)->restyle();
        if (m_list)
            m_list->restyleList();
        m_rowTints.restyle();
    });
    rebuild();
}

void SessionHistorySheet::setState(QList<ChatSessionSummary> sessions, bool isLoading, std::optional<QString> error)
{
    // The screen hands its state in on each of its changes; most leave the list as it was.
    if (sessions == m_sessions && isLoading == m_isLoading && error == m_error)
        return;
    m_sessions = std::move(sessions);
    m_isLoading = isLoading;
    m_error = std::move(error);
    rebuild();
}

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

void SessionHistorySheet::select(qint64 id)
{
    if (m_callbacks.onSelect)
        m_callbacks.onSelect(id);
}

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
    m_rowTints = ui::Tints();
    if (m_list) {
        m_stack->removeWidget(m_list);
        // Later: the press that rebuilds the list may come from one of its rows.
        m_list->hide();
        m_list->setParent(nullptr);
        m_list->deleteLater();
        m_list = nullptr;
    }
    switch (content()) {
    case Content::loading:
        m_stack->setCurrentWidget(m_loading);
        return;
    case Content::error:
        m_errorText->setText(*m_error);
        m_stack->setCurrentWidget(m_errorView);
        return;
    case Content::empty:
        m_stack->setCurrentWidget(m_empty);
        return;
    case Content::list:
        break;
    }
    m_list = new ui::GroupedPage(this);
    m_list->setObjectName(u"historyList"_s);
    ui::GroupedSection* section = m_list->addSection();
    for (const ChatSessionSummary& session : std::as_const(m_sessions))
        section->addRow(makeRow(session), true);
    m_list->restyleList();
    m_stack->addWidget(m_list);
    m_stack->setCurrentWidget(m_list);
    // After the list's palette: its rows' own colours stay on top.
    m_rowTints.restyle();
}

QWidget* SessionHistorySheet::makeRow(const ChatSessionSummary& session)
{
    const qint64 id = session.id;
    auto* row = new HistoryRow([this, id] { remove(id); }, nullptr);
    row->setObjectName(u"historyRow"_s);
    row->setAccessibleName(session.title);
    connect(row, &QAbstractButton::clicked, this, [this, id] { select(id); });

    auto* texts = new QWidget(row);
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    if (session.isShared.value_or(false))
        line->addWidget(markIcon(u"person.2.fill"_s, texts));
    if (session.hasGithubReview.value_or(false))
        line->addWidget(markIcon(u"chevron.left.forwardslash.chevron.right"_s, texts));
    auto* title = m_rowTints.label(session.title, ui::font(ui::TextStyle::subheadline, QFont::Bold), ui::Tints::primary(), texts);
    title->setWordWrap(false);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(title, 1);
    column->addLayout(line);
    if (session.lastMessage) {
        auto* last = m_rowTints.label(session.lastMessage->left(300), ui::font(ui::TextStyle::caption), ui::Tints::secondary(), texts);
        last->setObjectName(u"lastMessage"_s);
        last->setMaximumHeight(last->fontMetrics().lineSpacing() * 2 + 1);
        column->addWidget(last);
    }
    auto* count = m_rowTints.label(tr("%n messages", nullptr, int(session.messageCount)), ui::font(ui::TextStyle::caption2),
                                   ui::Tints::tertiary(), texts);
    column->addWidget(count);
    row->row()->addWidget(texts, 1);

    auto* trash = new QToolButton(row);
    trash->setObjectName(u"deleteButton"_s);
    trash->setIcon(symbolIcon(u"trash"_s));
    trash->setAutoRaise(true);
    trash->setToolTip(tr("Delete"));
    trash->setAccessibleName(tr("Delete"));
    // The row passes presses through its children; the button must take its own.
    row->row()->addWidget(trash, 0, Qt::AlignVCenter);
    trash->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    connect(trash, &QToolButton::clicked, this, [this, id] { remove(id); });
    return row;
}

} // namespace wyvra
