#include "Wyvra/cloudai/CloudAIService.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

TEST(PresentableServerMessage, AcceptsOnlyTextThatReadsAsASentence)
{
    const QString longest = u"A"_s + QString(397, u'b') + u" ."_s; // 400 characters
    struct Case {
        QString text;
        bool presentable;
    };
    const std::vector<Case> cases = {
        {u"Please try again."_s, true},
        {u"Wait a bit!"_s, true},
        {u"Is the key right?"_s, true},
        {u"One moment…"_s, true},
        {u"Émission impossible."_s, true},
        {u"नमस्ते दुनिया।"_s, true},           // a caseless letter first, Devanagari full stop last
        {u"Short m."_s, true},                // 8 characters
        {u"Hi you."_s, false},                // 7 characters
        {longest, true},
        {longest + u'.', false},              // 401 characters
        {u"please try again."_s, false},
        {u"5 requests are left."_s, false},
        {u"\"Quoted\" is not a sentence."_s, false},
        {u"निश्चित रूप से।"_s, false},          // first character is a letter with a vowel sign: two scalars
        {u"请稍后 再试一次。"_s, false},          // the ideographic full stop is not a sentence end
        {u"Please try again"_s, false},
        {u"Unavailable."_s, false},
        {u"Field {title} is required."_s, false},
        {u"Use <b>another</b> title."_s, false},
        {u"Hey 👨‍👩‍👧."_s, false},               // 6 characters, though 13 UTF-16 units
        {u""_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(CloudAIService::presentableServerMessage(c.text), c.presentable);
    }
}

} // namespace
} // namespace wyvra
