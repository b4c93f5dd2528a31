/*
 * Shows message boxes with short and long titles and texts after ui::fitTitle() and measures
 * whether both have room. Each box is fitted, shown and laid out before its label and width are
 * read, as the sizes are not final earlier.
 */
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
    using Icon = QMessageBox::Icon;
    // The longest questions and alerts of the program, with their icons.
    const struct {
        QString title;
        QString text;
        // Cases that name no icon get none; an icon takes width away from the text, so both kinds
        // are tried.
        Icon icon = Icon::NoIcon;
    } cases[] = {
        {u"WhatsApp Export"_s, longText},
        {u"WhatsApp Export"_s, u"Couldn't save."_s},
        {u"Disconnect Acme Design?"_s, u"Wyvra stops reading this workspace and deletes its stored access. To revoke it inside Linear "
                                        "too, remove Wyvra from that account's connected apps. You can reconnect any time."_s},
        {u"Delete “A rather long document title that goes on and on for a while”?"_s, u"This can't be undone."_s},
        {u"OK?"_s, u"Medium length text of a question."_s},
        {u"Remove Lightning Engine?"_s,
         u"The downloaded resources will be removed from your device. You can reinstall anytime."_s, Icon::Warning},
        {u"Remove AI Image Creator?"_s, u"The downloaded resources (~2.5 GB) will be removed. You can reinstall anytime."_s,
         Icon::Warning},
        {u"Sign out of Wyvra?"_s, u"12 documents haven't been uploaded yet. Signing out deletes them from this computer."_s,
         Icon::Warning},
        {u"Sign out of Wyvra?"_s, u"You'll need to sign in again to use the keyboard's cloud AI features."_s},
        {u"Sign out Kim's MacBook Pro?"_s,
         u"Wyvra on that device is signed out the next time it connects. Anything on it that hasn't synced yet will be "
         "lost, and if it runs an older version of Wyvra, so will all its drawings."_s},
        {u"Clear chat history?"_s,
         u"This deletes your keyboard AI history on this device and every Assistant conversation in your Wyvra account, on "
         "all your devices. Notes, documents and your account are not affected. This cannot be undone."_s,
         Icon::Warning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString() + " / " + c.text.toStdString());
        QMessageBox box(c.icon, c.title, c.text, QMessageBox::Ok);
        ui::fitTitle(&box);
        box.show();
        // Lets the pending layout and resize events run, so that the sizes below are those on
        // screen.
        QApplication::processEvents();
        // The name Qt gives the label with the message text. It is looked up by name because the
        // box can hold other labels, such as the one for the icon.
        auto* label = box.findChild<QLabel*>(u"qt_msgbox_label"_s);
        ASSERT_TRUE(label);
        if (label->wordWrap()) {
            // Wrapped text is cut off at the bottom when the label is lower than its lines need at
            // this width.
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        } else {
            // On a single line the size hint is as wide as the whole text, so a narrower label
            // would hide its end.
            label->setWordWrap(false);
            EXPECT_GE(label->width(), label->sizeHint().width()) << "the text is cut off";
        }
        QFont bold = QApplication::font();
        bold.setBold(true);
        // The title is drawn in the window frame, outside the box's own layout, so its need is
        // estimated from the bold application font plus an allowance for the rest of the title
        // bar.
        const int titleNeeds = QFontMetrics(bold).horizontalAdvance(box.windowTitle()) + ui::questionTitleAllowance;
        // The demand stops at widestQuestion: a title that needs more, as a long document name
        // may, does not have to fit completely.
        EXPECT_GE(box.width(), std::min(titleNeeds, ui::widestQuestion)) << "room for the title";
        box.hide();
    }
}

} // namespace
} // namespace wyvra
