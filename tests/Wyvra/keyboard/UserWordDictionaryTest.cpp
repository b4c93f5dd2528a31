/*
 * Exercises the dictionary of words a user has taught the keyboard, in memory and in its JSON
 * file. learn and forget take effect in memory at once, while loading the file runs on a queue;
 * allWords waits for that queue, so the tests call it before they look at what was saved. The file
 * name carries the user's scope, and the fixture's stored and store read and write that file
 * behind the dictionary's back. Two tests delete the file to show that no save took place.
 */
#include "Wyvra/keyboard/UserWordDictionary.h"

#include "Wyvra/appgroup/WyvraDataService.h"
#include "tests/Wyvra/keyboard/KeyboardFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace wyvra {
namespace {

// Each test gets a new fixture and so a dictionary that has not loaded its file yet.
class UserWordDictionaryTest : public testing::KeyboardFixture {
protected:
    // anon is the scope while no user is set; user a1 has the scope ua1.
    QString fileName(const QString& scope = u"anon"_s) const { return u"wyvra_user_dictionary_"_s + scope + u".json"_s; }
    QStringList stored(const QString& scope = u"anon"_s) const
    {
        QFile file(containerPath() + u'/' + fileName(scope));
        // The marker keeps an absent file apart from a file holding an empty list, which gives no
        // words.
        if (!file.open(QIODevice::ReadOnly))
            return {u"<missing>"_s};
        QStringList words;
        for (const auto& value : QJsonDocument::fromJson(file.readAll()).array())
            words.append(value.toString());
        return words;
    }
    void store(const QStringList& words, const QString& scope = u"anon"_s) const
    {
        createFile(fileName(scope), QJsonDocument(QJsonArray::fromStringList(words)).toJson(QJsonDocument::Compact));
    }

