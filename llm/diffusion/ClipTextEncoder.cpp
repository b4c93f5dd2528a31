/*
 * Turns token ids into one state vector per position, using weights found in a model folder.
 * Loading reads config.json first, because its sizes fix the shape each tensor must have, and then
 * fills the blocks in the order they run. Encoding keeps a running tokens × width array, to which
 * each block adds an attention result and then a feed-forward result. The scratch buffers are
 * shared by all blocks, so the order of steps inside a block matters. The matrices are views into
 * the tensor set the encoder owns, and the thread pool is held by reference, so it must outlive
 * the encoder.
 */
#include "llm/diffusion/ClipTextEncoder.h"

#include "llm/diffusion/ModelFolder.h"
#include "llm/model/ModelFileError.h"
#include "llm/runtime/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace wyvra::llm::diffusion {

ClipTextConfig ClipTextConfig::fromFolder(const std::string& folder)
{
    const std::string path = folder + "/config.json";
    const nlohmann::json root = readJsonFile(path);
    ClipTextConfig c;
    c.vocabulary = requiredInt(root, "vocab_size", 1, 1 << 20, path);
    c.width = requiredInt(root, "hidden_size", 1, 8192, path);
    c.intermediate = requiredInt(root, "intermediate_size", 1, 65536, path);
    c.heads = requiredInt(root, "num_attention_heads", 1, 256, path);
    c.layers = requiredInt(root, "num_hidden_layers", 1, 256, path);
    c.positions = requiredInt(root, "max_position_embeddings", 2, 4096, path);
    // Each head works on width / heads neighbouring columns, for example 768 / 12 = 64. With a
    // remainder, the last columns would belong to no head.
    if (c.width % c.heads != 0)
        throw ModelFileError(path + ": the width is not a whole number of heads");
    // The key is optional: without it the default in the struct stays.
    if (auto eps = root.find("layer_norm_eps"); eps != root.end()) {
        if (!eps->is_number() || !(eps->get<double>() > 0 && eps->get<double>() < 1))
            throw ModelFileError(path + "'s \"layer_norm_eps\" is not a small positive number");
        c.normEpsilon = eps->get<float>();
    }
    const std::string activation = root.value("hidden_act", std::string("quick_gelu"));
    if (activation != "quick_gelu" && activation != "gelu")
        throw ModelFileError(path + ": the activation \"" + activation + "\" is not one this runtime runs");
    c.quickGelu = activation == "quick_gelu";
    return c;
}

ClipTextEncoder::~ClipTextEncoder() = default;

std::unique_ptr<ClipTextEncoder> ClipTextEncoder::load(const std::string& folder, ThreadPool& pool)
{
    std::unique_ptr<ClipTextEncoder> e(new ClipTextEncoder(pool));
    e->m_config = ClipTextConfig::fromFolder(folder);
    const ClipTextConfig& c = e->m_config;
    auto set = std::make_unique<TensorSet>(folder);
    const int64_t D = c.width, F = c.intermediate;
    const std::string base = "text_model.";
    e->m_tokenEmbedding = set->matrix(base + "embeddings.token_embedding.weight", c.vocabulary, D);
    e->m_positionEmbedding = set->matrix(base + "embeddings.position_embedding.weight", c.positions, D);
    auto norm = [&](const std::string& prefix) {
        return Norm{set->floats(prefix + ".weight", {D}), set->floats(prefix + ".bias", {D})};
    };
    // Rows are outputs and columns are inputs, so there is one bias per row. That is why fc1 is F
    // × D and fc2 is D × F.
    auto linear = [&](const std::string& prefix, int64_t rows, int64_t cols) {
        return Linear{set->matrix(prefix + ".weight", rows, cols), set->floats(prefix + ".bias", {rows})};
    };
    for (int i = 0; i < c.layers; ++i) {
        const std::string p = base + "encoder.layers." + std::to_string(i) + ".";
        Block b;
        b.norm1 = norm(p + "layer_norm1");
        b.norm2 = norm(p + "layer_norm2");
        b.query = linear(p + "self_attn.q_proj", D, D);
        b.key = linear(p + "self_attn.k_proj", D, D);
        b.value = linear(p + "self_attn.v_proj", D, D);
        b.out = linear(p + "self_attn.out_proj", D, D);
        b.fc1 = linear(p + "mlp.fc1", F, D);
        b.fc2 = linear(p + "mlp.fc2", D, F);
        e->m_blocks.push_back(std::move(b));
    }
    e->m_finalNorm = norm(base + "final_layer_norm");
    // Must be read before the set is moved below, which leaves `set` null.
    e->m_weightBytes = set->bytes();
    // The set keeps the mappings the matrices point into.
    e->m_sets.push_back(std::move(set));
    return e;
}

// Applies one linear layer to all tokens at once. The work is split by output rows of the weight,
// not by tokens, so each task has its own range of output columns and none waits for another.
void ClipTextEncoder::project(const Linear& l, int tokens, const float* in, float* out)
{
    constexpr int64_t kRows = 24;
    // Rounded up so that a partial block still gets a task: 768 rows make 32 blocks, and 100 rows
    // make 5, the last one clipped below to rows 96 to 99.
    const int64_t blocks = (l.weight.rows + kRows - 1) / kRows;
    m_pool.parallelFor(blocks, 1, [&](int64_t begin, int64_t end) {
        halfMatmul(l.weight, in, l.weight.cols, tokens, l.bias.data(), out, l.weight.rows, int(begin * kRows),
                   int(std::min<int64_t>(end * kRows, l.weight.rows)));
    });
}

