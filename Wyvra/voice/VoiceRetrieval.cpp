/*
 * Finds the saved text that best fits a spoken question by plain substring scoring. bestMatch
 * drives the work: tokens cuts the question into search words, score rates a title and content
 * against them, and a final pass picks the winner. Notes and document summaries are loaded again
 * on each call, so a result reflects what is stored at that moment.
 */
#include "Wyvra/voice/VoiceRetrieval.h"

#include "Wyvra/appgroup/SharedFilesDocuments.h"
#include "Wyvra/notebooks/NotesService.h"

#include <QList>

using namespace Qt::StringLiterals;

namespace wyvra::VoiceRetrieval {

const QSet<QString>& stopWords()
{
    static const QSet<QString> words{u"my"_s,   u"the"_s,       u"a"_s,         u"an"_s,     u"note"_s,
                                     u"notes"_s, u"doc"_s,      u"docs"_s,      u"document"_s, u"documents"_s,
                                     u"about"_s, u"on"_s,       u"for"_s,       u"regarding"_s, u"paste"_s,
                                     u"insert"_s, u"find"_s,    u"get"_s,       u"show"_s,   u"bring"_s,
                                     u"up"_s,    u"me"_s,       u"please"_s,    u"of"_s,     u"and"_s};
    return words;
}

QStringList tokens(const QString& question)
{
    QStringList words;
    QString word;
    const auto take = [&] {
        // "My 7 notes on visa" leaves just "visa": "7" is too short and the others are stop words.
        if (word.size() >= 2 && !stopWords().contains(word))
            words.append(word);
        word.clear();
    };
    for (const char32_t scalar : question.toLower().toUcs4()) {
        const QString piece = QString::fromUcs4(&scalar, 1);
        if (QChar::isLetter(scalar) || QChar::isMark(scalar) || QChar::isDigit(scalar))
            word += piece;
        else
            take();
    }
    // The last word has no separator after it, so without this call it would be lost.
    take();
    return words;
}

double score(const QStringList& words, const QString& title, const QString& content)
{
    const QString lowerTitle = title.toLower();
    const QString lowerContent = content.toLower();
    double total = 0;
    for (const QString& word : words) {
        // Substring test, so "port" also hits "airport".
        if (lowerTitle.contains(word))
            total += 2;
        if (lowerContent.contains(word))
            total += 1;
    }
    const QString phrase = words.join(u' ');
    // A single word is its own phrase: found in the title it earns 2 + 3 = 5, and 6 if the content
    // has it too.
    if (!phrase.isEmpty() && lowerTitle.contains(phrase))
        total += 3;
    return total;
}

std::optional<Match> bestMatch(const QString& question)
{
    const QStringList words = tokens(question);
    if (words.isEmpty())
        return std::nullopt;
    QList<Match> candidates;
    for (const NotesService::Note& note : NotesService::shared().loadLocal()) {
        const auto [title, body] = NotesService::titleAndBody(note.text);
        // A note without a body is scored and returned with its whole text.
        const QString content = body.isEmpty() ? note.text : body;
        candidates.append({title.isEmpty() ? u"Note"_s : title, content, score(words, title, content)});
    }
    for (const WyvraDataService::DocumentSummary& document : WyvraDataService::loadDocumentSummaries())
        candidates.append({document.title, document.content, score(words, document.title, document.content)});
    std::optional<Match> best;
    for (const Match& candidate : std::as_const(candidates))
        if (candidate.score > 0 && (!best || candidate.score > best->score))
            best = candidate;
    if (best && best->score >= 1)
        return best;
    return std::nullopt;
}

} // namespace wyvra::VoiceRetrieval
