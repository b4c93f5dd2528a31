/*
 * Shows the library's notebooks as a column of cards, or an empty state when there are none. The
 * library hands over a list of entries, and the list matches it to its existing cards by id, so a
 * card and its cached pages outlive a reload. Cards do not open or delete anything themselves:
 * they pass their entry back to the list, which forwards it to its editor and pending-delete
 * helpers. Those helpers and the direct delete call the update callback, and the cards change when
 * the library answers with a new list. A request for a new notebook arrives either as a
 * notification or as a static flag read when the list is shown.
 */
#include "Wyvra/notebookeditor/NotesSegmentView.h"

#include "Wyvra/documents/DocumentDeleteAlert.h"
#include "Wyvra/documents/LibraryExport.h"
#include "Wyvra/documents/LibraryNavigation.h"
#include "Wyvra/documents/LibraryStates.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/notebookeditor/NoteEditorView.h"
#include "Wyvra/notebooks/NotesService.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/sharing/ShareService.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/RelativeDate.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/time/Clock.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Rows and list share one translation context, so the free functions and both classes find their
// texts under the same name.
QString listText(const char* text)
{
    return QCoreApplication::translate("NotesSegmentView", text);
}

bool isNewline(QChar c)
{
    // The range 0x0A to 0x0D covers line feed, vertical tab, form feed and carriage return; the
    // others are next line, line separator and paragraph separator.
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Trims spaces and tabs (white space that is not a line break) at both ends.
QString trimSpaces(const QString& line)
{
    qsizetype start = 0;
    qsizetype end = line.size();
    // The start < end test comes first, so a line of blanks only ends with start equal to end and
    // gives an empty string without reading past it.
    while (start < end && line[start].isSpace() && !isNewline(line[start]))
        ++start;
    while (end > start && line[end - 1].isSpace() && !isNewline(line[end - 1]))
        --end;
    return line.mid(start, end - start);
}

// The book tile: a faint accent square with the symbol in the accent.
void paintTile(QPainter& painter, const QRectF& box)
{
    const QColor accent = BrandTheme::accent();
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(accent, 0.15));
    painter.drawRoundedRect(box, 10, 10);
    const QRectF glyph(box.center() - QPointF(9, 9), QSizeF(18, 18));
    paintSymbol(painter, glyph, u"book.pages", accent);
}

} // namespace

// --- The row

NoteListRow::NoteListRow(DocumentEntry doc, NotesSegmentView* list, QWidget* parent)
    : QWidget(parent)
    , m_doc(std::move(doc))
    , m_list(list)
{
    setObjectName(u"NoteListRow"_s);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    // The left margin of 14 + 40 + 10 = 64 keeps the texts clear of the tile, which is no widget
    // but is painted at x 14 with a width of 40. Change it together with paintEvent.
    row->setContentsMargins(14 + 40 + 10, 14, 14, 14);
    row->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    m_title = new QLabel(this);
    m_title->setObjectName(u"rowTitle"_s);
    m_title->setTextFormat(Qt::PlainText);
    texts->addWidget(m_title);
    auto* subtitle = new QHBoxLayout;
    subtitle->setSpacing(5);
    m_chip = new QLabel(this);
    m_chip->setObjectName(u"paperChip"_s);
    m_chip->setContentsMargins(6, 2, 6, 2);
    subtitle->addWidget(m_chip);
    m_details = new QLabel(this);
    m_details->setObjectName(u"rowDetails"_s);
    subtitle->addWidget(m_details, 1);
    texts->addLayout(subtitle);
    row->addLayout(texts, 1);
    // The trash button is not in this layout, so this space is kept free for it at the trailing
    // edge; resizeEvent puts it there.
    row->addSpacing(26);
    m_trash = new QToolButton(this);
    m_trash->setObjectName(u"deleteButton"_s);
    m_trash->setAccessibleName(listText("Delete"));
    m_trash->setToolTip(listText("Delete"));
    m_trash->setAutoRaise(true);
    m_trash->setIconSize(QSize(16, 16));
    m_trash->setCursor(Qt::PointingHandCursor);
    connect(m_trash, &QToolButton::clicked, this, [this] {
        if (m_list)
            m_list->requestDelete(m_doc);
    });
    m_spinner = new ui::Spinner(18, this);
    m_spinner->hide();
    ui::followAppearance(this, [this] { restyle(); });
    refresh();
}

void NoteListRow::setDoc(DocumentEntry doc)
{
    // The cached pages stay valid while id and change time are the same, so a reload that leaves
    // this notebook alone costs no database read. The comparison has to come before m_doc is
    // replaced.
    if (doc.updatedAt != m_doc.updatedAt || doc.id != m_doc.id)
        m_pagesRead.reset();
    m_doc = std::move(doc);
    refresh();
}

