// AAC in MP4 with FFmpeg's encoder and muxer. A module of its own, loaded with the first cloud
// recording: FFmpeg's libraries and the codecs they pull in would otherwise load with the program.
#include "Wyvra/voice/AacRecording.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace wyvra {
namespace {

// Owns the FFmpeg objects of one recording. The pointers start as null, so open() can return at
// any failed step and the destructor releases just what had been made.
struct Encoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Samples that do not fill a codec frame yet; they wait here for the next append or for the
    // end.
    std::vector<float> pending;
    // The time of the next frame, counted in samples because the codec's time base is one sample:
    // full frames of 1024 start at 0, 1024 and 2048.
    std::int64_t pts = 0;
    bool finished = false;

    ~Encoder()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        // Freeing the format context does not close its file, so the file is closed first. After a
        // finish the pointer is already null and this is skipped.
        if (format) {
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Sends one frame and writes all packets the codec has ready, which may be none, since the
    // codec can hold frames back. A null frame tells the codec that no more input comes and makes
    // it release what it holds.
    bool encode(AVFrame* input)
    {
        if (avcodec_send_frame(codec, input) < 0)
            return false;
        for (;;) {
            const int received = avcodec_receive_packet(codec, packet);
            // The codec wants more input, or it has been flushed to its end; both are normal ways
            // out of the loop.
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return true;
            if (received < 0)
                return false;
            // The muxer may choose another time base for the stream when the header is written, so
            // the packet's times are converted from the codec's.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // The muxer takes over the packet's data and leaves the packet blank, so the same one
            // serves the next round.
            if (av_interleaved_write_frame(format, packet) < 0)
                return false;
        }
    }

    // Cuts the pending samples into codec frames. With 2500 samples and a frame size of 1024, two
    // frames go out and 452 samples stay; with `all` set, those 452 go out as a last, shorter
    // frame.
    bool encodePending(bool all)
    {
        const int size = codec->frame_size > 0 ? codec->frame_size : 1024;
        size_t used = 0;
        while (pending.size() - used >= size_t(size) || (all && pending.size() > used)) {
            const int n = int(std::min(pending.size() - used, size_t(size)));
            // The codec may still refer to the buffer of the frame sent before. This gives the
            // frame a buffer of its own in that case, so the copy below cannot change audio still
            // being encoded.
            if (av_frame_make_writable(frame) < 0)
                return false;
            frame->nb_samples = n;
            std::memcpy(frame->data[0], pending.data() + used, size_t(n) * sizeof(float));
            frame->pts = pts;
            pts += n;
            used += size_t(n);
            if (!encode(frame))
                return false;
        }
        // The used samples are removed once after the loop, so the rest is moved to the front a
        // single time.
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(used));
        return true;
    }
};

// Builds the encoder in the order FFmpeg needs: codec opened, its parameters copied to the stream,
// file opened, header written. On failure it returns null with the reason in `error`.
std::unique_ptr<Encoder> open(const QString& path, QString& error)
{
    auto encoder = std::make_unique<Encoder>();
    const QByteArray file = path.toLocal8Bit();
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac || avformat_alloc_output_context2(&encoder->format, nullptr, "mp4", file.constData()) < 0) {
        error = QStringLiteral("No AAC encoder or MP4 writer.");
        return nullptr;
    }
    encoder->stream = avformat_new_stream(encoder->format, nullptr);
    encoder->codec = avcodec_alloc_context3(aac);
    if (!encoder->stream || !encoder->codec) {
        error = QStringLiteral("Out of memory.");
        return nullptr;
    }
    AVCodecContext* c = encoder->codec;
    // Planar float with one channel is a single run of floats, so encodePending() can copy the
    // samples in as they are.
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = AacRecording::sampleRate;
    av_channel_layout_default(&c->ch_layout, 1);
    c->bit_rate = 32000; // a medium quality for speech at 16 kHz
    c->time_base = AVRational{1, AacRecording::sampleRate};
    // MP4 keeps the codec's setup data in the container's header. The flag has to be set before
    // the codec is opened to have an effect.
    if (encoder->format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The parameters are copied after opening, because opening the codec produces the setup data
    // that the header needs.
    if (avcodec_open2(c, aac, nullptr) < 0 || avcodec_parameters_from_context(encoder->stream->codecpar, c) < 0) {
        error = QStringLiteral("The AAC encoder refused the format.");
        return nullptr;
    }
    encoder->stream->time_base = c->time_base;
    if (avio_open(&encoder->format->pb, file.constData(), AVIO_FLAG_WRITE) < 0) {
        error = QStringLiteral("The recording's file cannot be written.");
        return nullptr;
    }
    if (avformat_write_header(encoder->format, nullptr) < 0) {
        error = QStringLiteral("The recording's file cannot be written.");
        return nullptr;
    }
    encoder->frame = av_frame_alloc();
    encoder->packet = av_packet_alloc();
    if (!encoder->frame || !encoder->packet) {
        error = QStringLiteral("Out of memory.");
        return nullptr;
    }
    encoder->frame->format = c->sample_fmt;
    encoder->frame->sample_rate = AacRecording::sampleRate;
    // This sets how much the buffer below can hold. It uses the same size and the same fallback of
    // 1024 as encodePending(), which never puts more into a frame.
    encoder->frame->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
    av_channel_layout_copy(&encoder->frame->ch_layout, &c->ch_layout);
    if (av_frame_get_buffer(encoder->frame, 0) < 0) {
        error = QStringLiteral("Out of memory.");
        return nullptr;
    }
    return encoder;
}

class FfmpegAacEncoder final : public AacEncoder {
public:
    explicit FfmpegAacEncoder(std::unique_ptr<Encoder> encoder) : m_encoder(std::move(encoder)) {}

    void append(const float* samples, int count) override
    {
        if (m_encoder->finished)
            return;
        m_encoder->pending.insert(m_encoder->pending.end(), samples, samples + count);
        m_encoder->encodePending(false);
    }

    bool finish() override
    {
        if (m_encoder->finished)
            return true;
        m_encoder->finished = true;
        // The order matters: the remaining samples first, then the codec's held-back packets, then
        // the trailer with the index. A failed step skips those after it.
        const bool written = m_encoder->encodePending(true) && m_encoder->encode(nullptr)
            && av_write_trailer(m_encoder->format) == 0;
        // The file is closed whether or not writing succeeded, and the pointer becomes null so
        // that the destructor does not close it again.
        avio_closep(&m_encoder->format->pb);
        return written;
    }

private:
    std::unique_ptr<Encoder> m_encoder;
};

} // namespace
} // namespace wyvra

// C linkage keeps the symbol's name plain, since AacRecording::create() looks it up by that text
// and casts it to a matching signature. The caller owns the returned object.
extern "C" __attribute__((visibility("default"))) wyvra::AacEncoder* wyvra_voice_recording_open(const QString& path,
                                                                                                 QString& error)
{
    auto encoder = wyvra::open(path, error);
    return encoder ? new wyvra::FfmpegAacEncoder(std::move(encoder)) : nullptr;
}
