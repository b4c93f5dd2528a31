#include "platform/locale/PreferredLanguages.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using wyvra::platform::preferredLanguages;

namespace {

QProcessEnvironment environmentWith(std::initializer_list<std::pair<QString, QString>> variables)
{
    QProcessEnvironment environment;
    for (const auto& [name, value] : variables)
        environment.insert(name, value);
    return environment;
}

} // namespace

TEST(PreferredLanguages, KeepsWhatIsALanguageTagAndDropsTheRest)
{
    struct Case {
        QString lang;
        QStringList expected;
    };
    const Case cases[] = {
        {u"fr_FR.UTF-8@euro"_s, {u"fr-FR"_s}},
        {u"sr_RS.UTF-8@latin"_s, {u"sr-RS"_s}},
        {u"zh_Hant_TW"_s, {u"zh-Hant-TW"_s}},
        {u"de-1996"_s, {u"de-1996"_s}},
        {u"abcdefgh-12345678"_s, {u"abcdefgh-12345678"_s}},
        {u"C.UTF-8"_s, {u"en"_s}},
        {u"POSIX"_s, {u"en"_s}},
        {u"x"_s, {}},                      // a language has two letters at least
        {u"abcdefghi"_s, {}},              // and eight at most
        {u"en-abcdefghi"_s, {}},           // as has each further part
        {u"12"_s, {}},                     // the language is letters only
        {u"en_"_s, {}},                    // no empty part
        {u"en--US"_s, {}},
        {u"-en"_s, {}},
        {u"\u00e9s_ES"_s, {}},             // ASCII letters only
        {u"en_U\u0661"_s, {}},             // and ASCII digits
        {u"en US"_s, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(preferredLanguages(environmentWith({{u"LANG"_s, c.lang}})), c.expected) << c.lang.toStdString();
    }
}

TEST(PreferredLanguages, ListsLanguageFirstThenTheLocaleVariablesWithoutRepeats)
{
    const auto environment = environmentWith({{u"LANGUAGE"_s, u"de_AT:de:bad tag:fr"_s},
                                              {u"LC_MESSAGES"_s, u"fr_FR.UTF-8"_s},
                                              {u"LANG"_s, u"de_AT.UTF-8"_s}});
    EXPECT_EQ(preferredLanguages(environment), (QStringList{u"de-AT"_s, u"de"_s, u"fr"_s, u"fr-FR"_s}));
    // Under the C locale the C library ignores LANGUAGE, and so do we.
    const auto plain = environmentWith({{u"LANGUAGE"_s, u"de"_s}, {u"LC_ALL"_s, u"C"_s}});
    EXPECT_EQ(preferredLanguages(plain), QStringList{u"en"_s});
}
