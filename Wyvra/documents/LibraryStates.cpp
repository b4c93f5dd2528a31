/*
 * Builds the plain widgets shown around the library's lists, picks the editor page for an entry,
 * and creates and presents share links. The view builders return a widget under the given parent
 * and leave fonts and text colours to a followAppearance callback, while painted parts read their
 * colours as they draw. editorPage only makes a page and ties its leave callback to the navigation
 * stack; pushing it is up to the caller. makeShareLink is a coroutine that uploads before it asks
 * for a link, and its optional result is the text to share or nothing.
 */
#include "Wyvra/documents/LibraryStates.h"
#include "Wyvra/documents/LibrarySlots.h"

#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/documents/DocumentEditorView.h"
#include "Wyvra/documents/LibraryNavigation.h"
#include "Wyvra/documents/LibrarySyncService.h"
#include "Wyvra/ondevice/LLMService.h"
#include "Wyvra/sharing/ShareService.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/ContentButton.h"
#include "Wyvra/ui/Opacity.h"
#include "Wyvra/ui/Painting.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/ShareSheet.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "Wyvra/ui/CloseQuestion.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <memory>

using namespace Qt::StringLiterals;

namespace wyvra::LibraryStates {

namespace {

// Gives these free functions a fixed translation context, "LibraryStates", under which their
// strings are looked up.
QString statesText(const char* text)
{
    return QCoreApplication::translate("LibraryStates", text);
}

// A symbol painted at a size in a colour read when drawn.
QWidget* symbolView(const QString& symbol, int size, std::function<QColor()> colour, QWidget* parent)
{
    // The colour function is called inside the paint callback, so a repaint after an appearance
    // change uses the new colour without rebuilding the view. It is copied into the callback and
    // must not be empty.
    auto* view = new ui::Canvas([symbol, colour](QPainter& painter, const QRectF& box) {
        paintSymbol(painter, box, symbol, colour());
    }, parent);
    view->setFixedSize(size, size);
    return view;
}

QColor quaternary()
{
    return withOpacity(ui::SystemColors::current().label, 0.18);
}

// The "Create Document" button: white on the accent, as wide as it may be.
ui::ContentButton::Look createLook()
{
    ui::ContentButton::Look look;
    // The accent is read once per call and copied into the fill, so a finished look keeps its
    // colour. That is why setLook is given this function rather than a look made in advance.
    const QColor accent = BrandTheme::accent();
    look.fill = [accent](const QRectF&) { return QBrush(accent); };
    look.foreground = QColor(Qt::white);
    look.radius = 14;
    look.font = ui::font(ui::TextStyle::headline);
    look.paddingH = 16;
    look.paddingV = 14;
    look.expanding = true;
    return look;
}

// A page whose own editor is not in this version: a bar with Back, and a line that says so.
class NotBuiltEditor final : public QWidget {
public:
    // No parent is passed to QWidget, so the page belongs to nobody until its receiver takes it.
    // The text below the bar has stretch 1 and fills the remaining height.
    NotBuiltEditor(const QString& title, std::function<void()> back)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        auto* bar = new QHBoxLayout;
        bar->setContentsMargins(8, 4, 8, 4);
        auto* backButton = new BarButton(statesText("Back"), std::move(back), this);
        backButton->setObjectName(u"backButton"_s);
        bar->addWidget(backButton);
        bar->addStretch();
        column->addLayout(bar);
        column->addWidget(notBuiltYet(title, this), 1);
    }
};

// Turns the vertical wheel into sideways scrolling.
class SidewaysScroll final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        // A sideways delta wins over a vertical one. A usual wheel notch is 120, so a row scrolled
        // to 100 moves to 40 on a notch up and to 160 on a notch down; the scroll bar clamps the
        // value to its range.
        const QPoint delta = event->angleDelta();
        const int step = delta.x() != 0 ? delta.x() : delta.y();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step / 2);
        // Accepted even when the row is already at its end, so the wheel does not go on to scroll
        // whatever surrounds the row.
        event->accept();
    }
};

} // namespace

