#include "Wyvra/assistant/TermSearch.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

bool matcherFinds(const QString& term, const QString& text)
{
    return QStringMatcher(term, Qt::CaseInsensitive).indexIn(text) >= 0;
}

// Each unit of the BMP between two letters, searched for with the ASCII character it folds to (a
// Kelvin sign is a "k", a long s an "s") and with one it does not fold to.
TEST(TermSearchTest, EveryUnitFoldsAsTheCaseInsensitiveMatcherFoldsIt)
{
    for (char32_t unit = 0; unit < 0x10000; ++unit) {
        const QString text = u"x"_s + QChar(char16_t(unit)) + u"y"_s;
        const char32_t folded = QChar::isSurrogate(unit) ? unit : QChar::toCaseFolded(unit);
        for (const char c : {folded < 0x80 ? char(folded) : 'q', 'z'}) {
            const QString term = u"x"_s + QLatin1Char(c) + u"y"_s;
            TermSearch search({term});
            search.setText(text);
            ASSERT_EQ(search.contains(0), matcherFinds(term, text)) << std::hex << unsigned(unit) << ' ' << c;
        }
    }
}

TEST(TermSearchTest, TermsOfOtherScriptsAndTextsWithPairsAgreeWithTheMatcher)
{
    const QStringList terms{u"lisbon"_s, u"straße"_s, u"नमस्ते"_s, u"café"_s, u"😀x"_s, u"28"_s};
    const QString texts[] = {u"LISBON in May"_s, u"Lisbo n"_s, u"STRASSE or STRAẞE"_s, u"नमस्ते दुनिया"_s,
                             u"CAFÉ au lait"_s, u"😀X marks"_s, u"tram 28"_s, u"\U0001D400lisbon"_s, u""_s,
                             QString(QChar(0xD83D)) + u"lisbon"_s};
    TermSearch search(terms);
    for (const QString& text : texts) {
        search.setText(text);
        for (qsizetype term = 0; term < terms.size(); ++term)
            EXPECT_EQ(search.contains(term), matcherFinds(terms[term], text)) << text.toStdString() << " / " << terms[term].toStdString();
    }
}

} // namespace
} // namespace wyvra
