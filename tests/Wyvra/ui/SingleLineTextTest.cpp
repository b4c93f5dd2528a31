/*
 * Checks how text is brought onto one line, first with ui::singleLineText directly and then
 * through a paste into a TitleField.
 */
#include "Wyvra/ui/SingleLineText.h"
#include "Wyvra/ui/TitleField.h"

#include <QApplication>
#include <QClipboard>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

TEST(SingleLineTextTest, EveryLineBreakBecomesOneSpaceAndNothingElseChanges)
{
    // A carriage return with its line feed is one break and gives one space, while two line feeds
    // give two. Other white space stays.
    const struct {
        QString written;
        QString stored;
    } cases[] = {
        {u"two\r\nwords"_s, u"two words"_s},
        {u"a\n\nb"_s, u"a  b"_s},
        {u"end\n"_s, u"end "_s},
        {u"a\u2028b\u2029c\u0085d"_s, u"a b c d"_s},
        {u"a\vb\fc\rd"_s, u"a b c d"_s},
        {u"tab\tstays"_s, u"tab\tstays"_s},
        {QString(), QString()},
        {u"  spaces kept  "_s, u"  spaces kept  "_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::singleLineText(c.written), c.stored) << c.written.toStdString();
}

TEST(SingleLineTextTest, APastedTitleStaysOnOneLine)
{
    ui::TitleField field(u"Title"_s, ui::TextStyle::title, nullptr);
    QGuiApplication::clipboard()->setText(u"Trip\nplan\r\nfor June"_s);
    // Goes through the real clipboard.
    field.paste();
    EXPECT_EQ(field.toPlainText(), u"Trip plan for June"_s);
}

} // namespace
} // namespace wyvra
