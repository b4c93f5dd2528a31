/*
 * Tests one text against several terms, ignoring case. The constructor folds each term that it can
 * to ASCII bytes, setText() folds the text once for all of them, and contains() then runs a byte
 * search; the other terms go through their QStringMatcher. setText() must come before contains().
 */
#include "Wyvra/assistant/TermSearch.h"

#include <array>
#include <cstring>

namespace wyvra {

namespace {

constexpr unsigned char noAscii = 0xFF;

// The ASCII character each UTF-16 unit folds to, or noAscii. Surrogates never fold to ASCII (the
// characters they make are outside the BMP, and fold there).
const std::array<unsigned char, 0x10000>& asciiFolds()
{
    static const std::array<unsigned char, 0x10000> table = [] {
        std::array<unsigned char, 0x10000> made;
        for (char32_t unit = 0; unit < 0x10000; ++unit) {
            // Some characters outside ASCII fold into it: the Kelvin sign U+212A becomes "k", so
            // it matches a plain "k".
            const char32_t folded = QChar::isSurrogate(unit) ? unit : QChar::toCaseFolded(unit);
            made[unit] = folded < 0x80 ? static_cast<unsigned char>(folded) : noAscii;
        }
        return made;
    }();
    return table;
}

} // namespace

TermSearch::TermSearch(const QStringList& terms)
{
    const auto& folds = asciiFolds();
    for (const QString& term : terms) {
        Term made{{}, QStringMatcher(term, Qt::CaseInsensitive)};
        std::string folded;
        for (const QChar c : term) {
            const unsigned char ascii = folds[c.unicode()];
            if (ascii == noAscii) {
                // One such character rules out the byte search for the whole term; an empty
                // `folded` marks that for contains().
                folded.clear();
                break;
            }
            folded += char(ascii);
        }
        if (!folded.empty()) {
            made.folded = std::move(folded);
            m_needsFolded = true;
        }
        m_terms.push_back(std::move(made));
    }
}

void TermSearch::setText(QStringView text)
{
    m_text = text;
    if (!m_needsFolded)
        return;
    const auto& folds = asciiFolds();
    m_folded.resize(size_t(text.size()));
    const char16_t* units = text.utf16();
    // Units without an ASCII fold become 0xFF, which no folded term contains, so a match can't run
    // across them.
    for (qsizetype i = 0; i < text.size(); ++i)
        m_folded[size_t(i)] = char(folds[units[i]]);
}

bool TermSearch::contains(qsizetype index) const
{
    const Term& term = m_terms[size_t(index)];
    if (term.folded.empty())
        return term.matcher.indexIn(m_text) >= 0;
    return memmem(m_folded.data(), m_folded.size(), term.folded.data(), term.folded.size()) != nullptr;
}

} // namespace wyvra