QString NoteListRow::displayTitle(const DocumentEntry& doc)
{
    const QString title = doc.title.trimmed();
    if (!title.isEmpty())
        return title;
    QString line;
    // The added line break closes the last line too, so text without a final break is still
    // examined. With no title, content of two blank lines followed by "  Milk" and "Eggs" gives
    // "Milk".
    for (QChar c : doc.content + QChar(u'\n')) {
        if (!isNewline(c)) {
            line.append(c);
            continue;
        }
        const QString trimmed = trimSpaces(line);
        if (!trimmed.isEmpty())
            return trimmed;
        line.clear();
    }
    return listText("Untitled Note");
}

PaperStyle NoteListRow::displayPaperStyle(const DocumentEntry& doc)
{
    const NotePage::Decoded decoded = NotePage::decodePages(doc.pages);
    // The first page decides the style. When the pages do not decode or the list is empty, the
    // entry's own style is used, and an absent or unknown value ends as clean.
    if (const auto* pages = std::get_if<QList<NotePage>>(&decoded); pages && !pages->isEmpty())
        return pages->first().paperStyle;
    return paperStyleFromRawValue(doc.paperStyle.value_or(QString())).value_or(PaperStyle::clean);
}

std::optional<qsizetype> NoteListRow::pageCount(const DocumentEntry& doc)
{
    const NotePage::Decoded decoded = NotePage::decodePages(doc.pages);
    if (const auto* pages = std::get_if<QList<NotePage>>(&decoded))
        return pages->size();
    return std::nullopt;
}

QString NoteListRow::subtitle(const DocumentEntry& doc, const QDateTime& now)
{
    QString text;
    // An unreadable pages text and a single page look the same here: both leave the count out and
    // show only the date.
    if (const auto count = pageCount(doc); count && *count > 1)
        text += u"· "_s + listText("%1 pages").arg(*count) + u' ';
    return text + u"· "_s + ui::relativeDate(doc.updatedAt, now, ui::RelativeStyle::wide);
}

void NoteListRow::refresh()
{
    const QString title = displayTitle(m_doc);
    m_title->setText(title);
    m_title->setToolTip(title);
    // The library lists rows without their pages: they are read once per change of the notebook.
    if (!m_pagesRead) {
        // The outer optional tells whether the pages were read, the inner one whether the notebook
        // has any. A notebook without pages is therefore remembered as read and not fetched at
        // each refresh.
        DocumentEntry whole = DocumentDatabase::shared().wholeEntry(m_doc);
        m_pagesRead = whole.pages;
    }
    // The pages go into a copy, so m_doc stays as the library gave it, and that is what the list
    // receives on open and delete.
    DocumentEntry shown = m_doc;
    shown.pages = *m_pagesRead;
    m_chip->setText(displayName(displayPaperStyle(shown)));
    // The relative date is worked out only here, so it stands still until the next refresh.
    m_details->setText(subtitle(shown, platform::Clock::now()));
    setAccessibleName(title);
}

void NoteListRow::restyle()
{
    const auto& colors = ui::SystemColors::current();
    const QColor accent = BrandTheme::accent();
    m_title->setFont(ui::font(ui::TextStyle::subheadline, QFont::Bold));
    ui::setTextColor(m_title, colors.label);
    m_chip->setFont(ui::font(ui::TextStyle::caption2, QFont::Bold));
    m_chip->setStyleSheet(u"QLabel { color: %1; background: %2; border-radius: 4px; }"_s.arg(
        accent.name(QColor::HexArgb), withOpacity(accent, 0.12).name(QColor::HexArgb)));
    m_details->setFont(ui::font(ui::TextStyle::caption2));
    ui::setTextColor(m_details, colors.tertiaryLabel);
    m_trash->setIcon(symbolIcon(u"trash"_s, colors.secondaryLabel));
    update();
}

void NoteListRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& colors = ui::SystemColors::current();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.secondaryGroupedBackground);
    painter.drawRoundedRect(QRectF(rect()), 16, 16);
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(BrandTheme::accent(), 2));
        // The pen is 2 wide and centred on its path; moving the path in by 1 and using radius 15
        // puts the ring's outer edge on the card's edge with radius 16.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 15, 15);
    }
    paintTile(painter, QRectF(14, (height() - 40) / 2.0, 40, 40));
}

void NoteListRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The trash button over the trailing edge, the spinner over the middle.
    m_trash->resize(m_trash->sizeHint());
    // In a row 300 wide, a button 24 wide lands at x = 300 - 24 - 6 = 270.
    m_trash->move(width() - m_trash->width() - 6, (height() - m_trash->height()) / 2);
    m_trash->raise();
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

