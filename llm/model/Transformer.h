#pragma once

#include "llm/kernels/QuantizedMatmul.h"
#include "llm/model/Attention.h"
#include "llm/model/ModelConfig.h"
#include "llm/model/SafeTensors.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace wyvra::llm {

class KVCache;
class ThreadPool;

// The pool's grain, in units of `rowBlock` rows, for a matrix-vector product of `blocks` such units
// of `cols` inputs over `tokens` tokens on `threads` threads, as the decoder cuts its matrices.
int64_t projectionGrain(int64_t blocks, int cols, int tokens, int rowBlock, int threads);

// The decoder of all four families: one set of weights read in place from the mapped files and
// a forward pass over a step of tokens that appends to a key-value cache.
class Transformer {
public:
    struct Options {
        int threads = 0; // 0: one per core
    };
    using Progress = std::function<void(double fraction)>;

    // Throws std::runtime_error with a readable reason for a folder it cannot run.
    static std::unique_ptr<Transformer> load(const std::string& folder, const Options& options,
                                             const Progress& progress = {});
    ~Transformer();

    const ModelConfig& config() const { return m_config; }
    int vocabSize() const { return m_config.vocabSize; }
    int threadCount() const;
    int64_t weightBytes() const { return m_weightBytes; }
    int64_t fileBytes() const { return m_fileBytes; }

    std::unique_ptr<KVCache> newCache(int limit = 2048) const;

    // Runs `tokens` at the cache's next positions and writes the last position's logits (vocabSize
    // floats). Steps of more than 512 tokens are split. A caller that runs one sequence (a prompt) in
    // parts passes where the whole of it ends as `sequenceEnd`: long-rope models choose their rotary
    // factors by the end of the sequence, as they do when it runs in one go.
    void forward(KVCache& cache, std::span<const int> tokens, float* logits, int sequenceEnd = 0);

    static constexpr int kPrefillStep = 512;

private:
    struct Projection {
        std::vector<QuantizedMatrix> parts; // outputs are concatenated
        int rows = 0;
        int cols = 0;
    };
    struct Layer {
        Projection qkv, out, gateUp, down;
        std::vector<float> qBias, kBias, vBias;
        std::vector<float> inputNorm, postAttentionNorm, preFeedForwardNorm, postFeedForwardNorm, qNorm, kNorm;
    };
    struct Rope {
        std::vector<float> invFreq;
        // Long-rope: used for a sequence that ends past `longPast` positions. Keys cached before keep
        // the factors they were rotated with.
        std::vector<float> invFreqLong;
        int longPast = 0;
        float mscale = 1.f; // long-rope's attention factor on cos and sin
        // cos and sin of each token of the current step, rotaryDim / 2 each: worked out once for
        // every head and layer.
        std::vector<float> cos, sin;
    };

    Transformer() = default;
    void step(KVCache& cache, const int* tokens, int count, int sequenceEnd, float* logits);
    void quantizeInput(int tokens, int cols, const float* input);
    // Rows [begin, end) of the projection's concatenated outputs, for the quantised input.
    void multiplyRows(const Projection& projection, int64_t begin, int64_t end, float* output);
    void project(const Projection& projection, int tokens, const float* input, float* output);
    // The feed-forward's first half: gate and up projections (the first and second halves of
    // `gateUp`'s rows) into gateUpOutput, and the gated activation of each pair into output.
    void projectGated(const Projection& gateUp, int tokens, const float* input, float* gateUpOutput, float* output);
    void attention(KVCache& cache, int layer, int tokens, int start);
    void prepareRope(Rope& rope, int start, int tokens, int sequenceEnd);
    void applyRope(const Rope& rope, float* vector, int token) const;
    void rmsNorm(const float* in, float* out, const std::vector<float>& weight, int tokens, int size);
    // m_x += m_tmp (normalised by outputNorm first, if given), then m_h = m_x normalised by
    // nextNorm, if given.
    void addToResidual(int tokens, const std::vector<float>* outputNorm, const std::vector<float>* nextNorm);

    ModelConfig m_config;
    std::vector<std::unique_ptr<SafeTensorsFile>> m_files;
    std::unique_ptr<ThreadPool> m_pool;
    QuantizedMatrix m_embedding;
    Projection m_lmHead;
    std::vector<Layer> m_layers;
    std::vector<float> m_finalNorm;
    Rope m_globalRope, m_localRope;
    float m_embedScale = 1.f;
    float m_normOffset = 0.f; // gemma scales by (1 + weight)
    int64_t m_weightBytes = 0;
    int64_t m_fileBytes = 0;

    // Scratch, sized for one step.
    std::vector<float> m_x, m_h, m_qkv, m_attn, m_tmp, m_ff, m_act;
    QuantizedActivations m_acts;
    Attention m_attention;
};

} // namespace wyvra::llm