// Normalises each token over its own width, so tokens do not affect each other. The variance is
// divided by D, not D - 1. With D = 2, a row of 1 and 3 has mean 2 and variance 1 and becomes
// about -1 and 1 before the learned weight and bias.
void ClipTextEncoder::layerNorm(const Norm& norm, int tokens, const float* in, float* out) const
{
    const int D = m_config.width;
    for (int t = 0; t < tokens; ++t) {
        const float* x = in + int64_t(t) * D;
        float* y = out + int64_t(t) * D;
        double mean = 0, variance = 0;
        for (int i = 0; i < D; ++i)
            mean += x[i];
        mean /= D;
        for (int i = 0; i < D; ++i)
            variance += (x[i] - mean) * (x[i] - mean);
        variance /= D;
        // The epsilon keeps a row of equal values from dividing by zero; such a row comes out as
        // the bias alone.
        const float scale = float(1.0 / std::sqrt(variance + m_config.normEpsilon));
        for (int i = 0; i < D; ++i)
            y[i] = float(x[i] - mean) * scale * norm.weight[i] + norm.bias[i];
    }
}

std::vector<float> ClipTextEncoder::encode(std::span<const int> ids)
{
    const ClipTextConfig& c = m_config;
    const int T = int(ids.size()), D = c.width, F = c.intermediate, H = c.heads, d = D / H;
    // The position table has one row per allowed position, so a longer input would read past its
    // end.
    if (T < 1 || T > c.positions)
        throw std::out_of_range("the text encoder takes from 1 to " + std::to_string(c.positions) + " tokens");
    // Allocated once and overwritten by every block.
    std::vector<float> x(size_t(T) * D), h(x.size()), q(x.size()), k(x.size()), v(x.size()), attn(x.size());
    std::vector<float> ff(size_t(T) * F);
    for (int t = 0; t < T; ++t) {
        // Checked before the id is used as a row of the embedding table.
        if (ids[t] < 0 || ids[t] >= c.vocabulary)
            throw std::out_of_range("the token " + std::to_string(ids[t]) + " is past the text encoder's vocabulary");
        for (int i = 0; i < D; ++i)
            x[size_t(t) * D + i] = m_tokenEmbedding.at(ids[t], i) + m_positionEmbedding.at(t, i);
    }
    // Keeps the dot products from growing with the head's width: 64 columns give a factor of
    // 0.125. It is handed to the softmax, not applied to the scores here.
    const float scale = 1.f / std::sqrt(float(d));
    for (const Block& b : m_blocks) {
        layerNorm(b.norm1, T, x.data(), h.data());
        project(b.query, T, h.data(), q.data());
        project(b.key, T, h.data(), k.data());
        project(b.value, T, h.data(), v.data());
        // Causal attention, one head per task: a position sees itself and those before it.
        m_pool.parallelFor(H, 1, [&](int64_t begin, int64_t end) {
            // One buffer per task, so threads never share scores.
            std::vector<float> scores(static_cast<size_t>(T));
            for (int64_t head = begin; head < end; ++head) {
                // The head's first column. With 64 columns a head, head 2 uses columns 128 to 191
                // of q, k, v and attn, so heads running at once write to separate places.
                const int64_t o = head * d;
                for (int i = 0; i < T; ++i) {
                    for (int j = 0; j <= i; ++j) {
                        float s = 0.f;
                        for (int e = 0; e < d; ++e)
                            s += q[size_t(i) * D + o + e] * k[size_t(j) * D + o + e];
                        scores[j] = s;
                    }
                    // Only the first i + 1 scores belong to this position; later entries may be
                    // left over from an earlier head.
                    softmaxRow(scores.data(), i + 1, scale);
                    float* out = &attn[size_t(i) * D + o];
                    // The sum below accumulates, and attn still holds the previous block's values.
                    std::fill(out, out + d, 0.f);
                    for (int j = 0; j <= i; ++j)
                        for (int e = 0; e < d; ++e)
                            out[e] += scores[j] * v[size_t(j) * D + o + e];
                }
            }
        });
        // Mixes the heads' columns together. Overwriting h is fine here because q, k and v have
        // already been computed from it.
        project(b.out, T, attn.data(), h.data());
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += h[i];
        // Reads x after the attention result was added, so the feed-forward half sees it.
        layerNorm(b.norm2, T, x.data(), h.data());
        project(b.fc1, T, h.data(), ff.data());
        // The long constant is 1/√2. The two forms are close but not equal: an input of 1 gives
        // about 0.846 with the quick form and 0.841 with the exact one, so the choice has to
        // follow the config.
        for (float& value : ff)
            value = c.quickGelu ? value / (1.f + std::exp(-1.702f * value))
                                : 0.5f * value * (1.f + std::erf(value * 0.70710678118654752f));
        project(b.fc2, T, ff.data(), h.data());
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += h[i];
    }
    // The blocks leave x unnormalised, so the last norm is applied once after all of them.
    layerNorm(m_finalNorm, T, x.data(), h.data());
    return h;
}

} // namespace wyvra::llm::diffusion
