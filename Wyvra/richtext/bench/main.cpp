// The rich text editor's speed, each figure beside a baseline measured in the same run:
//   a key press to its published text, beside the same key press in a bare QTextEdit;
//   a whole spell pass, beside Hunspell's own spell() over the same words;
//   importing a 50 KB markdown answer, beside parsing its blocks.
#include "Wyvra/richtext/MarkdownParsing.h"
#include "Wyvra/richtext/RichTextController.h"
#include "Wyvra/richtext/RichTextEditor.h"
#include "Wyvra/richtext/SpellChecker.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextEdit>

#include <hunspell.hxx>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using namespace wyvra;

namespace {

const QStringList vocabulary = u"the of and to in is that for it as was with be by on not he this are or his from at which but have an they you were her she there been one all we their has would when if so no will can more who what up out about said them into time could some other than then its now only two may like first over these also new any very after most made such where through back years much before must how way even because same well here our both those make people good world life day part against while under never take again still write read notes plan team"_s.split(u' ');
const QStringList misspellings = u"teh recieve tomorow seperate definately wierd occured untill"_s.split(u' ');

QString words(int count, bool withMistakes)
{
    QRandomGenerator random(7);
    QString text;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += (i % 120 == 0) ? u'\n' : u' ';
        const bool wrong = withMistakes && random.bounded(50) == 0;
        text += wrong ? misspellings[random.bounded(misspellings.size())] : vocabulary[random.bounded(vocabulary.size())];
    }
    return text;
}

double secondsOf(const std::function<void()>& work, int repeats)
{
    double best = 1e9;
    for (int r = 0; r < repeats; ++r) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
}

void report(const char* what, double measured, double baseline, double goal)
{
    const double ratio = measured / baseline;
    std::printf("%-44s %10.3f ms  baseline %10.3f ms  ratio %5.2f  (goal %.1f) %s\n", what, measured * 1e3, baseline * 1e3,
                ratio, goal, ratio <= goal ? "ok" : "SLOWER");
}

QString markdownAnswer(int bytes)
{
    QString answer;
    int section = 0;
    while (answer.size() < bytes) {
        ++section;
        answer += u"## Section %1\n\nThe plan covers **bold steps**, `code spans` and [a link](https://example.com) in "
                  "one paragraph that runs on for a while to look like a real answer.\n\n"
                  "- first point with *emphasis*\n- second point\n  - nested point\n\n"
                  "1. one\n2. two\n3. three\n\n> a quoted remark\n\n```\nlet x = %1\nprint(x)\n```\n\n"
                  "| Name | Value | Note |\n|---|:---:|---:|\n| a | 1 | first |\n| b | 2 | second |\n\n"_s.arg(section);
    }
    return answer;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int keys = 200;

    // A key press to its published text, in a 20,000-word document.
    const QString document = words(20000, false);
    RichTextController controller;
    RichTextEditor editor(&controller);
    editor.resize(900, 700);
    editor.show();
    controller.loadAttributed(AttributedText(document));
    QTextEdit bare;
    bare.resize(900, 700);
    bare.show();
    bare.setPlainText(document);
    bare.moveCursor(QTextCursor::End);
    QCoreApplication::processEvents();
    const double ours = secondsOf([&] {
        for (int i = 0; i < keys; ++i)
            QTest::keyClick(&editor, Qt::Key_A);
    }, 3) / keys;
    const double plain = secondsOf([&] {
        for (int i = 0; i < keys; ++i)
            QTest::keyClick(&bare, Qt::Key_A);
    }, 3) / keys;
    if (!controller.attributed().text().endsWith(u"aaaa"_s))
        std::printf("the published text missed the keys\n");
    report("key press to published text (per key)", ours, plain, 4);

    // A whole spell pass over the same document with some mistakes in it.
    const QString checked = words(20000, true);
    std::vector<std::string> split;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, checked);
    for (qsizetype start = 0, end = finder.toNextBoundary(); end >= 0; start = end, end = finder.toNextBoundary()) {
        if (finder.boundaryReasons() & QTextBoundaryFinder::EndOfItem)
            split.push_back(checked.mid(start, end - start).toStdString());
    }
    if (!SpellChecker::isAvailable()) {
        std::printf("no en_US dictionary: the spell pass is not measured\n");
    } else {
        const std::string folder = SpellChecker::dictionaryFolder;
        Hunspell hunspell((folder + "/en_US.aff").c_str(), (folder + "/en_US.dic").c_str());
        int flagged = 0;
        const double pass = secondsOf([&] { flagged = int(RichTextController::misspelledRanges(checked).size()); }, 3);
        int wrong = 0;
        const double raw = secondsOf([&] {
            wrong = 0;
            for (const std::string& word : split)
                wrong += hunspell.spell(word) ? 0 : 1;
        }, 3);
        std::printf("(%d words, %d flagged by the check, %d by Hunspell)\n", int(split.size()), flagged, wrong);
        report("spell pass over 20,000 words", pass, raw, 1.5);
    }

    // Importing a 50 KB markdown answer.
    const QString answer = markdownAnswer(50 * 1024);
    const double imported = secondsOf([&] { RichTextController::importMarkdown(answer, RichTextController::baseFont()); }, 5);
    const double parsed = secondsOf([&] { MarkdownParsing::parseBlocks(answer); }, 5);
    report("importing a 50 KB markdown answer", imported, parsed, 3);
    return 0;
}
