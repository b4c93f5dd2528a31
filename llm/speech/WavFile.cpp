/*
 * Turns the bytes of a RIFF WAVE file into mono float samples, writes such files, and converts
 * samples to 16 kHz. Readers start in findLayout, which checks the header and finds the samples
 * through a read callback, so a buffer in memory and an open file pass the same checks. mixDown
 * then decodes the frames and averages their channels. readWav does this in one go and keeps the
 * file's own rate, while WavStream does it piece by piece and passes each piece through a
 * SpeechRateConverter, whose filter state joins the pieces.
 */
#include "llm/speech/WavFile.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>

namespace wyvra::llm::speech {

namespace {

constexpr uint16_t kPcm = 1, kFloat = 3, kExtensible = 0xFFFE;
constexpr int64_t kMaxFileBytes = int64_t(1) << 31;

// Built byte by byte, so the pointer needs no alignment and the host's byte order does not matter.
// Each byte is widened to uint32_t first, since shifting a promoted int by 24 could reach its sign
// bit.
uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// Counts on findLayout having accepted the format and width: a float that is not 32 bits wide is
// read as 64, and an integer of no listed width as 32. Every result lies in [-1, 1].
float sampleAt(const unsigned char* p, uint16_t format, int bits)
{
    if (format == kFloat) {
        if (bits == 32) {
            float v;
            std::memcpy(&v, p, 4);
            // The finite test has to come before the clamp, because a NaN passes through
            // std::clamp unchanged and would then spoil the channel mix and the filter output
            // around it.
            return std::isfinite(v) ? std::clamp(v, -1.f, 1.f) : 0.f;
        }
        double v;
        std::memcpy(&v, p, 8);
        return std::isfinite(v) ? float(std::clamp(v, -1.0, 1.0)) : 0.f;
    }
    switch (bits) {
    case 8:
        // 8-bit samples are unsigned around 128: 0 gives -1, 128 gives 0 and 255 gives about
        // 0.992.
        return (float(p[0]) - 128.f) / 128.f;
    case 16:
        return float(int16_t(le16(p))) / 32768.f;
    case 24: {
        // The three bytes go into the top of the word so that the shift back by 8 copies the sign
        // down: FF FF FF becomes 0xFFFFFF00, then -1.
        int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
        return float(v) / 8388608.f;
    }
    default:
        return float(double(int32_t(le32(p))) / 2147483648.0);
    }
}

} // namespace

namespace {

// Where a file's samples are and how they are written.
struct WavLayout {
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    // Counted from the start of the file, not of the chunk.
    uint64_t dataOffset = 0;
    // Whole frames really present, which may be fewer than the chunk's header claims.
    uint64_t frames = 0;
};

// Walks the chunks through `readAt(offset, bytes, count)` (which gives how many bytes it read) up to
// the data chunk, of a file of `size` bytes.
WavLayout findLayout(const std::function<size_t(uint64_t, unsigned char*, size_t)>& readAt, uint64_t size)
{
    unsigned char head[12];
    if (size < 12 || readAt(0, head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0
        || std::memcmp(head + 8, "WAVE", 4) != 0)
        throw AudioFileError("not a RIFF WAVE file");

    bool haveFormat = false;
    WavLayout layout;
    uint16_t blockAlign = 0;
    uint64_t offset = 12;
    while (offset + 8 <= size) {
        // Room for a chunk's 8-byte header and the 40 bytes of an extensible format, so one read
        // serves whatever the chunk is. Near the end of the file fewer bytes arrive, hence the
        // tests of `got`.
        unsigned char chunk[8 + 40];
        const size_t got = readAt(offset, chunk, sizeof chunk);
        if (got < 8)
            break;
        const uint32_t length = le32(chunk + 4);
        const uint64_t body = offset + 8;
        // Cannot wrap below zero, as the loop condition guarantees that the 8 header bytes lie
        // within `size`.
        const uint64_t available = size - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16 || available < 16 || got < 8 + 16)
                throw AudioFileError("the format chunk is too short");
            layout.format = le16(chunk + 8);
            layout.channels = le16(chunk + 10);
            layout.rate = le32(chunk + 12);
            blockAlign = le16(chunk + 20);
            layout.bits = le16(chunk + 22);
            if (layout.format == kExtensible) {
                if (length < 40 || available < 40 || got < 8 + 40)
                    throw AudioFileError("the extensible format chunk is too short");
                layout.format = le16(chunk + 8 + 24); // the sub-format GUID's first two bytes
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                throw AudioFileError("the data comes before its format");
            const uint16_t format = layout.format, bits = layout.bits, channels = layout.channels;
            if (format != kPcm && format != kFloat)
                throw AudioFileError("the audio is compressed (format " + std::to_string(format) + ")");
            const bool pcmBits = format == kPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
            const bool floatBits = format == kFloat && (bits == 32 || bits == 64);
            if (!pcmBits && !floatBits)
                throw AudioFileError("samples of " + std::to_string(bits) + " bits are not read");
            if (channels < 1 || channels > 16)
                throw AudioFileError("the file has " + std::to_string(channels) + " channels");
            if (layout.rate < 1000 || layout.rate > 384000)
                throw AudioFileError("the sample rate " + std::to_string(layout.rate) + " Hz is out of range");
            // Stereo at 16 bits gives 2 × 2 = 4 bytes. The checks above keep this above zero, so
            // the division into frames below is defined.
            const size_t frameBytes = size_t(channels) * (bits / 8);
            if (blockAlign != frameBytes)
                throw AudioFileError("the block size does not match the channels and sample size");
            // The claimed length is cut to what the file holds, and the division then drops a
            // partial last frame: 10 bytes of 4-byte frames count as 2 frames.
            const uint64_t dataBytes = std::min<uint64_t>(length, available);
            layout.frames = dataBytes / frameBytes;
            layout.dataOffset = body;
            if (double(layout.frames) / layout.rate > kMaxAudioSeconds)
                throw AudioFileError("the recording is longer than two hours");
            return layout;
        }
        // Chunks are padded to even sizes.
        const uint64_t next = body + length + (length & 1);
        // A chunk that claims to reach past the end leaves nothing to look at after it. Otherwise
        // `next` is at least 8 bytes further on, so the walk must end even with chunks of length
        // 0.
        if (next > size)
            break;
        offset = next;
    }
    throw AudioFileError(haveFormat ? "the file has no audio data" : "the file has no format chunk");
}

// Mixes `frames` frames of `p` down to mono.
void mixDown(const unsigned char* p, size_t frames, const WavLayout& layout, float* out)
{
    const int step = layout.bits / 8;
    for (size_t f = 0; f < frames; ++f) {
        // The channels are interleaved, so `p` simply runs on through them. Dividing the sum by
        // the channel count keeps the mix in [-1, 1]: 1.0 and 0.5 give 0.75.
        float sum = 0.f;
        for (int c = 0; c < layout.channels; ++c, p += step)
            sum += sampleAt(p, layout.format, layout.bits);
        out[f] = sum / float(layout.channels);
    }
}

} // namespace

Audio readWav(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const WavLayout layout = findLayout(
        [&](uint64_t offset, unsigned char* out, size_t count) {
            // An offset at or past the end has to give 0 here, because the subtraction would wrap
            // to a huge count.
            const size_t n = offset >= bytes.size() ? 0 : std::min<size_t>(count, bytes.size() - offset);
            std::memcpy(out, data + offset, n);
            return n;
        },
        bytes.size());
    // Never more than 1 GiB of samples in memory whatever the rate.
    if (layout.frames > (uint64_t(1) << 28))
        throw AudioFileError("the recording is longer than two hours");
    Audio audio;
    audio.sampleRate = int(layout.rate);
    audio.samples.resize(size_t(layout.frames));
    mixDown(data + layout.dataOffset, size_t(layout.frames), layout, audio.samples.data());
    return audio;
}

Audio readWavFile(const std::string& path)
{
    // Opened at its end so that tellg gives the size, which is checked before any memory is taken
    // for the contents. A failed tellg gives -1 and is refused by the same test.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        throw AudioFileError("cannot open " + path);
    const std::streamoff size = file.tellg();
    if (size < 0 || size > kMaxFileBytes)
        throw AudioFileError(path + " is larger than a recording we take");
    std::string bytes(size_t(size), '\0');
    file.seekg(0);
    file.read(bytes.data(), size);
    if (file.gcount() != size)
        throw AudioFileError("cannot read " + path);
    return readWav(bytes);
}

// Writes a 44-byte header followed by the samples, with each number in little-endian order.
std::string writeWav(const std::vector<float>& samples, int sampleRate)
{
    std::string out;
    auto put32 = [&out](uint32_t v) { for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff); };
    auto put16 = [&out](uint16_t v) { out += char(v & 0xff); out += char(v >> 8); };
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    out += "RIFF";
    // The RIFF size leaves out its own first 8 bytes, so the 44-byte header counts as 36.
    put32(36 + dataBytes);
    out += "WAVEfmt ";
    put32(16);
    put16(kPcm);
    put16(1);
    put32(uint32_t(sampleRate));
    // Bytes per second, then bytes per frame: one channel of 2 bytes, so twice the rate and 2.
    put32(uint32_t(sampleRate) * 2);
    put16(2);
    put16(16);
    out += "data";
    put32(dataBytes);
    // Clamping first keeps the product within int16_t, so 1.5 is written as 32767 and not wrapped
    // round. sampleAt divides by 32768, so a 1.0 written here reads back as about 0.99997.
    for (float s : samples)
        put16(uint16_t(int16_t(std::lround(std::clamp(s, -1.f, 1.f) * 32767.f))));
    return out;
}

