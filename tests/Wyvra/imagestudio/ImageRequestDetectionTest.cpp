/*
 * Checks which texts isImageRequest takes as a request for a picture. One table pairs each text
 * with the answer expected and a single loop runs it, so a new rule needs just a new row. Nothing
 * is set up first, since the function is static and the texts are its whole input.
 */
#include "Wyvra/imagestudio/ImageGenerationService.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

TEST(ImageRequestDetection, PromptsThatAskForAPicture)
{
    struct Case {
        QString text;
        bool asks;
    };
    // Neighbouring rows differ by little, to show where a rule turns: a question mark at the end
    // refuses "draw a picture?", while one inside a longer text does not. The two long rows mark
    // the length limit. Their opening words take 18 characters, so 382 more make 400 and pass, and
    // 383 make 401 and fail.
    const Case cases[] = {
        {u"Draw a picture of a cat"_s, true},
        {u"draw a picture"_s, true},
        {u"draw a picture?"_s, false},
        {u"draw a cat"_s, false},
        {u"Can you draw a picture?"_s, false},
        {u"can you draw a picture of a cat"_s, true},
        {u"Hey wyvra, please make me 2 cute logos for my bakery"_s, true},
        {u"I want a drawing of the sea"_s, true},
        {u"I wanted a drawing"_s, false},
        {u"Make a very detailed beautiful cinematic portrait"_s, true},
        {u"make a quick note"_s, false},
        {u"Create an app that shows a picture"_s, false},
        {u"Drawings of cats"_s, false},
        {u"draw, a picture of a fox"_s, true},
        {u"draw2 a picture of a fox"_s, false},
        {u"generate three sketches of a bridge"_s, true},
        {u"generate images"_s, true},
        {u"please, please generate an image"_s, true},
        {u"could you make a logo for me"_s, false},
        {u"show me 4k wallpapers (of mountains)"_s, true},
        {u"make a picture of what? a fox"_s, true},
        {u"make a what? picture"_s, false},
        {u"make one two three four five six seven eight pictures of cats"_s, false},
        {u"  \n  "_s, false},
        {QString(), false},
        {u"draw a picture of "_s + QString(382, u'x'), true},
        {u"draw a picture of "_s + QString(383, u'x'), false},
        {u"DRAW A PICTURE OF A CAT"_s, true},
        {u"render an icon for this app"_s, true},
        {u"render an icon for this"_s, true},
        {u"render an icon for this?"_s, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageGenerationService::isImageRequest(c.text), c.asks) << qPrintable(c.text.left(60));
}

} // namespace
} // namespace wyvra