void NoteListRow::mouseReleaseEvent(QMouseEvent* event)
{
    // The notebook opens on release, and only inside the card, so dragging off before letting go
    // cancels the press.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_list)
        m_list->openNotebook(m_doc);
}

void NoteListRow::keyPressEvent(QKeyEvent* event)
{
    // Once the list is gone no key has an effect here, so the base class gets the event and can
    // let it travel on to the parent.
    if (!m_list) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        m_list->openNotebook(m_doc);
        return;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        // No swipe here: a delete from the keyboard asks first.
        m_list->requestDelete(m_doc);
        return;
    case Qt::Key_Menu:
        showMenu(mapToGlobal(rect().center()));
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void NoteListRow::contextMenuEvent(QContextMenuEvent* event)
{
    showMenu(event->globalPos());
}

QStringList NoteListRow::menuItems() const
{
    // This builds a throwaway menu only to read its names. It repeats the entries and conditions
    // of showMenu, so a change to one has to be made in the other.
    QMenu menu;
    QStringList names;
    QWidget* self = const_cast<NoteListRow*>(this);
    menu.addAction(listText("Share Link"));
    if (ShareService::shared().hasActiveLink(m_doc.id.toString(QUuid::WithoutBraces).toUpper()))
        menu.addAction(listText("Stop Sharing"));
    LibraryExport::addMenuItems(menu, m_doc);
    menu.addAction(listText("Delete"));
    Q_UNUSED(self);
    for (QAction* action : menu.actions())
        if (!action->isSeparator())
            names.append(action->text());
    return names;
}

void NoteListRow::showMenu(const QPoint& globalPosition)
{
    auto* menu = new QMenu(this);
    // popup returns at once, so the menu lives on the heap and deletes itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(symbolIcon(u"square.and.arrow.up"_s), listText("Share Link"), this, [this] { createShareLink(); });
    // The share service is asked with the id in upper case and without braces, the same form as in
    // menuItems. The string is captured by value because the action runs after this method has
    // returned.
    const QString clientUuid = m_doc.id.toString(QUuid::WithoutBraces).toUpper();
    if (ShareService::shared().hasActiveLink(clientUuid))
        menu->addAction(symbolIcon(u"xmark.circle"_s), listText("Stop Sharing"), this,
                        [this, clientUuid] { StopSharingFlow::shared().present(this, clientUuid); });
    LibraryExport::addMenuItems(*menu, m_doc);
    QAction* remove = menu->addAction(symbolIcon(u"trash"_s), listText("Delete"), this, [this] {
        if (m_list)
            m_list->requestDelete(m_doc);
    });
    remove->setObjectName(u"deleteAction"_s);
    menu->popup(globalPosition);
}

void NoteListRow::createShareLink()
{
    // A second request while a link is being made is dropped; the flag and the spinner are reset
    // on success and failure alike.
    if (m_creatingShare)
        return;
    m_creatingShare = true;
    m_spinner->show();
    // The stored entry is preferred, because the row's copy may lack its pages; the copy serves
    // when the database has no such entry.
    const DocumentEntry current = DocumentDatabase::shared().document(m_doc.id).value_or(m_doc);
    // The row is the context of the continuation, so if it is deleted while the link is being
    // made, the callback does not run on a dead object.
    QCoro::connect(LibraryStates::makeShareLink(current), this, [this](const std::optional<QString>& link) {
        m_creatingShare = false;
        m_spinner->hide();
        if (link)
            LibraryStates::presentShareText(this, listText("I shared a note with you on Wyvra:") + u'\n' + *link);
        else
            LibraryStates::presentShareFailure(this);
    });
}

// --- The list

NotesSegmentView::NotesSegmentView(QList<DocumentEntry> documents, std::function<void()> onUpdate, QWidget* parent)
    : LibrarySegmentList(parent)
    , m_documents(std::move(documents))
    , m_onUpdate(std::move(onUpdate))
{
    setObjectName(u"NotesSegmentView"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    column->addWidget(m_pages);

    auto* scroll = new QScrollArea(m_pages);
    scroll->setObjectName(u"notebookRows"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    m_rowsHost = new QWidget;
    m_rowsHost->setAutoFillBackground(false);
    m_rowsLayout = new QVBoxLayout(m_rowsHost);
    m_rowsLayout->setContentsMargins(16, 6, 16, 6);
    m_rowsLayout->setSpacing(12);
    // The stretch stays last and takes the spare height, so a few cards sit at the top instead of
    // spreading out.
    m_rowsLayout->addStretch();
    scroll->setWidget(m_rowsHost);
    // The scroll area has to be added first: refresh selects it by index 0.
    m_pages->addWidget(scroll);

    m_emptyState = LibraryStates::emptyState(
        {u"notesEmptyState"_s, u"book.pages"_s, listText("No Notebooks"),
         listText("Write or sketch across as many pages as you need —\npick lined, dotted, or clean paper for each note."),
         listText("New Notebook"), u"newNotebookButton"_s},
        [this] { openNewNotebook(); }, m_pages);
    m_pages->addWidget(m_emptyState);

    platform::NotificationCenter::shared().observe(QString::fromLatin1(wyvraMacNewNote), this,
                                                   [this](const auto&) { handleMacNewNote(); });
    ui::followAppearance(this, [this] { restyle(); });
    refresh();
}

void NotesSegmentView::restyle()
{
    update();
}

void NotesSegmentView::setDocuments(QList<DocumentEntry> documents)
{
    m_documents = std::move(documents);
    refresh();
}

QList<NoteListRow*> NotesSegmentView::rows() const
{
    QList<NoteListRow*> out;
    // The hash has no order, so the rows are collected along m_documents.
    for (const DocumentEntry& doc : m_documents)
        if (NoteListRow* row = m_rows.value(doc.id))
            out.append(row);
    return out;
}

void NotesSegmentView::refresh()
{
    if (m_documents.isEmpty()) {
        m_pages->setCurrentWidget(m_emptyState);
    } else {
        m_pages->setCurrentIndex(0);
    }
    QSet<QUuid> ids;
    for (const DocumentEntry& doc : std::as_const(m_documents))
        ids.insert(doc.id);
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!ids.contains(it.key())) {
            if (it.value()) {
                it.value()->hide(); // gone from the picture now, deleted once the loop is back
                it.value()->deleteLater();
            }
            // erase returns the next iterator, so only the other branch advances.
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    // Rows in the order given, kept by id (a row keeps its share state across reloads).
    for (qsizetype i = 0; i < m_documents.size(); ++i) {
        const DocumentEntry& doc = m_documents[i];
        // The lookup creates an empty entry for a new id, and the reference lets the new row be
        // stored straight into it. It is used only until the next lookup, which may move the
        // hash's contents.
        QPointer<NoteListRow>& row = m_rows[doc.id];
        if (!row)
            row = new NoteListRow(doc, this, m_rowsHost);
        else
            row->setDoc(doc);
        // After step i the first i + 1 places match the given order. With cards A, B, C and the
        // new order C, A, B, the first step moves C to place 0 and the remaining steps leave the
        // order as it is.
        m_rowsLayout->removeWidget(row);
        m_rowsLayout->insertWidget(int(i), row);
    }
}

void NotesSegmentView::showEvent(QShowEvent* event)
{
    LibrarySegmentList::showEvent(event);
    consumePendingNewNote();
}

QWidget* NotesSegmentView::makeEditor(const std::optional<DocumentEntry>& entry, LibraryNavigation* navigation)
{
    // The entry is captured by reference, so this function may only be called while makeEditor is
    // still running.
    return leavablePage(navigation, [&entry](std::function<void()> leave) {
        return new NoteEditorView(entry, LLMService::shared(), std::move(leave));
    });
}

void NotesSegmentView::openNewNotebook()
{
    m_editors.openNew();
}

void NotesSegmentView::openNotebook(const DocumentEntry& doc)
{
    m_editors.open(doc);
}

void NotesSegmentView::consumePendingNewNote()
{
    if (!pendingNewNote)
        return;
    // Cleared before the editor opens, so another show event cannot open a second notebook for the
    // same request.
    pendingNewNote = false;
    openNewNotebook();
}

void NotesSegmentView::handleMacNewNote()
{
    // The command is answered right here, so a request still waiting is dropped; otherwise the
    // next show event would open one more notebook.
    pendingNewNote = false;
    m_editors.newCommand();
}

void NotesSegmentView::requestDelete(const DocumentEntry& doc)
{
    m_pendingDelete.request(doc);
}

void NotesSegmentView::confirmPendingDelete()
{
    m_pendingDelete.confirm();
}

void NotesSegmentView::cancelPendingDelete()
{
    m_pendingDelete.cancel();
}

void NotesSegmentView::deleteNotebooks(const QList<qsizetype>& offsets)
{
    QList<qsizetype> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    // Offsets outside the list are skipped: with three notebooks, {2, 0, 9} deletes numbers 0 and
    // 2. The loop itself does not shorten m_documents, so later offsets need no correction; the
    // cards go when the library sends its new list.
    for (qsizetype offset : sorted)
        if (offset >= 0 && offset < m_documents.size())
            DocumentDeleteAlert::deleteEverywhere(m_documents[offset].id);
    if (m_onUpdate)
        m_onUpdate();
}

} // namespace wyvra
