#include "Wyvra/ui/CloseQuestion.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// A question fitted to its title still shows its whole text: on one line when it fits, wrapped
// onto more lines when it is long, never cut off at the window's edge.
TEST(FitTitleTest, TheWholeTextStaysReadableWhateverTheTitle)
{
    const QString longText = u"WhatsApp packs need at least 3 image stickers — you have 2. Add 1 more, then try again."_s;
    const struct {
        QString title;
        QString text;
    } cases[] = {
        {u"WhatsApp Export"_s, longText},
        {u"WhatsApp Export"_s, u"Couldn't save."_s},
        {u"Disconnect Acme Design?"_s, u"Wyvra stops reading this workspace and deletes its stored access. To revoke it inside Linear "
                                        "too, remove Wyvra from that account's connected apps. You can reconnect any time."_s},
        {u"Delete “A rather long document title that goes on and on for a while”?"_s, u"This can't be undone."_s},
        {u"OK?"_s, u"Medium length text of a question."_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString() + " / " + c.text.toStdString());
        QMessageBox box(QMessageBox::NoIcon, c.title, c.text, QMessageBox::Ok);
        ui::fitTitle(&box);
        box.show();
        QApplication::processEvents();
        auto* label = box.findChild<QLabel*>(u"qt_msgbox_label"_s);
        ASSERT_TRUE(label);
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        } else {
            label->setWordWrap(false);
            EXPECT_GE(label->width(), label->sizeHint().width()) << "the text is cut off";
        }
        QFont bold = QApplication::font();
        bold.setBold(true);
        const int titleNeeds = QFontMetrics(bold).horizontalAdvance(box.windowTitle()) + ui::questionTitleAllowance;
        EXPECT_GE(box.width(), std::min(titleNeeds, ui::widestQuestion)) << "room for the title";
        box.hide();
    }
}

} // namespace
} // namespace wyvra
