// The speech model's speed (wyvra-llm-bench --speech): random 16-bit weights of the real shapes of
// Whisper tiny, base and small; the encoder over 10 s and 30 s of audio beside the machine's measured
// multiply-add peak, the decoder's tokens per second beside the triad, and the real-time factor of a
// 10 s utterance. Included by wyvra-llm-bench.cpp after its Triad.

#include "llm/speech/LogMel.h"
#include "llm/speech/WavFile.h"
#include "llm/speech/WhisperModel.h"

#include <immintrin.h>

#include <mutex>
#include <thread>

namespace speechbench {

struct SpeechShape {
    const char* name;
    int state, heads, layers;
};

const SpeechShape kSpeechShapes[] = {
    {"tiny", 384, 6, 4},
    {"base", 512, 8, 6},
    {"small", 768, 12, 12},
};

constexpr int kMels = 80, kAudioContext = 1500, kTextContext = 448, kVocab = 51865;

// Streams random f16 weights (magnitudes 0.016 to 0.03, random signs), norms of one, zero biases;
// with `quantized`, the linear layers and the embedding as MLX's 4-bit groups of random codes under
// one scale and bias.
void writeSpeechModel(const SpeechShape& s, const std::string& folder, bool quantized)
{
    struct Entry {
        std::string name;
        std::vector<int64_t> shape;
        int kind; // 0 random, 1 one, 2 zero, 3 random codes, 4 scale, 5 bias
    };
    std::vector<Entry> entries;
    const int64_t D = s.state;
    auto linear = [&](const std::string& p, int64_t rows, int64_t cols, bool bias) {
        if (quantized) {
            entries.push_back({p + ".weight", {rows, cols / 8}, 3});
            entries.push_back({p + ".scales", {rows, cols / 64}, 4});
            entries.push_back({p + ".biases", {rows, cols / 64}, 5});
        } else {
            entries.push_back({p + ".weight", {rows, cols}, 0});
        }
        if (bias)
            entries.push_back({p + ".bias", {rows}, 2});
    };
    auto norm = [&](const std::string& p) {
        entries.push_back({p + ".weight", {D}, 1});
        entries.push_back({p + ".bias", {D}, 2});
    };
    auto block = [&](const std::string& p, bool cross) {
        for (std::string part : cross ? std::vector<std::string>{"attn", "cross_attn"} : std::vector<std::string>{"attn"}) {
            linear(p + part + ".query", D, D, true);
            linear(p + part + ".key", D, D, false);
            linear(p + part + ".value", D, D, true);
            linear(p + part + ".out", D, D, true);
            norm(p + part + "_ln");
        }
        linear(p + "mlp1", 4 * D, D, true);
        linear(p + "mlp2", D, 4 * D, true);
        norm(p + "mlp_ln");
    };
    entries.push_back({"encoder.conv1.weight", {D, 3, kMels}, 0});
    entries.push_back({"encoder.conv1.bias", {D}, 2});
    entries.push_back({"encoder.conv2.weight", {D, 3, D}, 0});
    entries.push_back({"encoder.conv2.bias", {D}, 2});
    for (int l = 0; l < s.layers; ++l)
        block("encoder.blocks." + std::to_string(l) + ".", false);
    norm("encoder.ln_post");
    linear("decoder.token_embedding", kVocab, D, false);
    entries.push_back({"decoder.positional_embedding", {kTextContext, D}, 0});
    for (int l = 0; l < s.layers; ++l)
        block("decoder.blocks." + std::to_string(l) + ".", true);
    norm("decoder.ln");

    nlohmann::json header = nlohmann::json::object();
    int64_t offset = 0;
    for (const auto& e : entries) {
        int64_t count = 1;
        for (int64_t d : e.shape)
            count *= d;
        const int64_t bytes = (e.kind == 3 ? 4 : 2) * count;
        header[e.name] = {{"dtype", e.kind == 3 ? "U32" : "F16"}, {"shape", e.shape}, {"data_offsets", {offset, offset + bytes}}};
        offset += bytes;
    }
    std::string text = header.dump();
    text.append((8 - text.size() % 8) % 8, ' ');
    std::ofstream file(folder + "/weights.safetensors", std::ios::binary);
    const uint64_t size = text.size();
    file.write(reinterpret_cast<const char*>(&size), 8);
    file << text;
    std::mt19937 random(5);
    for (const auto& e : entries) {
        int64_t count = 1;
        for (int64_t d : e.shape)
            count *= d;
        std::vector<uint16_t> values(static_cast<size_t>(count) * (e.kind == 3 ? 2 : 1));
        for (auto& v : values)
            v = e.kind == 1 ? 0x3C00 : e.kind == 2 ? 0 : e.kind == 3 ? uint16_t(random()) : e.kind == 4 ? 0x1819
                : e.kind == 5 ? 0xA3AE : uint16_t((random() & 0x83ff) | 0x2400);
        file.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * 2));
    }
    nlohmann::json config = {{"model_type", "whisper"}, {"n_mels", kMels}, {"n_audio_ctx", kAudioContext},
                                   {"n_audio_state", s.state}, {"n_audio_head", s.heads}, {"n_audio_layer", s.layers},
                                   {"n_vocab", kVocab}, {"n_text_ctx", kTextContext}, {"n_text_state", s.state},
                                   {"n_text_head", s.heads}, {"n_text_layer", s.layers}};
    nlohmann::json withQuantization = config;
    if (quantized)
        withQuantization["quantization"] = {{"group_size", 64}, {"bits", 4}};
    std::ofstream(folder + "/config.json") << withQuantization.dump();
}

