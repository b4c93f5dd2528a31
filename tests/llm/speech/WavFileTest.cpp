/*
 * Builds WAVE files in memory byte by byte, so that each test controls every header field, and
 * checks what the speech code makes of them. The strings go straight to readWav, or through a
 * temporary folder to WavStream and to the command-line tool run as a child process. Later tests
 * follow the sound further: through the resampler, the log-mel front end and a tiny speech model.
 * Where two routes lead to the same result, whole or streamed, tool or Transcriber, one is checked
 * against the other.
 */
#include "WyvraTestPaths.h"
#include "llm/speech/LogMel.h"
#include "llm/speech/Transcriber.h"
#include "llm/speech/WhisperModel.h"
#include "llm/tokenizer/Tokenizer.h"
#include "llm/speech/WavFile.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/SpeechModelFiles.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

using namespace wyvra::llm::speech;
using namespace wyvra::testing;

namespace {

// The defaults describe a plain 16 kHz mono 16-bit file, so a case names only the fields it
// changes. Designated initializers must follow the declaration order, so moving a field breaks the
// cases that set several.
struct Format {
    // 1 is integer PCM and 3 is floating point.
    uint16_t tag = 1;
    uint16_t channels = 1;
    uint32_t rate = 16000;
    uint16_t bits = 16;
    int32_t blockAlign = -1; // -1: channels × bytes per sample
    // Moves the tag into an extension of the format chunk and writes 0xFFFE in its usual place.
    bool extensible = false;
};

// WAVE numbers are little-endian: 0x1234 goes out as 34 12, whatever the byte order of the host.
void put16(std::string& out, uint16_t v)
{
    out += char(v & 0xff);
    out += char(v >> 8);
}
void put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += char((v >> (8 * i)) & 0xff);
}

// A WAVE file with a chunk the reader must skip before the data; `dataLength` -1 tells the truth.
std::string wave(const Format& f, const std::string& data, int64_t dataLength = -1)
{
    std::string fmt;
    put16(fmt, f.extensible ? 0xFFFE : f.tag);
    put16(fmt, f.channels);
    put32(fmt, f.rate);
    // Bytes per second: 44100 Hz, 2 channels and 16 bits give 176400.
    put32(fmt, f.rate * f.channels * f.bits / 8);
    // The division drops a remainder: 12-bit mono gets a block of 1 byte.
    put16(fmt, uint16_t(f.blockAlign >= 0 ? f.blockAlign : f.channels * f.bits / 8));
    put16(fmt, f.bits);
    if (f.extensible) {
        // The extension is 22 bytes long: 2 for the valid bits, 4 for the channel mask and 16 for
        // the sub-format, whose first two bytes are the tag. The chunk grows from 16 bytes to 40.
        put16(fmt, 22);
        put16(fmt, f.bits);
        put32(fmt, 0);
        put16(fmt, f.tag);
        // The explicit length is needed because the bytes begin with NUL; without it the string
        // would be empty.
        fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    }
    std::string body = "WAVEfmt ";
    put32(body, uint32_t(fmt.size()));
    body += fmt;
    body += "LIST";
    // The length counts 3 bytes though 4 follow, as RIFF leaves the pad byte out. A reader that
    // skips only 3 looks for the next chunk one byte too early and misses the data.
    put32(body, 3);
    body += std::string("abc\0", 4); // odd length, padded
    body += "data";
    put32(body, uint32_t(dataLength >= 0 ? dataLength : int64_t(data.size())));
    body += data;
    std::string file = "RIFF";
    // Counted from the bytes really present, so a false dataLength shows only in the header of the
    // data chunk.
    put32(file, uint32_t(body.size()));
    return file + body;
}

std::string int16s(std::initializer_list<int16_t> values)
{
    std::string out;
    for (int16_t v : values)
        put16(out, uint16_t(v));
    return out;
}