    std::shared_ptr<UserWordDictionary> dictionary = UserWordDictionary::make();
};

TEST(UserWordDictionaryNormalize, TrimsTheEndsAndLowerCases)
{
    // Only the ends are trimmed: a.b keeps its dot, and -ing its hyphen. İ becomes i followed by a
    // combining dot, the lower case that depends on no language.
    const std::pair<QString, QString> cases[] = {
        {u"Hello!"_s, u"hello"_s},      {u"-ing"_s, u"-ing"_s},     {u"  ..!! "_s, QString()},
        {u"\"Don't\","_s, u"don't"_s},  {u"(Straße)"_s, u"straße"_s}, {u"İ"_s, u"i\u0307"_s},
        {u"x2"_s, u"x2"_s},             {u"«Привет»"_s, u"привет"_s}, {u"a.b"_s, u"a.b"_s},
    };
    for (const auto& [word, normalized] : cases)
        EXPECT_EQ(UserWordDictionary::normalize(word), normalized) << word.toStdString();
}

TEST_F(UserWordDictionaryTest, LearnsNormalisedWordsAndAnswersAtOnce)
{
    dictionary->learn(u"Hello!"_s);
    EXPECT_TRUE(dictionary->contains(u"HELLO"_s));
    dictionary->learn(u"-ing"_s);
    dictionary->learn(u" !!. "_s);
    // Too long at 49 letters, so it is absent from both lists below.
    dictionary->learn(QString(49, u'a'));
    // Learned before the first load: appended in sorted order.
    EXPECT_EQ(dictionary->allWords(), (QStringList{u"-ing"_s, u"hello"_s}));
    EXPECT_EQ(stored(), (QStringList{u"-ing"_s, u"hello"_s}));
    dictionary->learn(u"again"_s);
    EXPECT_EQ(dictionary->allWords(), (QStringList{u"-ing"_s, u"hello"_s, u"again"_s})) << "then in learning order";
}

TEST_F(UserWordDictionaryTest, AWordInTheFileIsKnownOnceTheQueuedLoadHasRun)
{
    store({u"zebra"_s});
    EXPECT_FALSE(dictionary->contains(u"zebra"_s)) << "before the first load";
    dictionary->allWords(); // waits for the queue
    EXPECT_TRUE(dictionary->contains(u"zebra"_s));
}

TEST_F(UserWordDictionaryTest, LearningTwiceKeepsOneEntryAndDoesNotRewrite)
{
    store({u"one"_s});
    dictionary->learn(u"two"_s);
    dictionary->allWords();
    EXPECT_EQ(stored(), (QStringList{u"one"_s, u"two"_s})) << "the earlier words come first";
    // With the file gone, a save would bring it back and show itself.
    QFile::remove(containerPath() + u'/' + fileName());
    dictionary->learn(u"Two"_s);
    EXPECT_EQ(dictionary->allWords(), (QStringList{u"one"_s, u"two"_s}));
    EXPECT_EQ(stored(), QStringList{u"<missing>"_s}) << "nothing was written the second time";
}

TEST_F(UserWordDictionaryTest, KeepsTheNewest2000Words)
{
    QStringList words;
    for (int i = 0; i < 2000; ++i)
        words.append(u"w"_s + QString::number(i));
    store(words);
    ASSERT_EQ(dictionary->allWords().size(), 2000);
    // One word over 2000 pushes out the oldest, w0, and w1 moves to the front.
    dictionary->learn(u"newest"_s);
    const QStringList all = dictionary->allWords();
    ASSERT_EQ(all.size(), 2000);
    EXPECT_EQ(all.first(), u"w1"_s);
    EXPECT_EQ(all.last(), u"newest"_s);
    EXPECT_EQ(stored().size(), 2000);
    EXPECT_FALSE(dictionary->contains(u"w0"_s));
}

TEST_F(UserWordDictionaryTest, ForgettingWritesOnlyWhenTheWordWasThere)
{
    store({u"alpha"_s, u"beta"_s});
    dictionary->forget(u"gamma"_s);
    dictionary->allWords();
    QFile::remove(containerPath() + u'/' + fileName());
    dictionary->forget(u"gamma"_s);
    dictionary->allWords();
    EXPECT_EQ(stored(), QStringList{u"<missing>"_s});
    store({u"alpha"_s, u"beta"_s});
    // A new dictionary has loaded nothing yet, so this forget must also hold once the file with
    // alpha in it has been read.
    auto fresh = UserWordDictionary::make();
    fresh->forget(u"Alpha"_s);
    EXPECT_FALSE(fresh->contains(u"alpha"_s));
    EXPECT_EQ(fresh->allWords(), QStringList{u"beta"_s});
    EXPECT_EQ(stored(), QStringList{u"beta"_s});
}

TEST_F(UserWordDictionaryTest, AnUnreadableFileIsReplacedByTheNextSave)
{
    createFile(fileName(), "{not json");
    // Unparsable content counts as no words and does not stop the save.
    dictionary->learn(u"word"_s);
    dictionary->allWords();
    EXPECT_EQ(stored(), QStringList{u"word"_s});
}

TEST_F(UserWordDictionaryTest, EachUserHasTheirOwnWords)
{
    WyvraDataService::setCurrentUserId(u"a1"_s);
    store({u"secret"_s}, u"ua1"_s);
    dictionary->learn(u"first"_s);
    dictionary->allWords();
    EXPECT_TRUE(dictionary->contains(u"secret"_s));

    // Nobody tells the dictionary about the switch; contains has to notice the new id itself,
    // before the words of b2 are loaded.
    WyvraDataService::setCurrentUserId(u"b2"_s);
    EXPECT_FALSE(dictionary->contains(u"secret"_s)) << "never answered from the previous user's words";
    dictionary->allWords();
    EXPECT_FALSE(dictionary->contains(u"first"_s));
    dictionary->learn(u"second"_s);
    dictionary->allWords();
    EXPECT_EQ(stored(u"ub2"_s), QStringList{u"second"_s});
    EXPECT_EQ(stored(u"ua1"_s), (QStringList{u"secret"_s, u"first"_s})) << "the previous user's file is untouched";
}

TEST_F(UserWordDictionaryTest, WithoutAContainerItWorksInMemory)
{
    // No file can be read or written now, so each answer comes from memory.
    withoutContainer();
    dictionary->learn(u"alpha"_s);
    EXPECT_TRUE(dictionary->contains(u"alpha"_s));
    EXPECT_EQ(dictionary->allWords(), QStringList{u"alpha"_s});
    dictionary->forget(u"alpha"_s);
    EXPECT_FALSE(dictionary->contains(u"alpha"_s));
}

} // namespace
} // namespace wyvra
