#pragma once

#include "llm/kernels/HalfMatmul.h"
#include "llm/kernels/PackedConv.h"
#include "llm/kernels/QuantizedMatmul.h"
#include "llm/model/SafeTensors.h"
#include "llm/speech/LogMel.h"
#include "llm/speech/WhisperConfig.h"

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace wyvra::llm {
class ThreadPool;
}

namespace wyvra::llm::speech {

// A Whisper-class encoder–decoder read in place from its mapped safetensors: the encoder's two
// convolutions, sinusoidal positions and transformer over the log-mel spectrogram; the decoder's
// learned positions, self-attention with a key-value cache, cross-attention over the encoder's
// output and the tied output projection. Linear layers are 16-bit (or 32-bit) floats or MLX's
// 4-bit groups, each as the file has it.
class WhisperModel {
public:
    struct Options {
        int threads = 0; // 0: the runtime's default
    };

    // Throws ModelFileError (or std::runtime_error) with a readable reason.
    static std::unique_ptr<WhisperModel> load(const std::string& folder, const Options& options);
    static std::unique_ptr<WhisperModel> load(const std::string& folder) { return load(folder, Options()); }
    ~WhisperModel();

    const WhisperConfig& config() const { return m_config; }
    ThreadPool& pool() const { return *m_pool; }
    int threadCount() const;
    int64_t weightBytes() const { return m_weightBytes; }
    // Whether the encoder's 4-bit weights were widened to 16-bit panels at load, the faster form
    // where the int8 products have no VNNI (AVX2).
    bool encoderWidened() const { return m_encoderWidened; }

    // The encoder over any number of frames up to two per audio position (30 s); the output has
    // (frames + 1) / 2 positions of audioState values.
    // Nothing when `stop` is set between two layers.
    std::vector<float> encode(const LogMel& mel, const std::atomic<bool>* stop = nullptr);
    // Encoder runs so far in this process, of every model: tests and benchmarks see from it whether
    // a caller encoded the same audio twice.
    static uint64_t encoderRuns();

    // One decoding: the cross-attention keys and values of one encoder output, and the cache of
    // the tokens run so far.
    class Decoder {
    public:
        int length() const { return m_length; }
        int audioPositions() const { return m_audioPositions; }
        // Starts a new text over the same audio.
        void reset() { m_length = 0; }

    private:
        friend class WhisperModel;
        int m_length = 0;
        int m_audioPositions = 0;
        // Keys [layer][position × state]; values transposed, [layer][state × textContext or audio].
        // The encoder's keys and values are read at every step: they are kept in half precision.
        std::vector<std::vector<float>> m_selfKeys, m_selfValues;
        std::vector<std::vector<uint16_t>> m_crossKeys, m_crossValues;
    };
    std::unique_ptr<Decoder> newDecoder(const std::vector<float>& audioFeatures);
    // The same into a decoder made before, over its buffers: fresh ones of several megabytes for
    // every pass cost more in page faults than the set-up's products.
    void setAudio(Decoder& decoder, const std::vector<float>& audioFeatures);

    // Runs `tokens` at the decoder's next positions; writes the logits of each (tokens × vocab)
    // when `allLogits`, else of the last only. Throws std::length_error past the text context.
    void decode(Decoder& decoder, std::span<const int> tokens, float* logits, bool allLogits = false);
    // The same, writing the logits of the tokens at `positions` only (indices into `tokens`, in
    // order, a row of vocab each): the output projection is the decoder's largest product, and a
    // prompt needs few of its positions' logits. With 16- or 32-bit weights the rows equal those of
    // a decoding of all; 4-bit products round by where a token falls in its block of tokens.
    void decode(Decoder& decoder, std::span<const int> tokens, float* logits, std::span<const int> positions);
    // Rows of logits projected so far in this process, of every model: tests see from it which
    // positions a caller paid the output projection for.
    static uint64_t logitRows();

private:
    struct Linear {
        HalfMatrix half;
        QuantizedMatrix quantized;
        bool isQuantized = false;
        // The encoder's weights in panels on the vector paths (its products have a thousand tokens and
        // more), 16-bit, from 4-bit ones too where that is faster; empty: the plain products.
        PackedWeights packed;
        std::vector<float> bias; // empty: none
        int rows = 0;
        int cols = 0;
    };
    struct Block {
        Linear query, key, value, out;
        Linear crossQuery, crossKey, crossValue, crossOut;
        Linear mlp1, mlp2;
        std::vector<float> attnNormWeight, attnNormBias, crossNormWeight, crossNormBias, mlpNormWeight, mlpNormBias;
    };

    WhisperModel() = default;
    Linear linear(const std::string& prefix, int rows, int cols, bool bias) const;
    void project(const Linear& linear, int tokens, const float* input, float* output);
    void layerNorm(const float* in, float* out, const std::vector<float>& weight, const std::vector<float>& bias,
                   int tokens);
    // out[q] = softmax(q·k / sqrt(d)) v per head, keys as rows of the model's width, values
    // transposed (a row per value component, `valuesStride` apart); a query at position
    // `queryStart + i` sees keys [0, queryStart + i] when causal, all `keyCount` otherwise.
    void attend(const float* queries, int queryCount, const void* keys, int keyCount, const void* valuesT,
                int64_t valuesStride, int heads, bool causal, int queryStart, float* out,
                HalfMatrix::Format format = HalfMatrix::Format::F32);
    // The encoder's attention: every query sees every key; keys transposed (a row per component),
    // values as rows.
    void attendAll(const float* queries, const float* keysT, const float* values, int positions, int heads, float* out);
    // rows × width values into width rows of `outStride`.
    void transpose(const float* in, int rows, float* out, int64_t outStride) const;
    void feedForward(const Block& block, int tokens);
    // The decoder's layers over `tokens` at its next positions, leaving their states in m_x.
    void run(Decoder& decoder, std::span<const int> tokens);
    void embed(int token, float* out) const;

    WhisperConfig m_config;
    std::vector<std::unique_ptr<SafeTensorsFile>> m_files;
    std::unique_ptr<ThreadPool> m_pool;
    std::map<std::string, TensorView> m_tensors;
    // Weights rearranged at load (the transformers layout's convolutions), which m_tensors may view.
    std::list<std::vector<float>> m_rearranged;
    Linear m_conv1, m_conv2; // as matrices over three frames of input
    std::vector<Block> m_encoderBlocks, m_decoderBlocks;
    std::vector<float> m_encoderNormWeight, m_encoderNormBias, m_decoderNormWeight, m_decoderNormBias;
    std::vector<float> m_audioPositions; // sinusoids [audioContext × state]
    std::vector<float> m_textPositions;  // [textContext × state]
    Linear m_tokenEmbedding;             // [vocab × state], also the output projection
    int64_t m_weightBytes = 0;
    bool m_encoderWidened = false;

    // Scratch for one call.
    std::vector<float> m_x, m_h, m_q, m_k, m_v, m_vt, m_attn, m_tmp, m_ff, m_columns, m_first;
    QuantizedActivations m_acts;
};

} // namespace wyvra::llm::speech