Audio resampleToSpeechRate(Audio audio)
{
    // Empty audio just takes the new rate. This also keeps a default Audio, whose rate is 0, away
    // from the division below.
    if (audio.sampleRate == kSpeechSampleRate || audio.samples.empty()) {
        audio.sampleRate = kSpeechSampleRate;
        return audio;
    }
    const double ratio = double(kSpeechSampleRate) / audio.sampleRate;
    // The expected length rounded up, with 16 samples to spare: 8000 samples at 8 kHz get room for
    // 16016. The resize after the call cuts this to what was really produced.
    std::vector<float> out(size_t(std::ceil(double(audio.samples.size()) * ratio)) + 16);
    SRC_DATA request{};
    request.data_in = audio.samples.data();
    request.input_frames = long(audio.samples.size());
    request.data_out = out.data();
    request.output_frames = long(out.size());
    request.src_ratio = ratio;
    if (const int error = src_simple(&request, SRC_SINC_BEST_QUALITY, 1); error != 0)
        throw AudioFileError(std::string("resampling failed: ") + src_strerror(error));
    out.resize(size_t(request.output_frames_gen));
    return Audio{std::move(out), kSpeechSampleRate};
}

// Owns the libsamplerate converter. A null one means that the input is already at 16 kHz and is
// passed on as it is.
struct SpeechRateConverter::State {
    SRC_STATE* converter = nullptr;
    ~State()
    {
        if (converter)
            src_delete(converter);
    }
};

