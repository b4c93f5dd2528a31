/*
 * Drives the search sheet and the reader for a found note. Text typed in the field passes through
 * m_query to scheduleSearch, which waits out the debounce and then starts runSearch; that awaits
 * fetchResults and stores either an answer or an error sentence. The body is drawn from this state
 * alone: bodyState picks the page and rebuild fills it, so a change of state has to be followed by
 * rebuild. m_generation and the cancel token in m_cancel decide which search may still write to
 * the view, since an older one can finish late. A found note opens in a NoteReaderSheet on top of
 * the search, while a document or chat closes the search and is handed to a callback.
 */
#include "Wyvra/integrations/SearchView.h"

#include "Wyvra/core/BackendRequests.h"
#include "Wyvra/core/CancellableSend.h"
#include "Wyvra/core/FriendlyError.h"
#include "Wyvra/ui/Appearance.h"
#include "Wyvra/ui/BarButton.h"
#include "Wyvra/ui/BrandTheme.h"
#include "Wyvra/ui/GroupedList.h"
#include "Wyvra/ui/SheetFrame.h"
#include "Wyvra/ui/SymbolIcon.h"
#include "Wyvra/ui/SystemColors.h"
#include "Wyvra/ui/TextStyle.h"
#include "Wyvra/ui/Widgets.h"
#include "platform/json/DecodingError.h"
#include "platform/json/Json.h"
#include "platform/network/UrlError.h"
#include "platform/text/Characters.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace wyvra {

namespace {

// Uses one fixed translation context, so the strings of NoteReaderSheet and of the free functions
// are looked up under "SearchView" too.
QString searchText(const char* source)
{
    return QCoreApplication::translate("SearchView", source);
}

QLabel* searchLabel(const QString& line, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(line, parent);
    // Titles, snippets and note text come from the backend. Left to detect the format itself,
    // QLabel would render markup found in them instead of showing it as written.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

} // namespace

// --- Search

SearchView::SearchView(std::function<void()> onOpenDocs, std::function<void(qint64)> onOpenChat, QWidget* parent)
    : QWidget(parent)
    , m_onOpenDocs(std::move(onOpenDocs))
    , m_onOpenChat(std::move(onOpenChat))
{
    setObjectName(u"searchView"_s);
    auto* done = new BarButton(searchText("Done"), [this] { dismiss(); });
    done->setObjectName(u"searchDone"_s);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new ui::SheetBar(searchText("Search"), done, this));

    m_field = new QLineEdit(this);
    m_field->setObjectName(u"searchField"_s);
    m_field->setPlaceholderText(searchText("Notes, documents, conversations…"));
    ui::enableClearButton(m_field);
    m_field->addAction(symbolIcon(u"magnifyingglass"_s), QLineEdit::LeadingPosition)->setText(tr("Search"));
    auto* fieldRow = new QHBoxLayout;
    fieldRow->setContentsMargins(16, 4, 16, 8);
    fieldRow->addWidget(m_field);
    column->addLayout(fieldRow);
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& typed) {
        // m_query holds the text as typed, spaces included. Going from "ab" to "ab " therefore
        // counts as a change and starts a new search, although both trim to the same query.
        if (typed == m_query)
            return;
        m_query = typed;
        scheduleSearch(typed);
    });

    m_bodyHolder = new QWidget(this);
    m_body = new QStackedLayout(m_bodyHolder);
    m_list = new ui::GroupedPage(m_bodyHolder);
    m_list->setObjectName(u"searchResults"_s);
    m_message = new QWidget(m_bodyHolder);
    m_messageColumn = new QVBoxLayout(m_message);
    m_messageColumn->setContentsMargins(20, 8, 20, 20);
    // An empty page for a search with nothing older to show, so that only the spinner is seen.
    m_blank = new QWidget(m_bodyHolder);
    m_body->addWidget(m_list);
    m_body->addWidget(m_message);
    m_body->addWidget(m_blank);
    column->addWidget(m_bodyHolder, 1);
    // The indicator floats over the body, centred (placed on every resize of the body).
    m_spinner = new ui::Spinner(28, m_bodyHolder);
    m_spinner->setObjectName(u"searchProgress"_s);
    // The spinner lies over the pages, so clicks have to pass through it to what is underneath.
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_bodyHolder->installEventFilter(this);

    // Colours and tinted icons are fixed when a row or label is made, so a change of appearance
    // needs a full rebuild and not just a new palette. The callback uses m_spinner,
    // m_messageColumn and m_body, which is why it is registered after they exist.
    ui::followAppearance(this, [this] {
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, ui::SystemColors::current().groupedBackground);
        setPalette(palette);
        rebuild();
    });
    rebuild();
    m_field->setFocus();
}

