// The keyboard's word lists: lists of 300 KB, 1 MB and 3 MB read and built for completion, and
// 10,000 completions of prefixes typed from the 3 MB list's words, each beside a sorted
// std::vector<std::string> searched with lower_bound over the same words in the same run (the 40
// best-ranked matches kept the same way).
//
//   build/tests/wyvra-keyboard-bench wordlists
#include "Wyvra/keyboard/KeyboardWordList.h"
#include "Wyvra/keyboard/WordListText.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Returns wall time in milliseconds as a double, so parts of a millisecond count; the steady clock
// never jumps back when the system time is changed.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A Swedish-looking list of about `size` bytes: short and long words, some with å, ä or ö.
QByteArray makeList(qsizetype size, int* wordCount)
{
    // The fixed seed gives the same words in every run, so timings from two runs compare like with
    // like.
    QRandomGenerator random(7);
    const char16_t letters[] = u"abcdefghijklmnoprstuvyåäö";
    QStringList words;
    qsizetype bytes = 0;
    // Stops within 1,000 bytes of the size asked for. A word adds at most 24 bytes (a one-byte
    // first letter, eleven two-byte letters and the newline), so the words for 300,000 end between
    // 299,000 and 299,023 bytes. Repeated words are kept and counted.
    while (bytes < size - 1'000) {
        const int length = 3 + int(random.bounded(10));
        QString word;
        // The first letter comes from the 22 before å, so no word starts with å, ä or ö; later
        // letters come from all 25.
        for (int i = 0; i < length; ++i)
            word += QChar(letters[random.bounded(i == 0 ? 22 : 25)]);
        bytes += word.toUtf8().size() + 1;
        words.append(word);
    }
    *wordCount = int(words.size());
    QByteArray text = QStringLiteral("#wyvra-words 1 sv %1\n").arg(words.size()).toUtf8();
    text += words.join(u'\n').toUtf8();
    text += '\n';
    return text;
}

// Takes the same text as the list under test. A word's rank is its position in that text, 0 being
// the best.
struct Baseline {
    std::vector<std::pair<std::string, int>> sorted; // word and rank, in byte order

    explicit Baseline(const QByteArray& text)
    {
        std::string_view rest(text.constData(), size_t(text.size()));
        // Skips the header line; the ranks start at the first word after it.
        rest.remove_prefix(rest.find('\n') + 1);
        int rank = 0;
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            sorted.emplace_back(std::string(rest.substr(0, end)), rank++);
            // A last word without a newline is taken whole, and the view then becomes empty, which
            // ends the loop.
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        }
        std::sort(sorted.begin(), sorted.end());
    }

    // Walks the whole run of matching words and keeps the 40 lowest ranks, whatever the limit; the
    // limit only caps the count returned, so 40 kept with a limit of 3 gives 3.
    size_t complete(const std::string& prefix, int limit) const
    {
        // Rank -1 sorts before every real rank, so a word equal to the prefix is found too, even
        // at rank 0.
        auto at = std::lower_bound(sorted.begin(), sorted.end(), std::pair<std::string, int>(prefix, -1));
        std::vector<int> kept;
        for (; at != sorted.end() && at->first.compare(0, prefix.size(), prefix) == 0; ++at) {
            // The kept ranks stay ascending, the worst last. With 40 kept and 900 the worst, rank
            // 950 is skipped, while rank 12 goes in and pushes 900 out.
            const auto place = std::upper_bound(kept.begin(), kept.end(), at->second);
            if (kept.size() == 40 && place == kept.end())
                continue;
            kept.insert(place, at->second);
            if (kept.size() > 40)
                kept.pop_back();
        }
        return std::min<size_t>(kept.size(), size_t(limit));
    }
};

void line(const char* name, double ours, double baseline, double goal)
{
    // Below 1 means faster than the baseline: 12 ms against 10 ms prints 1.20x and meets a goal of
    // 1.5. Missing a goal only marks the line; the exit code does not change.
    const double ratio = ours / baseline;
    std::printf("%-40s %9.2f ms   baseline %9.2f ms   %5.2fx   goal %.1fx%s\n", name, ours, baseline, ratio, goal,
                ratio <= goal ? "" : "   OVER THE GOAL");
}

} // namespace

