#pragma once

#include <QList>
#include <QString>

#include <optional>

// The languages text can be translated into: every keyboard language, and Japanese and Chinese.
// English first, then the languages of the Indian scripts in table order, then every other
// language sorted by English name.
namespace wyvra::TranslateLanguages {

struct Entry {
    QString code;
    QString nativeName;
    QString englishName;

    friend bool operator==(const Entry&, const Entry&) = default;
};

// The 81 entries, built once.
const QList<Entry>& all();
// The two targets that are not keyboard languages.
const QList<Entry>& extraEntries();

// The first entry with exactly this code (case-sensitive), or nothing.
std::optional<Entry> entry(const QString& code);
// The English name of that entry, or nothing.
std::optional<QString> englishName(const QString& code);

// Entries whose English or native name contains the query (spaces and tabs trimmed; case-
// insensitive) or whose code equals it ignoring case; all entries for an empty query.
QList<Entry> search(const QString& query);

} // namespace wyvra::TranslateLanguages