SearchView::~SearchView()
{
    // A search still waiting may go on (its outcome is no one's); its request need not.
    if (m_cancel)
        m_cancel->cancel();
}

SearchView* SearchView::present(QWidget* anchor, std::function<void()> onOpenDocs, std::function<void(qint64)> onOpenChat)
{
    auto* view = new SearchView(std::move(onOpenDocs), std::move(onOpenChat));
    Sheet::present(anchor, view, true, searchText("Search"));
    // The constructor asked for focus before the view was put into its sheet, so it is asked for
    // again once the sheet is presented.
    view->m_field->setFocus();
    return view;
}

// The order of the tests is the rule: an answer outranks an error, and an error outranks a running
// search. With results on screen and a new query under way the state stays "results", so the list
// does not flicker away at each keystroke.
QString SearchView::bodyState() const
{
    if (m_results && !m_results->isEmpty())
        return u"results"_s;
    if (m_results)
        return u"noResults"_s;
    if (m_searchError)
        return u"error"_s;
    if (m_isSearching)
        return u"searching"_s;
    return u"hint"_s;
}

// With an earlier answer on screen there is no spinner. It does show over an error sentence while
// the next search runs.
bool SearchView::showsProgress() const
{
    return m_isSearching && !m_results;
}

bool SearchView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_bodyHolder && event->type() == QEvent::Resize)
        placeSpinner();
    return QWidget::eventFilter(watched, event);
}

// The spinner is in no layout, so it is centred by hand: a body 400 wide and a spinner 28 wide put
// it at x = 186. Raising it matters after rebuild, because a newly made list page would otherwise
// be stacked above it.
void SearchView::placeSpinner()
{
    m_spinner->adjustSize();
    m_spinner->move((m_bodyHolder->width() - m_spinner->width()) / 2, (m_bodyHolder->height() - m_spinner->height()) / 2);
    m_spinner->raise();
}

// Goes through the field, so the textChanged handler stores the query and schedules the search
// just as for typing. Setting the text already in m_query starts nothing.
void SearchView::setQuery(const QString& typed)
{
    m_field->setText(typed);
}

void SearchView::cancelSearch()
{
    // The new number outdates a start still waiting for its debounce as well as a runSearch
    // waiting for its answer. The token below additionally stops the request itself. m_isSearching
    // is left for the caller to set.
    ++m_generation;
    if (m_cancel) {
        m_cancel->cancel();
        m_cancel.reset();
    }
}

void SearchView::scheduleSearch(const QString& typed)
{
    cancelSearch();
    const QString trimmed = typed.trimmed();
    // The length is counted after trimming, so " a " counts as 1 and brings back the hint. Results
    // and error are both cleared here, as bodyState would otherwise go on showing them.
    if (platform::characterCount(trimmed) < 2) {
        m_results.reset();
        m_searchError.reset();
        m_isSearching = false;
        rebuild();
        Q_EMIT stateChanged();
        return;
    }
    m_isSearching = true;
    // Read after cancelSearch has raised the number, so it is this search's own. If "ab" got 5 and
    // "abc" follows within the debounce, the start for "ab" still fires, finds 6 in m_generation
    // and returns without a request.
    const quint64 generation = m_generation;
    const platform::UrlCancelToken cancel;
    m_cancel = cancel;
    auto start = [this, trimmed, generation, cancel] {
        if (generation != m_generation || cancel.isCancelled())
            return;
        QCoro::connect(runSearch(trimmed, generation, cancel), this, [] {});
    };
    // When set, the schedule hook takes the place of the timer and receives the same delay,
    // context and start function. With the timer, passing the view as context means start does not
    // run once the view is gone.
    if (schedule)
        schedule(debounce, this, std::move(start));
    else
        QTimer::singleShot(debounce, this, std::move(start));
    rebuild();
    Q_EMIT stateChanged();
}

