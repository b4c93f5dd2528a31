#pragma once

#include "Wyvra/richtext/RichTextController.h"

#include <QStringView>
#include <QTextBlock>
#include <QTextBlockUserData>

#include <memory>

namespace wyvra {

// What the rich text controller keeps with each paragraph of its document, so that an edit costs
// what it changes: the paragraph's words (the document's total follows, also when Qt deletes the
// paragraph) and its spelling as last checked.
class ParagraphData final : public QTextBlockUserData {
public:
    explicit ParagraphData(std::shared_ptr<qint64> total)
        : m_total(std::move(total))
    {
    }
    ~ParagraphData() override { *m_total -= m_words; }

    int words() const { return m_words; }
    void setWords(int words)
    {
        *m_total += words - m_words;
        m_words = words;
    }

    bool spellChecked = false;
    QList<TextRange> misspelled; // from the paragraph's start
    size_t checkedHash = 0;      // of the text that was checked
    // A long paragraph's text as last counted: an edit of it then reads only what it changed.
    QString text;
    static constexpr int longCharacters = 4'096;

    // Whether the character at `index` of a text starts a word.
    static bool startsWord(QStringView text, qsizetype index)
    {
        return index < text.size() && !text[index].isSpace() && (index == 0 || text[index - 1].isSpace());
    }

    // The words of a text: runs of characters that are not white space.
    static int countWords(QStringView text)
    {
        int words = 0;
        bool inWord = false;
        for (const QChar c : text) {
            const bool space = c.isSpace();
            if (!space && !inWord)
                ++words;
            inWord = !space;
        }
        return words;
    }

private:
    std::shared_ptr<qint64> m_total;
    int m_words = 0;
};

} // namespace wyvra