// Twelve independent eight-wide multiply-add chains: the most one core can do.
__attribute__((target("avx2,fma"))) float fmaChains(int64_t rounds, float seed)
{
    // Each chain starts from its own value: chains that start equal are one chain to the compiler.
    __m256 acc[12];
    #pragma GCC unroll 16
    for (int k = 0; k < 12; ++k)
        acc[k] = _mm256_set1_ps(seed + float(k) * 1e-3f);
    const __m256 m = _mm256_set1_ps(0.9999999f), c = _mm256_set1_ps(1e-7f);
    for (int64_t i = 0; i < rounds; ++i)
        #pragma GCC unroll 16
        for (auto& a : acc)
            a = _mm256_fmadd_ps(a, m, c);
    __m256 s = acc[0];
    #pragma GCC unroll 16
    for (int k = 1; k < 12; ++k)
        s = _mm256_add_ps(s, acc[k]);
    float sink[8];
    _mm256_storeu_ps(sink, s);
    return sink[0];
}

// Twelve independent sixteen-wide multiply-add chains: one core's most with the AVX-512 kernels.
__attribute__((target("avx512f"))) float fmaChains512(int64_t rounds, float seed)
{
    // Each chain starts from its own value: chains that start equal are one chain to the compiler,
    // which then times one multiply-add's latency instead of the core's throughput.
    __m512 acc[12];
#pragma GCC unroll 16
    for (int k = 0; k < 12; ++k)
        acc[k] = _mm512_set1_ps(seed + float(k) * 1e-3f);
    const __m512 m = _mm512_set1_ps(0.9999999f), c = _mm512_set1_ps(1e-7f);
    for (int64_t i = 0; i < rounds; ++i)
#pragma GCC unroll 16
        for (auto& a : acc)
            a = _mm512_fmadd_ps(a, m, c);
    __m512 s = acc[0];
#pragma GCC unroll 16
    for (int k = 1; k < 12; ++k)
        s = _mm512_add_ps(s, acc[k]);
    float lanes[16];
    _mm512_storeu_ps(lanes, s);
    return lanes[0];
}

// The pool's operations per second, in billions: the best of three runs, as other programs take
// cores now and then. `work(part)` runs one part and says how many operations it did; many parts
// per thread, so that the pool's threads stay busy to the end however they claim them.
template <typename Work>
double bestPoolRate(wyvra::llm::ThreadPool& pool, Work&& work)
{
    const int64_t parts = int64_t(pool.size()) * 8;
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        std::atomic<int64_t> operations{0};
        const auto start = Clock::now();
        pool.parallelFor(parts, 1, [&](int64_t begin, int64_t end) {
            for (int64_t part = begin; part < end; ++part)
                operations += int64_t(work(part));
        });
        best = std::max(best, double(operations.load()) / seconds(start) / 1e9);
    }
    return best;
}