// The arguments are taken by value because the coroutine outlives the call that started it;
// references to the caller's strings would dangle after the first suspension.
QCoro::Task<void> SearchView::runSearch(QString query, quint64 generation, platform::UrlCancelToken cancel)
{
    // The view can be destroyed while the request is out. After the await, members are reached
    // only through this pointer, once it has been found non-null.
    QPointer<SearchView> self(this);
    std::optional<SearchResults> answer;
    std::exception_ptr failure;
    try {
        QCoro::Task<SearchResults> fetching = fetchResults(query, cancel);
        answer = co_await std::move(fetching);
    } catch (...) {
        // Whatever was thrown is kept and turned into a sentence below, after the check that this
        // search still counts; an outdated search thus reports no error.
        failure = std::current_exception();
    }
    // Replaced meanwhile: a newer search owns the screen.
    if (!self || generation != self->m_generation || cancel.isCancelled())
        co_return;
    if (answer) {
        self->m_results = std::move(answer);
        self->m_searchError.reset();
    } else {
        // The older answer has to go, because bodyState prefers results to an error and the
        // failure would stay hidden.
        self->m_results.reset();
        self->m_searchError = errorText(failure);
    }
    // Must precede rebuild, which reads the flag through showsProgress to decide on the spinner.
    self->m_isSearching = false;
    self->m_cancel.reset();
    self->rebuild();
    Q_EMIT self->stateChanged();
    Q_EMIT self->searchEnded();
}

// Returns decoded results or throws: SearchFetchError for a missing session, an unbuildable
// request or a status other than 200, and DecodingError for a body that does not parse. runSearch
// catches these along with anything send throws.
QCoro::Task<SearchResults> SearchView::fetchResults(QString query, platform::UrlCancelToken cancel)
{
    const std::optional<QString> token = BackendClient::sessionToken();
    if (!token)
        throw SearchFetchError::notAuthenticated();
    // Encoding keeps the query a single parameter: "a&b c" becomes "a%26b%20c", where a bare "&"
    // would begin another one.
    const QString path = u"/api/v1/search?q="_s + QString::fromLatin1(QUrl::toPercentEncoding(query));
    std::optional<platform::UrlRequest> request = BackendClient::requestForPath(path, "GET", requestTimeout, token);
    if (!request)
        throw SearchFetchError::serverError(-1);
    QCoro::Task<platform::UrlDataResult> sending = BackendClient::send(std::move(*request), cancel);
    platform::UrlDataResult result = co_await std::move(sending);
    const int status = result.response.statusCode;
    // A status of zero or below is no HTTP answer at all and is reported as -1, the same as a
    // request that could not be built.
    if (status <= 0)
        throw SearchFetchError::serverError(-1);
    if (status != 200)
        throw SearchFetchError::serverError(status);
    json::DecodeResult<SearchResults> decoded = json::decode<SearchResults>(result.body);
    if (!decoded)
        throw json::DecodingError(decoded.error());
    co_return std::move(*decoded);
}

// Rethrows the stored exception to sort it by type. A SearchFetchError gets one of two sentences,
// with the status not shown; everything else, a null pointer included, falls through to
// FriendlyError.
QString SearchView::errorText(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const SearchFetchError& failure) {
        if (failure.kind() == SearchFetchError::Kind::notAuthenticated)
            return searchText("Please sign in again to search.");
        return searchText("Couldn't reach the server right now. Please try again.");
    } catch (...) {
    }
    return FriendlyError::message(error);
}

// Takes the first candidate that parses as a UUID, with clientUuid tried before id.
// QUuid::fromString gives a null id for other text, so a document with no clientUuid and the id
// "42" yields nothing.
std::optional<QUuid> SearchView::libraryId(const SearchDoc& doc)
{
    for (const std::optional<QString>& candidate : {doc.clientUuid, std::optional<QString>(doc.id)}) {
        if (!candidate)
            continue;
        const QUuid id = QUuid::fromString(*candidate);
        if (!id.isNull())
            return id;
    }
    return std::nullopt;
}

void SearchView::openNote(const SearchNote& note)
{
    m_readerNote = note;
    auto* reader = new NoteReaderSheet(note);
    m_reader = reader;
    Sheet* sheet = Sheet::present(this, reader, false, note.title);
    // Closed by Done, Escape or the window: the search is left as it was.
    connect(sheet, &QObject::destroyed, this, [this] {
        // If another reader has been opened by the time this sheet is destroyed, m_reader points
        // to the newer one, and that one must stay open.
        if (m_reader.isNull())
            closeReader();
    });
    Q_EMIT stateChanged();
}

// Also works with m_reader already null, as when the sheet's destruction calls it: then only the
// remembered note is cleared and the change announced.
void SearchView::closeReader()
{
    if (m_reader)
        Sheet::dismiss(m_reader);
    m_readerNote.reset();
    Q_EMIT stateChanged();
}

