#include "llm/speech/WavFile.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace wyvra::llm::speech {

namespace {

constexpr uint16_t kPcm = 1, kFloat = 3, kExtensible = 0xFFFE;
constexpr int64_t kMaxFileBytes = int64_t(1) << 31;

uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

float sampleAt(const unsigned char* p, uint16_t format, int bits)
{
    if (format == kFloat) {
        if (bits == 32) {
            float v;
            std::memcpy(&v, p, 4);
            return std::isfinite(v) ? std::clamp(v, -1.f, 1.f) : 0.f;
        }
        double v;
        std::memcpy(&v, p, 8);
        return std::isfinite(v) ? float(std::clamp(v, -1.0, 1.0)) : 0.f;
    }
    switch (bits) {
    case 8:
        return (float(p[0]) - 128.f) / 128.f;
    case 16:
        return float(int16_t(le16(p))) / 32768.f;
    case 24: {
        int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
        return float(v) / 8388608.f;
    }
    default:
        return float(double(int32_t(le32(p))) / 2147483648.0);
    }
}

} // namespace

Audio readWav(std::string_view bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        throw AudioFileError("not a RIFF WAVE file");

    bool haveFormat = false;
    uint16_t format = 0, channels = 0, bits = 0, blockAlign = 0;
    uint32_t rate = 0;
    size_t offset = 12;
    while (offset + 8 <= size) {
        const unsigned char* chunk = data + offset;
        const uint32_t length = le32(chunk + 4);
        const size_t body = offset + 8;
        const size_t available = size - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16 || available < 16)
                throw AudioFileError("the format chunk is too short");
            format = le16(chunk + 8);
            channels = le16(chunk + 10);
            rate = le32(chunk + 12);
            blockAlign = le16(chunk + 20);
            bits = le16(chunk + 22);
            if (format == kExtensible) {
                if (length < 40 || available < 40)
                    throw AudioFileError("the extensible format chunk is too short");
                format = le16(chunk + 8 + 24); // the sub-format GUID's first two bytes
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                throw AudioFileError("the data comes before its format");
            if (format != kPcm && format != kFloat)
                throw AudioFileError("the audio is compressed (format " + std::to_string(format) + ")");
            const bool pcmBits = format == kPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
            const bool floatBits = format == kFloat && (bits == 32 || bits == 64);
            if (!pcmBits && !floatBits)
                throw AudioFileError("samples of " + std::to_string(bits) + " bits are not read");
            if (channels < 1 || channels > 16)
                throw AudioFileError("the file has " + std::to_string(channels) + " channels");
            if (rate < 1000 || rate > 384000)
                throw AudioFileError("the sample rate " + std::to_string(rate) + " Hz is out of range");
            const size_t frameBytes = size_t(channels) * (bits / 8);
            if (blockAlign != frameBytes)
                throw AudioFileError("the block size does not match the channels and sample size");
            const size_t dataBytes = std::min<size_t>(length, available);
            const size_t frames = dataBytes / frameBytes;
            if (double(frames) / rate > kMaxAudioSeconds)
                throw AudioFileError("the recording is longer than two hours");
            Audio audio;
            audio.sampleRate = int(rate);
            audio.samples.resize(frames);
            const unsigned char* p = chunk + 8;
            for (size_t f = 0; f < frames; ++f) {
                float sum = 0.f;
                for (int c = 0; c < channels; ++c, p += bits / 8)
                    sum += sampleAt(p, format, bits);
                audio.samples[f] = sum / float(channels);
            }
            return audio;
        }
        // Chunks are padded to even sizes.
        const uint64_t next = uint64_t(body) + length + (length & 1);
        if (next > size)
            break;
        offset = size_t(next);
    }
    throw AudioFileError(haveFormat ? "the file has no audio data" : "the file has no format chunk");
}

Audio readWavFile(const std::string& path)
{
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

std::string writeWav(const std::vector<float>& samples, int sampleRate)
{
    std::string out;
    auto put32 = [&out](uint32_t v) { for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff); };
    auto put16 = [&out](uint16_t v) { out += char(v & 0xff); out += char(v >> 8); };
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    out += "RIFF";
    put32(36 + dataBytes);
    out += "WAVEfmt ";
    put32(16);
    put16(kPcm);
    put16(1);
    put32(uint32_t(sampleRate));
    put32(uint32_t(sampleRate) * 2);
    put16(2);
    put16(16);
    out += "data";
    put32(dataBytes);
    for (float s : samples)
        put16(uint16_t(int16_t(std::lround(std::clamp(s, -1.f, 1.f) * 32767.f))));
    return out;
}

Audio resampleToSpeechRate(Audio audio)
{
    if (audio.sampleRate == kSpeechSampleRate || audio.samples.empty()) {
        audio.sampleRate = kSpeechSampleRate;
        return audio;
    }
    const double ratio = double(kSpeechSampleRate) / audio.sampleRate;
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

} // namespace wyvra::llm::speech
