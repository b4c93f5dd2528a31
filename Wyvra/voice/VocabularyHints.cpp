/*
 * Gathers phrases for speech recognition and keeps the finished list for a while.
 * contextualStrings() hands out the kept list while it is fresh and belongs to the current user
 * scope; otherwise it builds and stores a new one. Threads share the cache under one mutex, which
 * is released while a list is being built.
 */
#include "Wyvra/voice/VocabularyHints.h"

#include "Wyvra/appgroup/ProfileTexts.h"
#include "Wyvra/appgroup/SharedFilesDocuments.h"
#include "Wyvra/appgroup/WyvraDataService.h"
#include "platform/time/Clock.h"

#include <QDateTime>
#include <QSet>

#include <mutex>

using namespace Qt::StringLiterals;

namespace wyvra::VocabularyHints {

namespace {

// `lock` guards the other fields. The note source is not part of what clearCache() forgets, so it
// has to be set only once.
struct Cache {
    std::mutex lock;
    QString scope;
    QDateTime builtAt;
    QStringList list;
    NoteTexts notes;
};

Cache& cache()
{
    static Cache instance;
    return instance;
}

// Keeps phrases in the order offered; when the list is full, later offers are dropped. Length is
// measured after trimming. Duplicates are found without regard to case and the first spelling
// stays: after "Node JS", "node js" is refused.
class Builder {
public:
    void offer(const QString& candidate)
    {
        const QString trimmed = candidate.trimmed();
        if (trimmed.size() < minimumLength || trimmed.size() > maximumLength || m_result.size() >= maximumCount)
            return;
        const QString folded = trimmed.toLower();
        if (m_seen.contains(folded))
            return;
        m_seen.insert(folded);
        m_result.append(trimmed);
    }
    QStringList result() const { return m_result; }

private:
    QStringList m_result;
    QSet<QString> m_seen;
};

// The order decides who gets the room. One name, 40 headings and 40 titles fill at most 81 of the
// 100 places, so at least 19 remain for the built-in terms.
QStringList build(const NoteTexts& notes)
{
    Builder builder;
    if (const auto name = WyvraDataService::profileName())
        builder.offer(*name);
    if (notes) {
        const QStringList texts = notes();
        // The limit counts notes looked at, not headings found.
        for (qsizetype i = 0; i < texts.size() && i < scannedNotes; ++i) {
            const QString& text = texts.at(i);
            if (!text.startsWith(u"# "_s))
                continue;
            // In "# Plan\nmilk" the line break is at 6, so four characters from 2 give "Plan".
            // Without a line break, -1 takes the rest of the text.
            const qsizetype lineEnd = text.indexOf(u'\n', 2);
            builder.offer(text.mid(2, lineEnd < 0 ? -1 : lineEnd - 2));
        }
    }
    const auto documents = WyvraDataService::loadDocumentSummaries();
    for (qsizetype i = 0; i < documents.size() && i < scannedDocuments; ++i)
        builder.offer(documents.at(i).title);
    for (const QString& term : builtInTerms())
        builder.offer(term);
    return builder.result();
}

} // namespace

const QStringList& builtInTerms()
{
    static const QStringList terms = {
        u"Node.js"_s, u"Node JS"_s, u"node js"_s, u"nodejs"_s, u"JavaScript"_s, u"TypeScript"_s, u"Python"_s,
        u"Swift"_s, u"SwiftUI"_s, u"Kotlin"_s, u"Java"_s, u"Golang"_s, u"Go lang"_s, u"Rust"_s, u"PHP"_s, u"Ruby"_s,
        u"Ruby on Rails"_s, u"React JS"_s, u"Vue JS"_s, u"React"_s, u"React Native"_s, u"Vue"_s, u"Angular"_s,
        u"Next.js"_s, u"Express"_s, u"Django"_s, u"Flask"_s, u"Spring Boot"_s, u"Flutter"_s, u"TensorFlow"_s,
        u"PyTorch"_s, u"GitHub"_s, u"GitLab"_s, u"Docker"_s, u"Kubernetes"_s, u"AWS"_s, u"Azure"_s,
        u"Google Cloud"_s, u"Firebase"_s, u"MongoDB"_s, u"PostgreSQL"_s, u"MySQL"_s, u"Redis"_s, u"GraphQL"_s,
        u"REST API"_s, u"npm"_s, u"Xcode"_s, u"VS Code"_s, u"Figma"_s, u"Jira"_s, u"iOS"_s, u"Android"_s,
        u"macOS"_s, u"Linux"_s, u"cover letter"_s, u"resume"_s, u"CV"_s, u"frontend"_s, u"backend"_s,
        u"full stack"_s, u"DevOps"_s, u"machine learning"_s, u"artificial intelligence"_s, u"LinkedIn"_s,
        u"software engineer"_s, u"developer"_s, u"Wyvra"_s,
    };
    return terms;
}

// A list already cached stays in use, so a new source shows in the next one built.
void setNoteSource(NoteTexts source)
{
    std::lock_guard guard(cache().lock);
    cache().notes = std::move(source);
}

QStringList contextualStrings()
{
    const QString scope = WyvraDataService::userScope();
    const QDateTime now = platform::Clock::now();
    Cache& c = cache();
    NoteTexts notes;
    {
        std::lock_guard guard(c.lock);
        // The last test refuses a list dated in the future, as after the clock was set back; its
        // negative age would otherwise count as fresh.
        if (c.scope == scope && !c.list.isEmpty() && c.builtAt.isValid()
            && c.builtAt.msecsTo(now) < qint64(cacheSeconds * 1000.0) && c.builtAt <= now)
            return c.list;
        // Copied so that it can be called without the lock, even if setNoteSource() replaces it
        // meanwhile.
        notes = c.notes;
    }
    // Built outside the lock: it reads files and the notes area's own locked list.
    QStringList list = build(notes);
    // Threads that found no usable list at the same time each build one, and the last to finish is
    // kept. Its age counts from before the build.
    std::lock_guard guard(c.lock);
    c.scope = scope;
    c.builtAt = now;
    c.list = list;
    return list;
}

void clearCache()
{
    std::lock_guard guard(cache().lock);
    cache().scope.clear();
    cache().builtAt = {};
    cache().list.clear();
}

} // namespace wyvra::VocabularyHints