void SearchView::openDocument(const SearchDoc& doc)
{
    // A document without a library id still leads to the documents; it is just not opened
    // directly.
    if (const std::optional<QUuid> id = libraryId(doc); id && openLibraryDocument)
        openLibraryDocument(*id);
    // Copied out first, so that the call after dismiss() does not depend on the view's members.
    const std::function<void()> onOpenDocs = m_onOpenDocs;
    dismiss();
    if (onOpenDocs)
        onOpenDocs();
}

void SearchView::openChat(const SearchChat& chat)
{
    const std::function<void(qint64)> onOpenChat = m_onOpenChat;
    dismiss();
    if (onOpenChat)
        onOpenChat(chat.sessionId);
}

void SearchView::dismiss()
{
    Sheet::dismiss(this);
}

QWidget* SearchView::row(const QString& symbol, const QString& title, const QString& snippet, std::function<void()> open)
{
    auto* button = new ui::RowButton;
    button->setObjectName(u"searchRow"_s);
    button->setAccessibleName(title);
    QHBoxLayout* line = button->row();
    line->setContentsMargins(0, 10, 0, 10);
    line->setSpacing(12);
    auto* glyph = new QLabel(button);
    glyph->setPixmap(symbolIcon(symbol, BrandTheme::accent()).pixmap(QSize(18, 18), devicePixelRatioF()));
    // The fixed width keeps the titles aligned whichever symbol a row has.
    glyph->setFixedWidth(22);
    glyph->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    glyph->setContentsMargins(0, 2, 0, 0);
    line->addWidget(glyph, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* heading = searchLabel(title, ui::font(ui::TextStyle::subheadline, QFont::DemiBold), button);
    heading->setObjectName(u"searchRowTitle"_s);
    // The title is cut at 560 pixels whatever the sheet's width; the accessible name set above
    // keeps it whole.
    heading->setText(heading->fontMetrics().elidedText(title, Qt::ElideRight, 560));
    texts->addWidget(heading);
    if (!snippet.isEmpty()) {
        auto* second = searchLabel(snippet, ui::font(ui::TextStyle::caption), button);
        second->setObjectName(u"searchRowSnippet"_s);
        second->setWordWrap(true);
        // Room for two lines: a line spacing of 15 gives 32 pixels. Longer snippets are clipped
        // there, without an ellipsis.
        second->setMaximumHeight(second->fontMetrics().lineSpacing() * 2 + 2);
        ui::setTextColor(second, ui::SystemColors::current().secondaryLabel);
        texts->addWidget(second);
    }
    line->addLayout(texts, 1);
    connect(button, &QAbstractButton::clicked, this, std::move(open));
    return button;
}

void SearchView::rebuild()
{
    const QString state = bodyState();
    m_spinner->setVisible(showsProgress());
    placeSpinner();
    ui::clearLayout(m_messageColumn);
    if (state == u"results"_s) {
        // A fresh page each time: its sections follow the answer.
        auto* list = new ui::GroupedPage(m_bodyHolder);
        list->setObjectName(u"searchResults"_s);
        // The new page takes the old one's place in the stack. Removing a widget from the layout
        // leaves it a child of m_bodyHolder, so it has to be hidden until it is deleted.
        // deleteLater keeps its rows alive until control returns to the event loop, so an event
        // one of them is still handling can finish.
        const int index = m_body->indexOf(m_list);
        m_body->removeWidget(m_list);
        m_list->hide();
        m_list->deleteLater();
        m_body->insertWidget(index, list);
        m_list = list;
        // An empty group gets no section, so no heading stands without rows.
        if (!m_results->notes.isEmpty()) {
            ui::GroupedSection* section = m_list->addSection(searchText("Notebook"));
            section->setObjectName(u"notesSection"_s);
            // Each row's handler keeps its own copy of the note, since the answer in m_results can
            // be replaced while the row still exists.
            for (const SearchNote& note : m_results->notes)
                section->addRow(row(u"note.text"_s, note.title, note.snippet, [this, note] { openNote(note); }));
        }
        if (!m_results->docs.isEmpty()) {
            ui::GroupedSection* section = m_list->addSection(searchText("Documents"));
            section->setObjectName(u"docsSection"_s);
            for (const SearchDoc& doc : m_results->docs)
                section->addRow(row(u"doc.text"_s, doc.title, doc.snippet, [this, doc] { openDocument(doc); }));
        }
        if (!m_results->chats.isEmpty()) {
            ui::GroupedSection* section = m_list->addSection(searchText("Past conversations"));
            section->setObjectName(u"chatsSection"_s);
            for (const SearchChat& chat : m_results->chats)
                section->addRow(row(u"bubble.left.and.bubble.right"_s, chat.title, chat.snippet, [this, chat] { openChat(chat); }));
        }
        m_list->restyleList();
        m_body->setCurrentWidget(m_list);
        return;
    }
    // Reached only when there is neither an earlier answer nor an earlier error, as bodyState
    // tests those first.
    if (state == u"searching"_s) {
        m_body->setCurrentWidget(m_blank);
        return;
    }
    if (state == u"noResults"_s) {
        auto* empty = new ui::ContentUnavailable(
            u"magnifyingglass"_s, searchText("No results"),
            searchText("Nothing matched “%1”. Try different words — search also understands meaning, not just exact text.").arg(m_query),
            m_message);
        empty->setObjectName(u"searchNoResults"_s);
        m_messageColumn->addWidget(empty);
    } else if (state == u"error"_s) {
        // Dereferencing is valid here because bodyState returns "error" only while m_searchError
        // is set.
        auto* failed = new ui::ContentUnavailable(u"exclamationmark.triangle"_s, searchText("Couldn't search"), *m_searchError, m_message);
        failed->setObjectName(u"searchFailed"_s);
        m_messageColumn->addWidget(failed);
    } else {
        // The state before a first search, and again whenever the query shrinks below two
        // characters.
        m_messageColumn->addSpacing(8);
        auto* hint = searchLabel(searchText("Search your notes, documents and past AI chats — by meaning, not just exact words."),
                                ui::font(ui::TextStyle::subheadline), m_message);
        hint->setObjectName(u"searchHint"_s);
        hint->setWordWrap(true);
        ui::setTextColor(hint, ui::SystemColors::current().secondaryLabel);
        m_messageColumn->addWidget(hint);
        m_messageColumn->addStretch(1);
    }
    m_body->setCurrentWidget(m_message);
}

// --- Note reader

NoteReaderSheet::NoteReaderSheet(SearchNote note, QWidget* parent)
    : QWidget(parent)
    , m_note(std::move(note))
{
    setObjectName(u"noteReader"_s);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(6, 6, 6, 6);
    m_copy = new QToolButton(this);
    m_copy->setObjectName(u"noteCopy"_s);
    m_copy->setAutoRaise(true);
    m_copy->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_copy->setCursor(Qt::PointingHandCursor);
    connect(m_copy, &QToolButton::clicked, this, &NoteReaderSheet::copyContent);
    auto* title = searchLabel(m_note.title, ui::font(ui::TextStyle::headline), this);
    title->setObjectName(u"noteReaderTitle"_s);
    title->setAlignment(Qt::AlignCenter);
    auto* done = new BarButton(searchText("Done"), [this] { Sheet::dismiss(this); }, this);
    done->setObjectName(u"noteReaderDone"_s);
    bar->addWidget(m_copy);
    bar->addWidget(title, 1);
    bar->addWidget(done);
    column->addLayout(bar);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The text comes with the search answer, so the reader makes no request of its own.
    auto* content = searchLabel(m_note.content, ui::font(ui::TextStyle::body), scroll);
    content->setObjectName(u"noteContent"_s);
    content->setWordWrap(true);
    content->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    content->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    content->setContentsMargins(16, 12, 16, 16);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    // The copy button's icon is tinted when made, so it is made anew when the appearance changes.
    ui::followAppearance(this, [this] { refreshCopy(); });
    refreshCopy();
}

void NoteReaderSheet::copyContent()
{
    // Copies the whole note, whatever part of it is selected.
    QApplication::clipboard()->setText(m_note.content);
    m_copied = true;
    refreshCopy();
    // Never cancelled: after quick taps the first reset brings "Copy" back.
    QPointer<NoteReaderSheet> self(this);
    QTimer::singleShot(copiedFor, this, [self] {
        if (!self)
            return;
        self->m_copied = false;
        self->refreshCopy();
    });
}

// Text and icon both follow m_copied, so the flag has to be set before this is called.
void NoteReaderSheet::refreshCopy()
{
    m_copy->setText(m_copied ? searchText("Copied") : searchText("Copy"));
    m_copy->setIcon(symbolIcon(m_copied ? u"checkmark"_s : u"doc.on.doc"_s, BrandTheme::accent()));
}

} // namespace wyvra
