/*
 * Feeds byte chunks to LineReader and checks the lines that come out, whichever of LF, CR or CRLF
 * ends them and wherever a chunk happens to stop. A table of chunkings goes through feed() and
 * finish(), then one stream goes through lines() at each possible cut and must match what feed()
 * gave. The remaining tests cover the state the reader carries between calls: a line begun
 * earlier, a CR whose LF may still come, and a failure after a line over the cap. finish() ends a
 * stream and clears that state.
 */
#include "platform/network/LineReader.h"
#include "platform/network/UrlError.h"

#include <gtest/gtest.h>

using wyvra::platform::LineReader;
using wyvra::platform::UrlError;

namespace {

struct Chunking {
    // Also the suffix of the generated test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    QList<QByteArray> chunks;
    QList<QByteArray> lines;  // every line, the one finish() returns last
};

QList<QByteArray> readAll(const QList<QByteArray>& chunks)
{
    LineReader reader;
    QList<QByteArray> lines;
    for (const QByteArray& chunk : chunks)
        lines += reader.feed(chunk);
    // finish() yields only a line still waiting for its break: "a\nrest" gives rest here, while
    // "a\n" gives nothing more.
    if (const auto last = reader.finish())
        lines.append(*last);
    return lines;
}

class LineReaderChunkings : public ::testing::TestWithParam<Chunking> {};

TEST_P(LineReaderChunkings, SplitsIntoTheExpectedLines)
{
    EXPECT_EQ(readAll(GetParam().chunks), GetParam().lines);
}

// A CR ends its line at once, and an LF coming next, even after an empty chunk, belongs to it. So
// in lfCrIsTwoBreaks the first LF ends a, the CR ends an empty line, and the last LF adds none.
INSTANTIATE_TEST_SUITE_P(LineReader, LineReaderChunkings, ::testing::Values(
    Chunking{"lf", {"a\nb\n"}, {"a", "b"}},
    Chunking{"cr", {"a\rb\r"}, {"a", "b"}},
    Chunking{"crlf", {"a\r\nb\r\n"}, {"a", "b"}},
    Chunking{"mixedBreaks", {"a\nb\rc\r\nd"}, {"a", "b", "c", "d"}},
    Chunking{"crlfSplitAcrossChunks", {"a\r", "\nb\n"}, {"a", "b"}},
    Chunking{"crlfSplitByAnEmptyChunk", {"a\r", "", "\nb"}, {"a", "b"}},
    Chunking{"crThenCrIsAnEmptyLine", {"a\r", "\rb"}, {"a", "", "b"}},
    Chunking{"lfThenCrIsAnEmptyLine", {"a\n\rb"}, {"a", "", "b"}},
    Chunking{"crlfCrlfIsAnEmptyLine", {"a\r\n\r\nb"}, {"a", "", "b"}},
    Chunking{"lfCrIsTwoBreaks", {"a\n", "\r", "\n"}, {"a", ""}},
    Chunking{"lineInManyChunks", {"da", "ta: ", "x", "\n"}, {"data: x"}},
    Chunking{"byteByByte", {"o", "n", "e", "\r", "\n", "t", "w", "o", "\r"}, {"one", "two"}},
    Chunking{"unterminatedLastLineFlushed", {"a\nrest"}, {"a", "rest"}},
    Chunking{"terminatedLastLineNotRepeated", {"a\n"}, {"a"}},
    Chunking{"onlyBreaks", {"\n\n"}, {"", ""}},
    Chunking{"nothing", {}, {}},
    Chunking{"utf8Untouched", {"gr\xc3\xbc", "\xc3\x9f\n"}, {"gr\xc3\xbc\xc3\x9f"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The views point into the chunk or, for a line begun earlier, into the reader: cut anywhere,
// once or twice, a stream gives the lines it gives whole.
TEST(LineReader, ViewsGiveTheSameLinesWhereverTheChunksAreCut)
{
    const QByteArray stream = "data: {\"text\":\"a\"}\r\n\r\ndata: b\rdata: c\n\n: note\r\r\nevent: x\ndata: gr\xc3\xbc\xc3\x9f\nlast";
    // The reference comes from feed(), so the checks below also hold lines() to the same result.
    const QList<QByteArray> whole = readAll({stream});
    const auto viewed = [](const QList<QByteArrayView>& chunks) {
        LineReader reader;
        QList<QByteArray> lines;
        for (const QByteArrayView chunk : chunks)
            for (const QByteArrayView line : reader.lines(chunk))
                lines.append(line.toByteArray()); // copied before the next chunk
        if (const auto last = reader.finish())
            lines.append(*last);
        return lines;
    };
    const QByteArrayView all(stream);
    EXPECT_EQ(viewed({all}), whole);
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(viewed({all.first(cut), all.sliced(cut)}), whole);
        // Starting at cut makes the middle chunk empty once per round; ASSERT stops at the first
        // mismatch instead of reporting thousands.
        for (qsizetype second = cut; second <= stream.size(); ++second)
            ASSERT_EQ(viewed({all.first(cut), all.sliced(cut, second - cut), all.sliced(second)}), whole) << second;
    }
}

TEST(LineReader, AViewedLineLongerThanTheCapFailsItsChunkWhole)
{
    LineReader reader(4);
    EXPECT_EQ(reader.lines("ab\n").size(), 1);
    // cd fits but is not returned, because abcde has 5 bytes and the call throws.
    EXPECT_THROW(reader.lines("cd\nabcde\n"), UrlError);
    EXPECT_THROW(reader.lines("\n"), UrlError);
    // Clears the failure without giving a line, so the next call can succeed.
    EXPECT_FALSE(reader.finish().has_value());
    EXPECT_TRUE(reader.lines("ab").isEmpty());
    EXPECT_THROW(reader.lines("cde\n"), UrlError) << "a line joined over chunks counts whole";
}

TEST(LineReader, ReturnsLinesAsSoonAsTheirBreakArrives)
{
    LineReader reader;
    EXPECT_EQ(reader.feed("event: a\r"), (QList<QByteArray>{"event: a"}));
    EXPECT_TRUE(reader.feed("\n").isEmpty());  // the LF of that CRLF, not a second line
    EXPECT_EQ(reader.feed("x\n"), (QList<QByteArray>{"x"}));
    EXPECT_FALSE(reader.finish().has_value());
}

TEST(LineReader, FinishResetsForAnotherStream)
{
    LineReader reader;
    // The reader now remembers a CR, though no unfinished line is left for finish() to return.
    reader.feed("half\r");
    EXPECT_FALSE(reader.finish().has_value());
    // A stream that starts with LF is not glued to the previous stream's CR.
    EXPECT_EQ(reader.feed("\nnext\n"), (QList<QByteArray>{"", "next"}));
}

TEST(LineReader, ALineLongerThanTheCapFailsTheStream)
{
    struct Case {
        const char* name;
        QList<QByteArray> chunks;
        int linesBeforeFailure; // -1: no failure
    };
    // A cap of 4 bytes. The chunk that carries the long line fails whole.
    const Case cases[] = {
        {"at the cap", {"abcd\nefgh"}, -1},
        {"one line past the cap", {"ab\n", "abcde\n"}, 1},
        {"in the chunk of a good line", {"ab\nabcde\n"}, 0},
        {"grows past the cap over chunks", {"ab", "cd", "e"}, 0},
        {"never ends", {"abcdefgh"}, 0},
        {"empty lines never count", {"\n\n\n\n\n\nabcd"}, -1},
    };
    for (const Case& c : cases) {
        LineReader reader(4);
        int lines = 0;
        int failedAt = -1;
        for (const QByteArray& chunk : c.chunks) {
            try {
                // A throw skips the addition, so lines counts earlier chunks only: 1 when abcde
                // has its own chunk, 0 when it shares one with ab.
                lines += int(reader.feed(chunk).size());
            } catch (const UrlError& error) {
                EXPECT_EQ(error.code(), UrlError::CannotParseResponse) << c.name;
                EXPECT_EQ(error.detail().toStdString(), "a line of the answer is longer than 4 bytes") << c.name;
                failedAt = lines;
                break;
            }
        }
        EXPECT_EQ(failedAt, c.linesBeforeFailure) << c.name;
    }
}

TEST(LineReader, StaysFailedUntilFinished)
{
    LineReader reader(4);
    EXPECT_THROW(reader.feed("abcdef"), UrlError);
    // Even a lone break throws until finish() is called.
    EXPECT_THROW(reader.feed("\n"), UrlError);
    EXPECT_FALSE(reader.finish().has_value());
    EXPECT_EQ(reader.feed("ok\n"), QList<QByteArray>{"ok"});
}

TEST(LineReader, TheDefaultCapHoldsALongEventLine)
{
    LineReader reader;
    const QByteArray line = "data: " + QByteArray(4 * 1024 * 1024, 'x');
    // The line is 4194310 bytes: 64 full pieces, then one of 6, which is why qMin is needed. No
    // piece holds a break, so each returns nothing.
    for (qsizetype at = 0; at < line.size(); at += 64 * 1024)
        EXPECT_TRUE(reader.feed(QByteArrayView(line).sliced(at, qMin<qsizetype>(64 * 1024, line.size() - at))).isEmpty());
    EXPECT_EQ(reader.feed("\n"), QList<QByteArray>{line});
}

} // namespace