SpeechRateConverter::SpeechRateConverter(int sampleRate)
    : m_rate(sampleRate)
    , m_state(std::make_unique<State>())
{
    if (sampleRate <= 0)
        throw AudioFileError("the sample rate " + std::to_string(sampleRate) + " Hz is out of range");
    if (sampleRate != kSpeechSampleRate) {
        int error = 0;
        m_state->converter = src_new(SRC_SINC_BEST_QUALITY, 1, &error);
        if (!m_state->converter)
            throw AudioFileError(std::string("resampling failed: ") + src_strerror(error));
    }
}

// Defined here because the unique_ptr can delete State only where that type is complete.
SpeechRateConverter::~SpeechRateConverter() = default;

// Nothing resets the filter after `last`, so one converter serves one stream, with `last` set on
// its final piece.
void SpeechRateConverter::convert(std::span<const float> input, bool last, std::vector<float>& out)
{
    if (!m_state->converter) {
        out.insert(out.end(), input.begin(), input.end());
        return;
    }
    const double ratio = double(kSpeechSampleRate) / m_rate;
    SRC_DATA request{};
    request.data_in = input.data();
    request.input_frames = long(input.size());
    request.src_ratio = ratio;
    request.end_of_input = last ? 1 : 0;
    for (;;) {
        const size_t had = out.size();
        // The extra 4096 gives the filter somewhere to put its tail even when the input is empty
        // or used up.
        const size_t room = size_t(std::ceil(double(request.input_frames) * ratio)) + 4096;
        // Growing `out` may move its memory, so data_out is taken afresh on each pass. The second
        // resize removes the room that was not filled.
        out.resize(had + room);
        request.data_out = out.data() + had;
        request.output_frames = long(room);
        if (const int error = src_process(m_state->converter, &request); error != 0)
            throw AudioFileError(std::string("resampling failed: ") + src_strerror(error));
        out.resize(had + size_t(request.output_frames_gen));
        request.data_in += request.input_frames_used;
        request.input_frames -= request.input_frames_used;
        // Done once the input is taken and, at the end, the filter has nothing more to give.
        if (request.input_frames == 0 && (!last || request.output_frames_gen == 0))
            break;
    }
}