// Full scale maps to 1: 16384 / 32768 is 0.5, and in 24 bits 0x400000 / 0x800000 is 0.5 too. 8-bit
// samples are unsigned around 128, so 0xc0 gives (192 - 128) / 128 = 0.5. Stereo is averaged:
// 16384 and 0 give 0.25. The truncated case holds 5 bytes, which are two whole samples and half of
// a third that must be dropped.
TEST(WavFile, ReadsTheCommonEncodingsAsMono)
{
    float half = 0.5f, quarter = -0.25f;
    std::string floats(8, '\0');
    std::memcpy(floats.data(), &half, 4);
    std::memcpy(floats.data() + 4, &quarter, 4);
    const struct {
        const char* name;
        std::string file;
        std::vector<float> expected;
        int rate;
    } cases[] = {
        {"16-bit", wave({}, int16s({16384, -32768})), {0.5f, -1.f}, 16000},
        {"16-bit stereo mixed", wave({.channels = 2, .rate = 44100}, int16s({16384, 0, -16384, -16384})), {0.25f, -0.5f}, 44100},
        {"8-bit", wave({.bits = 8}, std::string("\x80\xc0", 2)), {0.f, 0.5f}, 16000},
        {"24-bit", wave({.bits = 24}, std::string("\x00\x00\x40\x00\x00\xc0", 6)), {0.5f, -0.5f}, 16000},
        {"32-bit float", wave({.tag = 3, .bits = 32}, floats), {0.5f, -0.25f}, 16000},
        {"extensible float", wave({.tag = 3, .bits = 32, .extensible = true}, floats), {0.5f, -0.25f}, 16000},
        // A recorder stopped early: the data chunk claims more than is there.
        {"truncated", wave({}, int16s({16384, 16384, 100}).substr(0, 5), 1000), {0.5f, 0.5f}, 16000},
    };
    for (const auto& c : cases) {
        const Audio audio = readWav(c.file);
        EXPECT_EQ(audio.sampleRate, c.rate) << c.name;
        // Stops the test on a wrong count, since the loop below indexes both lists by the expected
        // size.
        ASSERT_EQ(audio.samples.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(audio.samples[i], c.expected[i], 1e-4) << c.name;
    }
}

TEST(WavFile, RefusesWhatItCannotRead)
{
    const std::string good = wave({}, int16s({1, 2}));
    // The format and LIST chunks stay whole, so the reader runs off the end while still looking
    // for data.
    std::string noData = good.substr(0, good.find("data"));
    // Each case spoils one thing in an otherwise readable file. The cut at 24 bytes leaves the
    // 12-byte RIFF header, the 8-byte chunk header and only 4 of the 16 format bytes. The long
    // case lasts 7201 seconds, one more than two hours.
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"empty", ""},
        {"not riff", "RIFX" + good.substr(4)},
        {"no data", noData},
        {"compressed", wave({.tag = 0x55}, int16s({1, 2}))},
        {"12-bit", wave({.bits = 12}, int16s({1, 2}))},
        {"no channels", wave({.channels = 0}, int16s({1, 2}))},
        {"17 channels", wave({.channels = 17}, int16s({1, 2}))},
        {"rate 0", wave({.rate = 0}, int16s({1, 2}))},
        {"wrong block size", wave({.blockAlign = 7}, int16s({1, 2}))},
        {"format chunk cut", good.substr(0, 24)},
        // Two hours and a second of 8 kHz 8-bit sound (58 MB).
        {"too long", wave({.rate = 8000, .bits = 8}, std::string(size_t(8000) * 7201, '\x80'))},
    };
    for (const auto& c : cases)
        EXPECT_THROW(readWav(c.file), AudioFileError) << c.name;
}

TEST(WavFile, ResamplesToSixteenKilohertzKeepingThePitch)
{
    constexpr int rate = 48000;
    std::vector<float> tone(rate); // one second of 1 kHz
    for (int i = 0; i < rate; ++i)
        tone[size_t(i)] = 0.5f * float(std::sin(2 * 3.14159265358979 * 1000.0 * i / rate));
    const Audio out = resampleToSpeechRate({tone, rate});
    EXPECT_EQ(out.sampleRate, kSpeechSampleRate);
    EXPECT_NEAR(double(out.samples.size()), 16000.0, 16.0);
    // Zero crossings of a 1 kHz tone: about 2000 per second whatever the rate.
    int crossings = 0;
    // Each cycle changes sign twice, so 1000 cycles give about 2000 crossings. Merely keeping the
    // first 16000 samples would pass the length check but hold a third of a second, about 667
    // crossings.
    for (size_t i = 1; i < out.samples.size(); ++i)
        crossings += (out.samples[i - 1] < 0) != (out.samples[i] < 0);
    EXPECT_NEAR(crossings, 2000, 10);
}

