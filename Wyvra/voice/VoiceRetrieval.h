#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The one saved note or document a spoken request is about ("bring up the grocery list"): plain
// keyword matching of the request's words against the titles and texts of the user's quick notes
// and the document summaries the app group keeps. Reads; writes nothing.
namespace wyvra::VoiceRetrieval {

struct Match {
    QString title;
    QString content;
    double score = 0;
};

const QSet<QString>& stopWords();
// The lower-case words of at least two characters that are not stop words, in order, repeats kept.
QStringList tokens(const QString& question);
// 2 for each word in the title, 1 for each in the content, 3 more when the title holds them all as
// one phrase.
double score(const QStringList& words, const QString& title, const QString& content);
// Notes first, then documents; the first of the highest scores, when it is at least 1.
std::optional<Match> bestMatch(const QString& question);

} // namespace wyvra::VoiceRetrieval