// Loads (best of three) of lists of 300 KB and 1 MB, so that growth shows beside the 3 MB one.
bool loadsAtSmallerSizes()
{
    for (const qsizetype size : {300'000, 1'000'000}) {
        int wordCount = 0;
        const QByteArray text = makeList(size, &wordCount);
        double ours = 1e300;
        double baseline = 1e300;
        for (int round = 0; round < 3; ++round) {
            auto start = Clock::now();
            // The clock covers the conversion from UTF-8, the parsing and the building, since the
            // baseline also starts from the raw bytes.
            auto words = wyvra::WordListText::parse(QString::fromUtf8(text), u"sv");
            if (!words)
                return false;
            const wyvra::KeyboardWordList list(QStringLiteral("sv"), wyvra::KeyboardScript::latin, std::move(*words));
            ours = std::min(ours, msSince(start));
            start = Clock::now();
            const Baseline plain(text);
            baseline = std::min(baseline, msSince(start));
        }
        const std::string name = "load a " + std::to_string(size / 1000) + " KB list (" + std::to_string(wordCount) + " words)";
        line(name.c_str(), ours, baseline, 1.5);
    }
    return true;
}

// Returns 1 when a list does not parse or no completion is found at all, otherwise 0.
int runWordListBenchmark()
{
    if (!loadsAtSmallerSizes()) {
        std::fprintf(stderr, "a list did not parse\n");
        return 1;
    }
    int wordCount = 0;
    const QByteArray text = makeList(3'000'000, &wordCount);
    std::printf("Word list of %lld bytes, %d words\n", static_cast<long long>(text.size()), wordCount);

    constexpr int rounds = 3;
    double loadOurs = 1e300;
    double loadBaseline = 1e300;
    // Both outlive the loop, because the completions below run on the pair built in the last
    // round.
    std::unique_ptr<wyvra::KeyboardWordList> list;
    std::unique_ptr<Baseline> baseline;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        auto words = wyvra::WordListText::parse(QString::fromUtf8(text), u"sv");
        if (!words) {
            std::fprintf(stderr, "the list did not parse\n");
            return 1;
        }
        list = std::make_unique<wyvra::KeyboardWordList>(QStringLiteral("sv"), wyvra::KeyboardScript::latin,
                                                         std::move(*words));
        loadOurs = std::min(loadOurs, msSince(start));
        start = Clock::now();
        baseline = std::make_unique<Baseline>(text);
        loadBaseline = std::min(loadBaseline, msSince(start));
    }
    line("load a 3 MB list", loadOurs, loadBaseline, 1.5);

    // Prefixes of one to five characters of words taken across the list, as typing makes them.
    QRandomGenerator random(11);
    QStringList prefixes;
    std::vector<std::string> bytePrefixes;
    for (int i = 0; i < 10'000; ++i) {
        const QString& word = list->words().at(int(random.bounded(list->count())));
        // The length is drawn from 1 to the shorter of 5 and the word's length: a three-letter
        // word gives one to three characters, never an empty prefix.
        const QString prefix = word.left(1 + int(random.bounded(std::min<qsizetype>(5, word.size()))));
        prefixes.append(prefix);
        // Converted here, ahead of the clock, so the baseline's time holds only searching.
        bytePrefixes.push_back(prefix.toStdString());
    }
    double ours = 1e300;
    double theirs = 1e300;
    // Adding up the result sizes uses every result, so the compiler cannot drop the calls being
    // timed.
    size_t sink = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        for (const QString& prefix : prefixes)
            sink += size_t(list->completions(prefix, 3).size());
        ours = std::min(ours, msSince(start));
        start = Clock::now();
        for (const std::string& prefix : bytePrefixes)
            sink += baseline->complete(prefix, 3);
        theirs = std::min(theirs, msSince(start));
    }
    line("10,000 prefix completions", ours, theirs, 2.0);
    return sink == 0 ? 1 : 0;
}