// The width the float kernels run at: the peak is measured there, or a wider kernel would seem to
// beat it.
bool floatKernelsAreWide()
{
    return wyvra::llm::avx512Active();
}

// Multiply-adds per second of the pool's threads, in GFLOP/s (two per multiply-add), over runs of
// about 0.2 s, at the width of the float kernels.
double fmaPeakGflops(wyvra::llm::ThreadPool& pool)
{
    constexpr int64_t kRounds = 2'500'000;
    // At the width of the kernels that run: sixteen lanes on AVX-512, eight otherwise.
    const bool wide = floatKernelsAreWide();
    std::atomic<int> sink{0};
    return bestPoolRate(pool, [&](int64_t part) {
        sink += (wide ? fmaChains512(kRounds, float(part) * 1e-9f) : fmaChains(kRounds, float(part) * 1e-9f)) > 1e30f;
        return double(kRounds) * 12 * (wide ? 32.0 : 16.0);
    });
}

// From the last sample of an utterance to its final text, as the recognizer runs it: the log-mel
// and the encoder of the open window, the cross-attention set-up, a prompt of earlier text and
// 30 tokens. `interim`: an interim pass over the window is under way when the audio ends; the
// final pass stops it (as the recognizer does) or, with `waitForInterim`, waits for it to end.
double finalTextSeconds(wyvra::llm::speech::WhisperModel& model, const std::vector<float>& window, bool interim,
                        bool waitForInterim)
{
    namespace speech = wyvra::llm::speech;
    std::mutex running;
    std::atomic<bool> stop{false};
    auto pass = [&](const std::vector<float>& audio, const std::atomic<bool>* stopAt) {
        const speech::LogMel mel = speech::logMelSpectrogram(audio, kMels, &model.pool());
        const auto features = model.encode(mel, stopAt);
        if (features.empty())
            return;
        auto decoder = model.newDecoder(features);
        std::vector<int> prefix = {50361};
        for (int i = 0; i < 100; ++i)
            prefix.push_back(300 + i); // earlier text
        prefix.insert(prefix.end(), {50258, 50259, 50359, 50363});
        std::vector<float> logits(kVocab);
        model.decode(*decoder, prefix, logits.data());
        for (int i = 0; i < 30; ++i) {
            if (stopAt && stopAt->load())
                return;
            const int token = 220 + i;
            model.decode(*decoder, std::span<const int>(&token, 1), logits.data());
        }
    };
    std::thread interimPass;
    std::atomic<bool> started{false};
    if (interim) {
        interimPass = std::thread([&] {
            std::lock_guard guard(running);
            started = true;
            // The open window as it was 0.75 s before the end.
            pass(std::vector<float>(window.begin(), window.end() - std::min<std::ptrdiff_t>(12000, std::ptrdiff_t(window.size()) / 2)),
                 &stop);
        });
        while (!started)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // into its encoder
    }
    const auto end = Clock::now(); // the last sample
    if (!waitForInterim)
        stop = true;
    double elapsed = 0;
    {
        std::lock_guard guard(running);
        pass(window, nullptr);
        elapsed = seconds(end);
    }
    if (interimPass.joinable())
        interimPass.join();
    return elapsed;
}

// Sixteen independent chains of int8 dot products (four byte pairs per 32-bit lane): VNNI on
// AVX-512 where the 4-bit kernels use it, else AVX2's multiply-add of bytes.
__attribute__((target("avx512f,avx512bw,avx512vnni"))) int int8ChainsVnni(int64_t rounds, int seed)
{
    __m512i acc[16];
    #pragma GCC unroll 16
    for (int k = 0; k < 16; ++k)
        acc[k] = _mm512_set1_epi32(seed + k);
    const __m512i u = _mm512_set1_epi8(3), w = _mm512_set1_epi8(-2);
    for (int64_t i = 0; i < rounds; ++i)
        #pragma GCC unroll 16
        for (auto& a : acc)
            a = _mm512_dpbusd_epi32(a, u, w);
    __m512i s = acc[0];
    #pragma GCC unroll 16
    for (int k = 1; k < 16; ++k)
        s = _mm512_add_epi32(s, acc[k]);
    int lanes[16];
    _mm512_storeu_si512(lanes, s);
    return lanes[0];
}

