#include "platform/network/LineReader.h"

#include <gtest/gtest.h>

using wyvra::platform::LineReader;

namespace {

struct Chunking {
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
    if (const auto last = reader.finish())
        lines.append(*last);
    return lines;
}

class LineReaderChunkings : public ::testing::TestWithParam<Chunking> {};

TEST_P(LineReaderChunkings, SplitsIntoTheExpectedLines)
{
    EXPECT_EQ(readAll(GetParam().chunks), GetParam().lines);
}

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
    reader.feed("half\r");
    EXPECT_FALSE(reader.finish().has_value());
    // A stream that starts with LF is not glued to the previous stream's CR.
    EXPECT_EQ(reader.feed("\nnext\n"), (QList<QByteArray>{"", "next"}));
}

} // namespace
