#pragma once

#include "platform/json/Field.h"
#include "platform/network/UrlCancelToken.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <tuple>

class QLabel;
class QLineEdit;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace wyvra {

namespace ui {
class GroupedPage;
class Spinner;
} // namespace ui

// The backend's answer to a search, in its order: notebook notes, documents and past chats.
struct SearchNote {
    QString id;
    std::optional<QString> clientUuid;
    QString title;
    QString snippet;
    QString content;
    friend bool operator==(const SearchNote&, const SearchNote&) = default;
    static constexpr auto jsonFields = std::tuple{
        json::field("id", &SearchNote::id), json::field("clientUuid", &SearchNote::clientUuid),
        json::field("title", &SearchNote::title), json::field("snippet", &SearchNote::snippet),
        json::field("content", &SearchNote::content)};
};

struct SearchDoc {
    QString id;
    std::optional<QString> clientUuid; // the document's id in the library
    QString title;
    QString snippet;
    friend bool operator==(const SearchDoc&, const SearchDoc&) = default;
    static constexpr auto jsonFields = std::tuple{
        json::field("id", &SearchDoc::id), json::field("clientUuid", &SearchDoc::clientUuid),
        json::field("title", &SearchDoc::title), json::field("snippet", &SearchDoc::snippet)};
};

struct SearchChat {
    qint64 sessionId = 0;
    QString title;
    QString snippet;
    friend bool operator==(const SearchChat&, const SearchChat&) = default;
    static constexpr auto jsonFields = std::tuple{json::field("sessionId", &SearchChat::sessionId),
                                                  json::field("title", &SearchChat::title),
                                                  json::field("snippet", &SearchChat::snippet)};
};

// All three lists are required; an empty list is fine.
struct SearchResults {
    QList<SearchNote> notes;
    QList<SearchDoc> docs;
    QList<SearchChat> chats;
    bool isEmpty() const { return notes.isEmpty() && docs.isEmpty() && chats.isEmpty(); }
    friend bool operator==(const SearchResults&, const SearchResults&) = default;
    static constexpr auto jsonFields = std::tuple{json::field("notes", &SearchResults::notes),
                                                  json::field("docs", &SearchResults::docs),
                                                  json::field("chats", &SearchResults::chats)};
};

// Search of the user's notes, documents and past chats by meaning, as a sheet: 400 ms after the
// last change of the field the backend is asked, and its answer is shown as it came in up to three
// sections. A note opens read-only over the search; a document closes the search and asks the
// library to open it; a chat closes the search and goes to the host. Main thread.
class SearchView final : public QWidget {
    Q_OBJECT
public:
    class SearchFetchError final : public std::exception {
    public:
        enum class Kind { serverError, notAuthenticated };
        static SearchFetchError serverError(int status) { return SearchFetchError(Kind::serverError, status); }
        static SearchFetchError notAuthenticated() { return SearchFetchError(Kind::notAuthenticated, 0); }
        Kind kind() const { return m_kind; }
        int status() const { return m_status; } // -1: the answer was not HTTP
        const char* what() const noexcept override { return "search failed"; }

    private:
        SearchFetchError(Kind kind, int status) : m_kind(kind), m_status(status) {}
        Kind m_kind;
        int m_status;
    };

    static constexpr std::chrono::milliseconds debounce{400};
    static constexpr std::chrono::milliseconds requestTimeout{8000};

    // How the library is asked to open a document (its pending slot and notification); the shell
    // fills it, since the library sits above this area.
    static inline std::function<void(const QUuid& id)> openLibraryDocument;
    // Runs `work` after `delay` on the main thread while `context` lives; a QTimer when unset.
    // Tests put a manual clock in place.
    using Schedule = std::function<void(std::chrono::milliseconds delay, QObject* context, std::function<void()> work)>;
    static inline Schedule schedule;

    SearchView(std::function<void()> onOpenDocs, std::function<void(qint64 sessionId)> onOpenChat, QWidget* parent = nullptr);
    ~SearchView() override;

    // Shows a new search as a sheet over `anchor`.
    static SearchView* present(QWidget* anchor, std::function<void()> onOpenDocs, std::function<void(qint64)> onOpenChat);

    const QString& query() const { return m_query; }
    const std::optional<SearchResults>& results() const { return m_results; }
    bool isSearching() const { return m_isSearching; }
    const std::optional<SearchNote>& readerNote() const { return m_readerNote; }
    const std::optional<QString>& searchError() const { return m_searchError; }
    // What the body shows: "results", "noResults", "error", "searching" or "hint".
    QString bodyState() const;
    bool showsProgress() const;

    // Types into the field (as the user would); every change schedules a search.
    void setQuery(const QString& text);
    void scheduleSearch(const QString& text);
    static QCoro::Task<SearchResults> fetchResults(QString query, platform::UrlCancelToken cancel = {});
    static QString errorText(const std::exception_ptr& error);
    // The library id of a document: its clientUuid when that is a UUID, else its id when that is.
    static std::optional<QUuid> libraryId(const SearchDoc& doc);

    void openNote(const SearchNote& note);
    void openDocument(const SearchDoc& doc);
    void openChat(const SearchChat& chat);
    void closeReader();

Q_SIGNALS:
    void stateChanged();
    // A search wrote its outcome (tests wait for it).
    void searchEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeSpinner();
    QCoro::Task<void> runSearch(QString query, quint64 generation, platform::UrlCancelToken cancel);
    void cancelSearch();
    void dismiss();
    void rebuild();
    QWidget* row(const QString& symbol, const QString& title, const QString& snippet, std::function<void()> open);

    std::function<void()> m_onOpenDocs;
    std::function<void(qint64)> m_onOpenChat;
    QString m_query;
    std::optional<SearchResults> m_results;
    bool m_isSearching = false;
    std::optional<SearchNote> m_readerNote;
    std::optional<QString> m_searchError;
    quint64 m_generation = 0; // the search that may still write its outcome
    std::optional<platform::UrlCancelToken> m_cancel;
    QPointer<QWidget> m_reader;

    QLineEdit* m_field = nullptr;
    QWidget* m_bodyHolder = nullptr;
    QStackedLayout* m_body = nullptr;
    ui::GroupedPage* m_list = nullptr;
    QWidget* m_message = nullptr;
    QVBoxLayout* m_messageColumn = nullptr;
    QWidget* m_blank = nullptr;
    ui::Spinner* m_spinner = nullptr;
};

// One note of a search, whole and read-only, with Copy and Done.
class NoteReaderSheet final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds copiedFor{1200};

    explicit NoteReaderSheet(SearchNote note, QWidget* parent = nullptr);
    const SearchNote& note() const { return m_note; }
    bool copied() const { return m_copied; }
    // The content on the clipboard; "Copied" for a while (each tap sets its own reset).
    void copyContent();

private:
    void refreshCopy();

    SearchNote m_note;
    bool m_copied = false;
    QToolButton* m_copy = nullptr;
};

} // namespace wyvra
