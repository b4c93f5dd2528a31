/*
 * Checks that a text put into a mailto address by ShareSheet::mailURL comes back unchanged from
 * its single body item.
 */
#include "Wyvra/ui/ShareSheet.h"

#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

TEST(ShareSheetTest, AnEmailKeepsTheWholeTextAsItsBodyWhateverCharactersItHolds)
{
    // An unescaped & would split the query into more items and an unescaped # would begin a
    // fragment, so the samples hold both.
    for (const QString& body : {u"plain"_s, u"a & b=c #d ?e"_s, u"two\n\nparagraphs, 100% sure"_s, u"é ñ 漢字 😀"_s, u"+ and %20"_s}) {
        const QUrl url = ShareSheet::mailURL(body);
        ASSERT_TRUE(url.isValid()) << body.toStdString();
        EXPECT_EQ(url.scheme(), u"mailto"_s);
        EXPECT_TRUE(url.path().isEmpty()) << "no recipient: the user chooses one";
        EXPECT_FALSE(url.hasFragment()) << body.toStdString();
        const QUrlQuery query(url);
        ASSERT_EQ(query.queryItems().size(), 1) << body.toStdString();
        EXPECT_EQ(query.queryItemValue(u"body"_s, QUrl::FullyDecoded), body);
    }
}

} // namespace
} // namespace wyvra