// A file read a piece at a time gives what reading it whole and resampling it gives, at every
// rate and layout, also when its data chunk is cut short.
TEST(WavFile, StreamedReadingMatchesTheWholeFile)
{
    const std::vector<float> tone = toneWithSilence(2.3, 0.4, 523.0);
    auto pcm = [&](int rate, int channels) {
        std::string data;
        // Keeps the duration the same at every rate. At 16 kHz this equals tone.size(), which
        // keeps tone[i] below in range; other rates compute the sine afresh.
        const size_t frames = size_t(double(tone.size()) * rate / 16000);
        for (size_t i = 0; i < frames; ++i) {
            const float v = rate == 16000 ? tone[i] : 0.4f * float(std::sin(2 * 3.14159265358979 * 523.0 * double(i) / rate));
            for (int c = 0; c < channels; ++c)
                put16(data, uint16_t(int16_t(v * 30000)));
        }
        return data;
    };
    std::string floats;
    for (float v : tone) {
        const float quiet = v * 0.5f;
        floats.append(reinterpret_cast<const char*>(&quiet), 4);
    }
    const std::string stereo = pcm(44100, 2);
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"16 kHz mono", wave({}, pcm(16000, 1))},
        {"44.1 kHz stereo", wave({.channels = 2, .rate = 44100}, stereo)},
        {"48 kHz mono", wave({.rate = 48000}, pcm(48000, 1))},
        {"16 kHz float", wave({.tag = 3, .bits = 32}, floats)},
        {"cut short", wave({.channels = 2, .rate = 44100}, stereo.substr(0, stereo.size() / 2 + 1),
                           int64_t(stereo.size()))},
    };
    TemporaryFolder folder;
    for (const auto& c : cases) {
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before WavStream opens the file. Truncation matters because each case reuses the same
        // name.
        std::ofstream(folder.file("piece.wav"), std::ios::binary | std::ios::trunc) << c.file;
        const Audio whole = resampleToSpeechRate(readWav(c.file));
        WavStream stream(folder.file("piece.wav"));
        std::vector<float> streamed;
        // Much shorter than the recordings, so the stream must carry its state over many piece
        // borders. The last piece may be partly filled, hence only n samples are taken from it.
        std::vector<float> piece(1000);
        while (const size_t n = stream.read(piece.data(), piece.size()))
            streamed.insert(streamed.end(), piece.begin(), piece.begin() + std::ptrdiff_t(n));
        // The lengths may differ by up to two samples, so the comparison below stops at the
        // shorter one.
        ASSERT_NEAR(double(streamed.size()), double(whole.samples.size()), 2.0) << c.name;
        double worst = 0;
        for (size_t i = 0; i < std::min(streamed.size(), whole.samples.size()); ++i)
            worst = std::max(worst, double(std::fabs(streamed[i] - whole.samples[i])));
        EXPECT_LT(worst, 1e-3) << c.name;
    }
    // Both a missing file and a refused format must fail in the constructor, before any read.
    EXPECT_THROW(WavStream(folder.file("missing.wav")), AudioFileError);
    std::ofstream(folder.file("bad.wav"), std::ios::binary | std::ios::trunc) << wave({.tag = 0x55}, int16s({1, 2}));
    EXPECT_THROW(WavStream(folder.file("bad.wav")), AudioFileError);
}

TEST(LogMelFrontEnd, ToneLightsItsBandAndSilenceStaysAtTheFloor)
{
    const std::vector<float> samples = toneWithSilence(1.0, 1.0, 1000.0);
    const LogMel mel = logMelSpectrogram(samples, 80);
    // Two seconds of sound give 200 frames, one per 10 ms, so frame 50 lies in the tone and frame
    // 180 in the silence.
    ASSERT_EQ(mel.frames, 200);
    // The band holding 1 kHz is the loudest in a tone frame; a silent frame sits 8 below the top.
    int loudest = 0;
    for (int m = 1; m < 80; ++m)
        if (mel.at(m, 50) > mel.at(loudest, 50))
            loudest = m;
    const auto& filters = melFilters(80);
    // The filters lie band after band, kFrequencies weights each, so this is the weight of bin 25
    // in the loudest band.
    EXPECT_GT(filters[size_t(loudest) * kFrequencies + 25], 0.f); // bin 25 is 1 kHz
    float top = -10.f;
    for (float v : mel.values)
        top = std::max(top, v);
    EXPECT_NEAR(mel.at(40, 180), top - 2.f, 1e-5); // (x + 4) / 4 of a floor 8 below the top
    // 100 samples are less than one 10 ms step of 160, which gives no frames rather than an error.
    EXPECT_EQ(logMelSpectrogram(std::vector<float>(100), 80).frames, 0);
}