__attribute__((target("avx2,fma"))) int int8ChainsAvx2(int64_t rounds, int seed)
{
    __m256i acc[12];
    #pragma GCC unroll 16
    for (int k = 0; k < 12; ++k)
        acc[k] = _mm256_set1_epi32(seed + k);
    const __m256i u = _mm256_set1_epi8(3), w = _mm256_set1_epi8(-2), ones = _mm256_set1_epi16(1);
    for (int64_t i = 0; i < rounds; ++i)
        #pragma GCC unroll 16
        for (auto& a : acc) {
            // The products do not depend on the chain: without the opaque copy the compiler makes
            // them once for all rounds and times only the additions.
            __m256i bytes = u;
            asm volatile("" : "+x"(bytes));
            a = _mm256_add_epi32(a, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, w), ones));
        }
    __m256i s = acc[0];
    #pragma GCC unroll 16
    for (int k = 1; k < 12; ++k)
        s = _mm256_add_epi32(s, acc[k]);
    int lanes[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), s);
    return lanes[0];
}

// Integer operations per second (two per byte product) of the pool's threads, in GOP/s.
double int8PeakGops(wyvra::llm::ThreadPool& pool)
{
    const bool vnni = wyvra::llm::activeIsa() == wyvra::llm::Isa::Avx512Vnni;
    constexpr int64_t kRounds = 1'000'000;
    const double perRound = vnni ? 16.0 * 64 * 2 : 12.0 * 32 * 2;
    std::atomic<int> sink{0};
    return bestPoolRate(pool, [&](int64_t part) {
        sink += vnni ? int8ChainsVnni(kRounds, int(part)) : int8ChainsAvx2(kRounds, int(part));
        return double(kRounds) * perRound;
    });
}

// Floating-point operations of the encoder over `frames` mel frames.
double encoderFlops(const SpeechShape& s, int frames)
{
    const double D = s.state, P = (frames + 1) / 2;
    double flops = 2.0 * frames * 3 * kMels * D + 2.0 * P * 3 * D * D;
    flops += s.layers * (2.0 * P * 12 * D * D + 4.0 * P * P * D);
    return flops;
}

