#pragma once

#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

namespace wyvra {

// Per keyboard language, ready phrases as they are typed in Latin letters and what stands for
// them, read from "<code>.tsv" files (phrase, tab, value; "#" starts a comment line) in the
// program's "WritesInPhrases" resources or a directory of one's own. Keeps one language at a time.
class WritesInPhrasebook {
public:
    explicit WritesInPhrasebook(std::optional<QString> directory = std::nullopt);

    // The one reading the program's resources.
    static WritesInPhrasebook& shared();

    // The whole map of the language (loaded now unless it is the one held); empty without a file.
    QHash<QString, QString> entries(const QString& code);
    bool hasPhrases(const QString& code);
    // The value stored under the text's phrase key; an empty key loads nothing.
    std::optional<QString> phrase(const QString& text, const QString& code);

    static QHash<QString, QString> load(const QString& code, const std::optional<QString>& directory);
    static QHash<QString, QString> parse(const QString& text);

private:
    const std::optional<QString> m_directory;
    std::mutex m_lock; // guards the two below; held while a file loads
    std::optional<QString> m_loadedCode;
    QHash<QString, QString> m_entries;
};

} // namespace wyvra