// The row must be filled before it is passed in, because its height is read once, here, and then
// fixed. The scroll area takes ownership of it.
QWidget* sidewaysRow(QWidget* row, QWidget* parent)
{
    auto* scroll = new SidewaysScroll(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // Hiding the bar does not disable it: it still holds the position that SidewaysScroll's wheel
    // handler changes.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the row widen to fill the viewport when there is room; it scrolls only when its minimum
    // width is larger than that.
    scroll->setWidgetResizable(true);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    row->setAutoFillBackground(false);
    scroll->setWidget(row);
    scroll->setFixedHeight(row->sizeHint().height());
    return scroll;
}

QWidget* divider(QWidget* parent)
{
    // The separator colour is looked up on each paint, so the line needs no appearance callback of
    // its own.
    auto* line = new ui::Canvas([](QPainter& painter, const QRectF& box) {
        painter.fillRect(box, ui::SystemColors::current().separator);
    }, parent);
    line->setFixedHeight(1);
    return line;
}

QWidget* nothingFound(const QString& text, QWidget* parent)
{
    auto* view = new QWidget(parent);
    auto* column = new QVBoxLayout(view);
    column->setSpacing(10);
    column->addStretch();
    column->addWidget(symbolView(u"magnifyingglass"_s, 40, quaternary, view), 0, Qt::AlignHCenter);
    auto* label = new QLabel(text, view);
    label->setObjectName(u"nothingFoundText"_s);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    column->addStretch();
    // The label's font and colour are set nowhere else, so anything added to this view that should
    // match needs its own lines in such a callback.
    ui::followAppearance(label, [label] {
        label->setFont(ui::font(ui::TextStyle::body));
        ui::setTextColor(label, ui::SystemColors::current().secondaryLabel);
    });
    return view;
}

// Nothing here is specific to documents: the texts, symbol and object names all come from `texts`,
// so another list can show the same layout. `create` runs on each click and must hold a function,
// since calling an empty std::function throws.
QWidget* emptyState(const EmptyStateTexts& texts, std::function<void()> create, QWidget* parent)
{
    auto* view = new QWidget(parent);
    view->setObjectName(texts.objectName);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(22);
    column->addStretch();
    column->addWidget(symbolView(texts.symbol, 68, [] { return withOpacity(BrandTheme::accent(), 0.22); }, view), 0,
                      Qt::AlignHCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(8);
    auto* title = new QLabel(texts.title, view);
    title->setAlignment(Qt::AlignCenter);
    lines->addWidget(title);
    auto* body = new QLabel(texts.body, view);
    body->setAlignment(Qt::AlignCenter);
    body->setWordWrap(true);
    ui::addCentred(lines, body, 520);
    column->addLayout(lines);
    auto* button = new ui::ContentButton(view);
    button->setText(texts.button);
    button->setSymbol(u"plus.circle.fill"_s);
    button->setLook(createLook);
    button->setObjectName(texts.buttonName);
    // The lambda drops the checked flag that clicked carries and owns the moved callback. With the
    // view as context, the connection ends when the view is destroyed.
    QObject::connect(button, &QAbstractButton::clicked, view, [create = std::move(create)] { create(); });
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(40, 0, 40, 0);
    buttonRow->addWidget(button);
    column->addLayout(buttonRow);
    column->addStretch();
    ui::followAppearance(view, [title, body] {
        title->setFont(ui::font(ui::TextStyle::title2, QFont::Bold));
        ui::setTextColor(title, ui::SystemColors::current().label);
        body->setFont(ui::font(ui::TextStyle::body));
        ui::setTextColor(body, ui::SystemColors::current().secondaryLabel);
    });
    return view;
}

QWidget* documentsEmptyState(std::function<void()> create, QWidget* parent)
{
    // The braces fill EmptyStateTexts by position: object name, symbol, title, body, button text,
    // button name. Most are plain strings, so a swapped pair would still compile.
    return emptyState({u"documentsEmptyState"_s, u"doc.text.fill"_s, statesText("No Documents"),
                       statesText("Create essays, notes, summaries, and more.\nUse AI to generate content instantly."),
                       statesText("Create Document"), u"createDocumentButton"_s},
                      std::move(create), parent);
}

// Only the heading varies; the line beneath is fixed. NotBuiltEditor uses this as its body, below
// a bar with Back.
QWidget* notBuiltYet(const QString& title, QWidget* parent)
{
    auto* view = new QWidget(parent);
    view->setObjectName(u"notBuiltYet"_s);
    auto* column = new QVBoxLayout(view);
    column->addStretch();
    auto* heading = new QLabel(title, view);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    auto* line = new QLabel(statesText("This part of Wyvra is not in this version yet."), view);
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    column->addWidget(line);
    column->addStretch();
    ui::followAppearance(view, [heading, line] {
        heading->setFont(ui::font(ui::TextStyle::title2, QFont::Bold));
        ui::setTextColor(heading, ui::SystemColors::current().label);
        line->setFont(ui::font(ui::TextStyle::body));
        ui::setTextColor(line, ui::SystemColors::current().secondaryLabel);
    });
    return view;
}

QWidget* editorPage(const std::optional<DocumentEntry>& entry, LibraryNavigation* navigation)
{
    // The leave callback has to exist before the page it refers to, because the editor takes it on
    // construction. Copies of the callback share this holder, which is filled once the page is
    // made.
    auto page = std::make_shared<QPointer<QWidget>>();
    // The QPointer is null until the page is stored and again after the page is destroyed, so an
    // early or late call does nothing. `navigation` is a bare pointer: it must not be null and
    // must outlive every use of the callback.
    auto leave = [navigation, page] {
        if (*page)
            navigation->leave(*page);
    };
    QWidget* made = nullptr;
    // A missing entry skips both typed branches and opens the document editor, as does any type
    // other than notebook or sketch. An unfilled slot gives the placeholder page, which gets the
    // same leave callback, so Back works there too.
    if (entry && entry->type == u"notebook"_s)
        made = LibrarySlots::notebookEditor ? LibrarySlots::notebookEditor(entry, leave)
                                            : new NotBuiltEditor(DocumentEntry::untitledName(entry), leave);
    else if (entry && entry->type == u"sketch"_s)
        made = LibrarySlots::sketchEditor ? LibrarySlots::sketchEditor(entry, leave)
                                          : new NotBuiltEditor(DocumentEntry::untitledName(entry), leave);
    else
        made = new DocumentEditorView({entry, std::nullopt, std::nullopt}, LLMService::shared(), leave);
    *page = made;
    // Returned without being shown: leave has an effect only once the caller has put the page on
    // the navigation stack.
    return made;
}

// The entry is taken by value because the coroutine suspends, and a reference could dangle before
// it resumes.
QCoro::Task<std::optional<QString>> makeShareLink(DocumentEntry entry)
{
    // The stored version wins over the one passed in, which may be older; the argument serves only
    // when the database has no such document. This one copy is used for both the upload and the
    // link, so edits made while waiting are not mixed in.
    const DocumentEntry current = DocumentDatabase::shared().document(entry.id).value_or(entry);
    // The server holds this version before the link exists, also when an upload of the drawing was
    // already under way and this one only joined its follow-up.
    auto pushing = LibrarySyncService::shared().pushInk(current, true);
    co_await std::move(pushing);
    // Started only after the push has finished, so that it also waits for a follow-up the push has
    // queued.
    auto settled = LibrarySyncService::shared().inkPushSettled(current.id);
    co_await std::move(settled);
    ShareService::LinkRequest request{u"doc"_s, current.id.toString(QUuid::WithoutBraces).toUpper(), current.title,
                                      current.content, u"plain"_s};
    auto linking = ShareService::shared().createLink(std::move(request));
    // An empty result is passed on unchanged, for the caller to report.
    co_return co_await std::move(linking);
}

void presentShareText(QWidget* parent, const QString& text)
{
    // Created without a parent and handed to Sheet::present at the end, once its contents are
    // complete, because the height is fitted to them.
    auto* sheet = new QWidget;
    sheet->setObjectName(u"shareTextSheet"_s);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(24, 24, 24, 24);
    auto* label = new QLabel(text, sheet);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(label);
    auto* row = new QHBoxLayout;
    row->addWidget(new BarButton(statesText("Done"), BarButton::Role::cancel, [sheet] { Sheet::dismiss(sheet); }, sheet));
    row->addStretch();
    // The desktop's mail program takes the message as a new mail's body.
    auto* email = new QPushButton(statesText("Email…"), sheet);
    email->setObjectName(u"shareEmailButton"_s);
    // The text is copied into the handler since the caller's string need not live as long as the
    // sheet. Like Copy below, this acts first and dismisses afterwards.
    QObject::connect(email, &QPushButton::clicked, sheet, [sheet, text] {
        QDesktopServices::openUrl(ShareSheet::mailURL(text));
        Sheet::dismiss(sheet);
    });
    row->addWidget(email);
    auto* copy = new QPushButton(statesText("Copy"), sheet);
    copy->setObjectName(u"shareCopyButton"_s);
    QObject::connect(copy, &QPushButton::clicked, sheet, [sheet, text] {
        QApplication::clipboard()->setText(text);
        Sheet::dismiss(sheet);
    });
    row->addWidget(copy);
    column->addLayout(row);
    // As tall as the message and its buttons: a sheet's usual frame left a short link in a window
    // of empty space.
    Sheet::present(parent, sheet, false, statesText("Share"))->fitContentHeight();
}

void presentShareFailure(QWidget* parent)
{
    // The sentence serves as both window title and text, so it still shows on macOS, where a
    // message box's title is not displayed.
    auto* alert = new QMessageBox(QMessageBox::NoIcon, statesText("Couldn't create a share link"),
                                  statesText("Couldn't create a share link"), QMessageBox::NoButton, parent);
    ui::fitTitle(alert);
    alert->setObjectName(u"shareFailedAlert"_s);
    alert->setInformativeText(statesText("Check your connection and try again."));
    alert->addButton(statesText("OK"), QMessageBox::RejectRole);
    // open() returns at once, so the alert must live on the heap and delete itself when closed; a
    // local object would vanish as this function returns. Window modality blocks the parent's
    // window and leaves other windows usable.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
}

} // namespace wyvra::LibraryStates