WavStream::WavStream(const std::string& path)
    : m_file(path, std::ios::binary | std::ios::ate)
{
    if (!m_file)
        throw AudioFileError("cannot open " + path);
    const std::streamoff size = m_file.tellg();
    if (size < 0)
        throw AudioFileError("cannot read " + path);
    const WavLayout layout = findLayout(
        [this](uint64_t offset, unsigned char* out, size_t count) {
            // A header read near the end of the file can come up short and set the fail bit, which
            // would make the next seek do nothing.
            m_file.clear();
            m_file.seekg(std::streamoff(offset));
            m_file.read(reinterpret_cast<char*>(out), std::streamsize(count));
            return size_t(m_file.gcount());
        },
        uint64_t(size));
    m_format = layout.format;
    m_channels = layout.channels;
    m_bits = layout.bits;
    m_rate = layout.rate;
    m_frames = layout.frames;
    m_file.clear();
    // read() never seeks, so the file must be left standing at the first sample.
    m_file.seekg(std::streamoff(layout.dataOffset));
    m_converter = std::make_unique<SpeechRateConverter>(int(m_rate));
}

WavStream::~WavStream() = default;

size_t WavStream::read(float* out, size_t count)
{
    constexpr size_t kFrames = 16384;
    // The filter may hold back all the output of a piece. Looping until something is ready or the
    // filter is flushed keeps that from looking like the end of the audio, which is a return of 0.
    while (m_readyAt == m_ready.size() && !m_flushed) {
        m_ready.clear();
        m_readyAt = 0;
        const size_t frames = size_t(std::min<uint64_t>(kFrames, m_frames - m_framesRead));
        const size_t frameBytes = size_t(m_channels) * (m_bits / 8);
        std::vector<unsigned char> bytes(frames * frameBytes);
        m_file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
        // A file cut short ends where its bytes end.
        const size_t got = size_t(m_file.gcount()) / frameBytes;
        std::vector<float> mono(got);
        const WavLayout layout{m_format, m_channels, m_bits, m_rate, 0, 0};
        mixDown(bytes.data(), got, layout, mono.data());
        m_framesRead += got;
        // A file without frames gets here with an empty piece, which counts as the last, so the
        // converter is flushed and the loop ends.
        const bool last = got < frames || m_framesRead == m_frames;
        if (last)
            m_framesRead = m_frames;
        m_converter->convert(mono, last, m_ready);
        m_flushed = last;
    }
    // What does not fit into `count` stays in m_ready, and the next call goes on from m_readyAt
    // before reading the file again.
    const size_t n = std::min(count, m_ready.size() - m_readyAt);
    std::copy_n(m_ready.data() + m_readyAt, n, out);
    m_readyAt += n;
    return n;
}

} // namespace wyvra::llm::speech
