/*
 * Picks background text for a user's turn and labels the provider and model of a reply.
 * retrievedContext chooses the route from the user's settings: a backend request first, then, with
 * AI memory on, a local scan if the request gave nothing. The local route splits the query into
 * terms, scores notes and documents by where those terms occur and cuts a snippet for the best
 * three. The stores are read before the scan goes to workQueue(), so the scan works on its own
 * lists. A lookup that finds nothing or fails yields an empty optional.
 */
#include "Wyvra/assistant/TurnContext.h"

#include "Wyvra/assistant/TermSearch.h"

#include "Wyvra/appgroup/AIPreferences.h"
#include "Wyvra/appgroup/CloudAISettings.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "Wyvra/core/BackendClient.h"
#include "Wyvra/core/BackendRequests.h"
#include "Wyvra/documents/DocumentDatabase.h"
#include "Wyvra/ondevice/LLMService.h"
#include "platform/json/JsonValue.h"
#include "platform/text/CharacterRuns.h"
#include "platform/text/Characters.h"
#include "platform/text/Clip.h"

#include <QSet>

#include <algorithm>
#include <exception>
#include <vector>

using namespace Qt::StringLiterals;

namespace wyvra::TurnContext {

namespace {

// Entries must be lower case, because searchTerms compares them with lower-cased pieces.
const QSet<QString>& stopWords()
{
    static const QSet<QString> words{
        u"the"_s, u"and"_s, u"for"_s, u"with"_s, u"you"_s, u"your"_s, u"this"_s, u"that"_s, u"what"_s, u"how"_s,
        u"why"_s, u"can"_s, u"could"_s, u"would"_s, u"should"_s, u"please"_s, u"write"_s, u"draft"_s, u"make"_s,
        u"create"_s, u"compose"_s, u"give"_s, u"tell"_s, u"about"_s, u"from"_s, u"into"_s, u"onto"_s, u"have"_s,
        u"has"_s, u"are"_s, u"was"_s, u"were"_s, u"will"_s, u"need"_s, u"want"_s, u"using"_s, u"use"_s, u"reply"_s,
        u"email"_s, u"message"_s, u"note"_s, u"notes"_s, u"document"_s, u"documents"_s, u"summarize"_s,
        u"summarise"_s, u"explain"_s, u"help"_s, u"mine"_s, u"based"_s};
    return words;
}

// Each text is read once for all terms; the body only when a term is not in the title.
int score(const QString& title, const QString& body, TermSearch& terms)
{
    // A term counts once, at its best place: 3 in the title, otherwise 1 in the body. With three
    // terms, one in the title, one in the body and one in neither, the total is 3 + 1 + 0 = 4.
    int total = 0;
    std::vector<qsizetype> notInTitle;
    terms.setText(title);
    for (qsizetype term = 0; term < terms.count(); ++term) {
        if (terms.contains(term))
            total += 3;
        else
            notInTitle.push_back(term);
    }
    if (notInTitle.empty())
        return total;
    terms.setText(body);
    for (const qsizetype term : notInTitle)
        if (terms.contains(term))
            total += 1;
    return total;
}

} // namespace

platform::SerialQueue& workQueue()
{
    static platform::SerialQueue queue(u"com.orvane.wyvra.assistant.context"_s);
    return queue;
}

// Splits at whatever is not a letter or number, keeping the order of first appearance. "Draft an
// email about Q3 budget" gives only "budget": draft, email and about are stop words, an and q3 are
// too short.
QStringList searchTerms(const QString& text)
{
    QStringList terms;
    QString piece;
    const auto take = [&] {
        if (terms.size() < 12 && platform::characters(piece).size() >= 3 && !stopWords().contains(piece)
            && !terms.contains(piece))
            terms.append(piece);
        piece.clear();
    };
    // Whole code points, so a letter stored as a surrogate pair is tested as one letter and not as
    // two halves.
    for (const char32_t code : text.toLower().toUcs4()) {
        if (terms.size() >= 12)
            break;
        if (QChar::isLetterOrNumber(code))
            piece += QString::fromUcs4(&code, 1);
        else
            take();
    }
    // The last word may have no separator after it and would be lost without this call. After the
    // break at 12 terms the piece is already empty.
    take();
    return terms;
}

QString snippet(const QString& text, const QStringList& terms)
{
    QString flat = text;
    flat.replace(u'\n', u' ');
    flat = flat.trimmed();
    if (flat.isEmpty())
        return {};
    const QStringList characters = platform::characters(flat);
    qsizetype at = -1;
    // The first term in query order that occurs wins, even if a later term stands earlier in the
    // text. When none occurs, as with a hit scored by its title alone, at stays -1 and the excerpt
    // starts at the beginning.
    for (const QString& term : terms) {
        const qsizetype unit = flat.indexOf(term, 0, Qt::CaseInsensitive);
        if (unit < 0)
            continue;
        // The occurrence's position in characters.
        qsizetype units = 0;
        // indexOf counts UTF-16 units while the cut below counts characters, which may take
        // several units each. The walk stops at the character that holds the start of the match.
        at = 0;
        while (at < characters.size() && units + characters[at].size() <= unit)
            units += characters[at++].size();
        break;
    }
    // Keeps 40 characters of lead-in: a match at 100 in a text of 500 gives characters 60 to 259
    // with an ellipsis at both ends. A match at 30 starts at 0 with no leading ellipsis.
    const qsizetype start = at >= 40 ? at - 40 : 0;
    const qsizetype end = qMin<qsizetype>(start + 200, characters.size());
    QString excerpt = characters.mid(start, end - start).join(QString());
    if (start > 0)
        excerpt.prepend(u"…"_s);
    if (end < characters.size())
        excerpt.append(u"…"_s);
    return excerpt;
}

std::optional<QString> notesBlock(const QString& query, const QList<NotesService::Note>& notes,
                                  const QList<DocumentEntry>& documents)
{
    const QStringList terms = searchTerms(query);
    if (terms.isEmpty())
        return std::nullopt;
    TermSearch search(terms);
    QSet<QUuid> notebooks;
    for (const DocumentEntry& document : documents)
        if (document.type == u"notebook"_s)
            notebooks.insert(document.id);
    // Scored first; only the three that are shown get their snippet.
    struct Hit {
        QString title;
        QString text;
        int score = 0;
    };
    QList<Hit> hits;
    for (const NotesService::Note& note : notes) {
        // A note that shares its id with a notebook document is left to the document loop below,
        // so the pair cannot take two places in the block.
        if (notebooks.contains(note.id))
            continue;
        const auto [title, body] = NotesService::titleAndBody(note.text);
        const int points = score(title, body, search);
        // Two points take one title term (3) or two body terms (1 + 1). A query with a single term
        // therefore finds only texts that have it in the title.
        if (points >= 2)
            hits.append(Hit{title.isEmpty() ? u"Note"_s : title, body, points});
    }
    for (const DocumentEntry& document : documents) {
        const int points = score(document.title, document.content, search);
        if (points >= 2)
            hits.append(Hit{document.title.isEmpty() ? u"Document"_s : document.title, document.content, points});
    }
    if (hits.isEmpty())
        return std::nullopt;
    // Equal scores keep their order, and notes were added first, so a note goes before a document
    // with the same score.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
    QStringList lines;
    for (qsizetype i = 0; i < qMin<qsizetype>(3, hits.size()); ++i)
        lines.append(u"• "_s + platform::clip(hits[i].title, 80) + u": "_s + snippet(hits[i].text, terms));
    return platform::clip(u"From the user's saved notes & documents (use ONLY if relevant to the request; otherwise ignore):\n"_s
                              + lines.join(u'\n'),
                          1500);
}

QCoro::Task<std::optional<QString>> savedNotesContext(QString query)
{
    // Tested before the stores are read: a query of only stop words or short words costs no
    // loading.
    if (!WyvraDataService::aiMemoryEnabled() || searchTerms(query).isEmpty())
        co_return std::nullopt;
    // The stores are read here, on the main thread; the scan runs on the worker.
    QList<DocumentEntry> documents = DocumentDatabase::shared().listedDocuments(); // titles and texts only
    QList<NotesService::Note> notes = NotesService::shared().loadLocal();
    // Named: GCC 12 destroys temporaries made for a coroutine's parameters inside co_await twice.
    const auto scan = [query, notes = std::move(notes), documents = std::move(documents)] {
        return notesBlock(query, notes, documents);
    };
    co_return co_await workQueue().run(scan);
}

QCoro::Task<std::optional<QString>> retrieveContext(QString query, std::optional<QString> priorMessage,
                                                    std::optional<QStringList> kinds)
{
    const std::optional<QString> token = WyvraDataService::authToken();
    if (!token || token->isEmpty())
        co_return std::nullopt;
    std::optional<platform::UrlRequest> request = BackendClient::requestForPath(
        QString::fromLatin1(retrievePath), "POST", std::chrono::milliseconds(retrieveTimeoutMs), token);
    if (!request)
        co_return std::nullopt;
    json::Value body = {{"query", platform::leadingCharacters(query, 4000)}};
    if (priorMessage && !priorMessage->isEmpty())
        body["priorMessage"] = platform::leadingCharacters(*priorMessage, 2000);
    if (kinds && !kinds->isEmpty()) {
        json::Value list = json::Value::array();
        for (const QString& kind : *kinds)
            list.push_back(kind);
        body["kinds"] = std::move(list);
    }
    request->setHeader("Content-Type", "application/json");
    if (std::optional<QByteArray> bytes = json::compactObject(body))
        request->body = std::move(*bytes);
    // An exception from the request becomes an empty result, which lets retrievedContext go on to
    // the local search when AI memory is on.
    try {
        const platform::UrlDataResult result = co_await BackendClient::send(std::move(*request));
        if (result.response.statusCode != 200)
            co_return std::nullopt;
        const std::optional<QString> block = json::textMember(result.body, "block");
        if (!block || block->isEmpty())
            co_return std::nullopt;
        co_return platform::clip(*block, 1500);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> retrievedContext(QString query, std::optional<QString> priorMessage)
{
    if (WyvraDataService::aiMemoryEnabled()) {
        const std::optional<QStringList> anyKind;
        if (std::optional<QString> block = co_await retrieveContext(query, priorMessage, anyKind))
            co_return block;
        // savedNotesContext reads the memory setting again, so switching it off while the request
        // was under way also stops the local search.
        co_return co_await savedNotesContext(query);
    }
    if (WyvraDataService::shareInformation()) {
        const std::optional<QStringList> profileFiles = QStringList{u"profile_file"_s};
        co_return co_await retrieveContext(query, priorMessage, profileFiles);
    }
    co_return std::nullopt;
}

std::pair<QString, QString> replyProviderAndModel(AIConfigMode mode)
{
    switch (mode) {
    case AIConfigMode::wyvraAI:
        return {u"wyvra"_s, u"wyvra-pool"_s};
    case AIConfigMode::byok: {
        // Without stored settings or a chosen provider the labels are byok and default. A provider
        // with no model set keeps its own name beside default.
        const auto defaults = WyvraDataService::sharedDefaults();
        if (!defaults)
            return {u"byok"_s, u"default"_s};
        const std::optional<WyvraDataService::CloudAIProvider> provider = WyvraDataService::cloudAIProvider();
        if (!provider)
            return {u"byok"_s, u"default"_s};
        const std::optional<QString> model = WyvraDataService::cloudModel(*provider);
        return {WyvraDataService::rawValue(*provider), model && !model->isEmpty() ? *model : u"default"_s};
    }
    case AIConfigMode::inApp:
        return {u"on-device"_s, LLMService::modelDisplayName(LLMService::shared().selectedModel())};
    case AIConfigMode::imageGen:
        return {u"wyvra"_s, u"image"_s};
    }
    // Reached only by a value outside the enumerators above, which gets the same labels as
    // wyvraAI.
    return {u"wyvra"_s, u"wyvra-pool"_s};
}

} // namespace wyvra::TurnContext