TEST(TranscribeTool, PrintsTheTextOfARecording)
{
    TemporaryFolder folder;
    writeTinySpeechModel(folder.path());
    // Stereo at 32 kHz goes through the reader's mix-down and the resampler (every sample twice).
    std::string data;
    for (float s : toneWithSilence(1.0, 0.2)) {
        // Goes through int16_t first, since converting a negative float straight to an unsigned
        // type is undefined.
        const auto v = uint16_t(int16_t(s * 20000));
        // Four copies are two channels times two frames, which turns 16 kHz mono into 32 kHz
        // stereo.
        for (int copy = 0; copy < 4; ++copy)
            put16(data, v);
    }
    std::ofstream(folder.file("speech.wav"), std::ios::binary) << wave({.channels = 2, .rate = 32000}, data);
    const std::string command = std::string("'") + WYVRA_LLM_TOOL + "' transcribe '" + folder.path() + "' '"
                                + folder.file("speech.wav") + "' --threads 2 --language de 2>&1";
    const CommandOutput output = runCommand(command);
    EXPECT_EQ(output.status, 0) << output.text;
    EXPECT_NE(output.text.find("language de,"), std::string::npos) << output.text;

    // A recording of several windows (the tiny model hears 2 s at a time) is written whole: the
    // tool's text is the transcriber's text of the whole recording.
    const auto longer = toneWithSilence(5.2, 0.6, 330.0);
    std::ofstream(folder.file("long.wav"), std::ios::binary) << writeWav(longer, 16000);
    // Drops stderr, because the output is compared exactly with the transcriber's text. The
    // language and thread count match the direct call below.
    const std::string longCommand = std::string("'") + WYVRA_LLM_TOOL + "' transcribe '" + folder.path() + "' '"
                                    + folder.file("long.wav") + "' --threads 2 --language en 2>/dev/null";
    const CommandOutput heard = runCommand(longCommand);
    EXPECT_EQ(heard.status, 0);
    auto tokenizer = wyvra::llm::Tokenizer::load(folder.path());
    auto model = WhisperModel::load(folder.path(), {.threads = 2});
    Transcriber transcriber(*model, *tokenizer);
    const auto expected = transcriber.transcribe(readWavFile(folder.file("long.wav")).samples, {.language = "en"});
    // With an empty text, a tool that printed only a newline would pass the comparison.
    ASSERT_FALSE(expected.text.empty());
    EXPECT_EQ(heard.text, expected.text + "\n");

    const std::string broken = std::string("'") + WYVRA_LLM_TOOL + "' transcribe '" + folder.path() + "' '"
                               + folder.file("missing.wav") + "' 2>/dev/null";
    EXPECT_NE(std::system(broken.c_str()), 0);
}

// Weights that are finite but overflow pass the load check; decoding with them gives logits that
// are not numbers. The tool then fails with the reason instead of printing a text of NUL
// characters with success, and the transcriber says so to the app.
TEST(TranscribeTool, NumbersThatRunAwayWhileDecodingFail)
{
    TemporaryFolder folder;
    // The weights must be 32-bit, as half precision ends at 65504 and cannot hold 3e38. A single
    // file puts the tensor in model.safetensors, where the next line looks for it.
    writeTinySpeechModel(folder.path(), {.oneFile = true, .float32 = true});
    // 3e38 is just under the float maximum of about 3.4e38: finite when loaded, but adding two of
    // them already overflows. The assertion makes sure the tensor was really changed.
    ASSERT_TRUE(fillFloatTensorInFile(folder.file("model.safetensors"), "decoder.blocks.0.mlp2.weight", 3e38f));
    std::ofstream(folder.file("speech.wav"), std::ios::binary) << writeWav(toneWithSilence(1.0, 0.2), 16000);

    auto tokenizer = wyvra::llm::Tokenizer::load(folder.path());
    auto model = WhisperModel::load(folder.path(), {.threads = 2});
    Transcriber transcriber(*model, *tokenizer);
    const auto samples = readWavFile(folder.file("speech.wav")).samples;
    EXPECT_THROW(transcriber.transcribe(samples, {.language = "en"}), std::runtime_error);

    const std::string command = std::string("'") + WYVRA_LLM_TOOL + "' transcribe '" + folder.path() + "' '"
                                + folder.file("speech.wav") + "' --threads 2 --language en 2>&1";
    // stderr is merged in, so the reason for the failure can be searched for along with any
    // printed text.
    const CommandOutput output = runCommand(command);
    EXPECT_NE(output.status, 0) << output.text;
    EXPECT_NE(output.text.find("not a finite number"), std::string::npos) << output.text;
    EXPECT_EQ(output.text.find('\0'), std::string::npos) << "no text of NUL characters";
}

} // namespace
