#pragma once

#include <QString>
#include <QStringList>
#include <QStringMatcher>
#include <QStringView>

#include <string>
#include <vector>

namespace wyvra {

// Whether texts hold search terms, ignoring case exactly as QStringMatcher(term, Qt::CaseInsensitive)
// does. A text is read once for all terms: each code unit becomes the ASCII character it folds to
// (or a byte no term holds), and terms of ASCII are then found among plain bytes with memmem,
// without folding every unit again at every step of every term. Other terms use the matcher.
class TermSearch final {
public:
    explicit TermSearch(const QStringList& terms);

    qsizetype count() const { return qsizetype(m_terms.size()); }
    // Reads the text for the calls below; the text must stay alive until the next call.
    void setText(QStringView text);
    bool contains(qsizetype term) const;

private:
    struct Term {
        std::string folded; // empty: not ASCII, searched with the matcher
        QStringMatcher matcher;
    };
    std::vector<Term> m_terms;
    bool m_needsFolded = false;
    QStringView m_text;
    std::string m_folded;
};

} // namespace wyvra