int speechMain(const std::vector<std::string>& sizes, const std::vector<int>& threadCounts, Triad& triad,
               bool quantized)
{
    namespace speech = wyvra::llm::speech;
    const std::string root = (std::filesystem::temp_directory_path() / ("wyvra-speech-bench-" + std::to_string(getpid()))).string();
    for (const SpeechShape& shape : kSpeechShapes) {
        if (!sizes.empty() && std::find(sizes.begin(), sizes.end(), shape.name) == sizes.end())
            continue;
        const std::string folder = root + "/" + shape.name;
        std::filesystem::create_directories(folder);
        writeSpeechModel(shape, folder, quantized);
        std::printf("\nwhisper %s (random %s weights, %s)\n", shape.name, quantized ? "4-bit" : "16-bit",
                    wyvra::llm::isaName(wyvra::llm::activeIsa()));
        std::mt19937 random(9);
        std::normal_distribution<float> noise(0.f, 0.1f);
        std::vector<float> audio(size_t(30) * speech::kSpeechSampleRate);
        for (float& v : audio)
            v = noise(random);
        for (int threads : threadCounts) {
            auto model = speech::WhisperModel::load(folder, {.threads = threads});
            // The 4-bit layers multiply int8 inputs with integer dot products, the rest in float;
            // an encoder widened to 16-bit panels at load multiplies in float.
            const bool integer = quantized && !model->encoderWidened();
            if (quantized && threads == threadCounts.front())
                std::printf("  the encoder runs %s\n", integer ? "its 4-bit weights (int8 products)"
                                                            : "16-bit panels widened from its 4-bit weights at load");
            const double peak = integer ? int8PeakGops(model->pool()) : fmaPeakGflops(model->pool());
            const char* peakName = integer ? "an int8 dot-product peak of %.0f GOP/s"
                                   : floatKernelsAreWide() ? "a multiply-add peak of %.0f GFLOP/s at AVX-512 width"
                                                           : "a multiply-add peak of %.0f GFLOP/s at AVX2 width";
            wyvra::llm::ThreadPool triadPool(threads);
            const double triadNow = triad.gigabytesPerSecond(triadPool);
            double encode10 = 0;
            for (int secondsOfAudio : {10, 30}) {
                const std::vector<float> part(audio.begin(), audio.begin() + secondsOfAudio * 16000);
                const auto melStart = Clock::now();
                const speech::LogMel mel = speech::logMelSpectrogram(part, kMels, &model->pool());
                const double melTime = seconds(melStart);
                model->encode(mel); // warm: faults the weights in
                const auto start = Clock::now();
                const auto features = model->encode(mel);
                const double elapsed = seconds(start);
                if (secondsOfAudio == 10)
                    encode10 = elapsed + melTime;
                const double gflops = encoderFlops(shape, mel.frames) / elapsed / 1e9;
                char peakText[96];
                std::snprintf(peakText, sizeof peakText, peakName, peak);
                std::printf("  %d thread(s): encoder %2d s of audio in %.3f s (log-mel %.3f s) = %.0f G(FL)OP/s, %.0f %% of "
                            "%s\n",
                            threads, secondsOfAudio, elapsed, melTime, gflops, 100 * gflops / peak, peakText);
                std::fflush(stdout);
            }
            // Decoding over the encoding of 10 s: the prefix, then one token at a time.
            const speech::LogMel mel = speech::logMelSpectrogram(std::vector<float>(audio.begin(), audio.begin() + 160000),
                                                                 kMels, &model->pool());
            auto decoder = model->newDecoder(model->encode(mel));
            std::vector<float> logits(kVocab);
            const std::vector<int> prefix = {50258, 50259, 50359, 50363};
            model->decode(*decoder, prefix, logits.data());
            constexpr int kTokens = 32;
            const auto start = Clock::now();
            for (int i = 0; i < kTokens; ++i) {
                const int token = 220 + i;
                model->decode(*decoder, std::span<const int>(&token, 1), logits.data());
            }
            const double perToken = seconds(start) / kTokens;
            // What one step reads: its weights (self-attention, the cross-attention's query and output,
            // the feed-forward, the output projection) and the encoder's keys and values in half precision.
            const double weightByte = quantized ? 0.5 + 4.0 / 64 : 2.0; // codes plus a scale and bias per 64
            const double decoderBytes = double(shape.layers) * 14 * double(shape.state) * shape.state * weightByte
                                        + double(kVocab) * shape.state * weightByte
                                        + double(shape.layers) * 2 * decoder->audioPositions() * shape.state * 2;
            const double gbps = decoderBytes / perToken / 1e9;
            std::printf("  %d thread(s): decoder %.1f tokens/s = %.1f GB/s read, %.0f %% of a triad of %.1f GB/s; "
                        "encoder and 30 tokens of 10 s: %.2f s, real-time factor %.3f\n",
                        threads, 1.0 / perToken, gbps, 100 * gbps / triadNow, triadNow, encode10 + 30 * perToken,
                        (encode10 + 30 * perToken) / 10.0);
            // What the user waits for, from the last sample to the final text (best of three, as other
            // programs take cores now and then). However long the utterance, the recognizer leaves
            // at most about 16 s open at its end (windows are done once the open one passes 15 s, at
            // interim passes 0.75 s apart): the windows before were done while the user spoke.
            for (int secondsOfAudio : {10, 16}) {
                const std::vector<float> window(audio.begin(), audio.begin() + secondsOfAudio * 16000);
                double alone = 1e9, stopped = 1e9, waited = 1e9;
                for (int run = 0; run < 3; ++run) {
                    alone = std::min(alone, finalTextSeconds(*model, window, false, false));
                    stopped = std::min(stopped, finalTextSeconds(*model, window, true, false));
                    waited = std::min(waited, finalTextSeconds(*model, window, true, true));
                }
                std::printf("  %d thread(s): final text of %s %.2f s after its end with nothing in flight; "
                            "%.2f s with an interim pass in flight, stopped (%.2fx); %.2f s waiting for it (%.2fx)\n",
                            threads, secondsOfAudio == 10 ? "a 10 s utterance" : "a 60 s utterance (its last 16 s open)",
                            alone, stopped, stopped / alone, waited, waited / alone);
                std::fflush(stdout);
            }
        }
        std::filesystem::remove_all(folder);
    }
    std::filesystem::remove_all(root);
    return 0;
}

} // namespace speechbench
