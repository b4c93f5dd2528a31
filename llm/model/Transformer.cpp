/*
 * Runs decoder-only language models with 4-bit weights on CPU threads. Loading maps the weight
 * files, checks each tensor against the config and gathers matrices that point into the mappings,
 * which the model keeps open. A forward call cuts its tokens into chunks, and each chunk passes
 * through all layers: project to queries, keys and values, rotate, cache, attend, then the gated
 * feed-forward, with both results added to a running residual. The working buffers and rotation
 * tables are members reused by each chunk, so two forward calls on one model must not overlap,
 * even with separate caches.
 */
#include "llm/model/Transformer.h"

#include "llm/kernels/AttentionKernels.h"
#include "llm/kernels/GatedActivation.h"
#include "llm/model/ModelFileError.h"
#include "llm/runtime/KVCache.h"
#include "llm/runtime/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace wyvra::llm {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Looks tensors up by name across all files of the model and checks type and shape on the way out.
// It copies the views, not the bytes, so the files must outlive what is built from it.
class TensorIndex {
public:
    void add(const SafeTensorsFile& file)
    {
        for (const auto& [name, view] : file.tensors()) {
            // Checkpoints cut from a multimodal model keep the text model under this prefix.
            const std::string key = name.rfind("language_model.", 0) == 0 ? name.substr(15) : name;
            // A name found again replaces the earlier view, so the order in which files are added
            // decides which one counts.
            m_tensors[key] = view;
        }
    }
    bool has(const std::string& name) const { return m_tensors.count(name) != 0; }

    const TensorView& get(const std::string& name) const
    {
        auto it = m_tensors.find(name);
        if (it == m_tensors.end())
            throw std::runtime_error("the model files lack the tensor " + name);
        return it->second;
    }

    // Returns a float copy, used for the small tensors such as norms and biases. The element count
    // must match exactly, since later loops index the result without bounds checks.
    std::vector<float> vector(const std::string& name, int64_t size) const
    {
        const TensorView& view = get(name);
        if (view.elements() != size)
            throw std::runtime_error("tensor " + name + " has " + std::to_string(view.elements()) + " values, expected "
                                     + std::to_string(size));
        std::vector<float> values = toFloats(view);
        if (!std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); }))
            throw notFinite(name);
        return values;
    }

    // One quantised matrix is three tensors: the packed codes, and a scale and a bias per group of
    // columns. A 32-bit word holds eight 4-bit codes, so with 2048 columns in groups of 64 each
    // row has 256 words, 32 scales and 32 biases. All shapes and types are checked before the raw
    // pointers are taken, because the result carries no lengths of its own tensors.
    QuantizedMatrix quantized(const std::string& prefix, int rows, int cols) const
    {
        const TensorView& weight = get(prefix + ".weight");
        if (weight.dtype != DType::U32 || !has(prefix + ".scales"))
            throw std::runtime_error("the weight " + prefix + " is not quantised to 4 bits");
        const TensorView& scales = get(prefix + ".scales");
        const TensorView& biases = get(prefix + ".biases");
        const int groups = cols / kGroupSize;
        auto shapeIs = [](const TensorView& t, int64_t a, int64_t b) {
            return t.shape.size() == 2 && t.shape[0] == a && t.shape[1] == b;
        };
        if (!shapeIs(weight, rows, cols / 8) || !shapeIs(scales, rows, groups) || !shapeIs(biases, rows, groups))
            throw std::runtime_error("the weight " + prefix + " does not have the shape " + std::to_string(rows) + "×"
                                     + std::to_string(cols) + " in 4-bit groups of 64");
        if (scales.dtype != biases.dtype || (scales.dtype != DType::BF16 && scales.dtype != DType::F16))
            throw std::runtime_error("the scales of " + prefix + " are neither bf16 nor f16");
        // A NaN or an infinity in one scale or bias spreads to every logit: such files are refused
        // here, once, rather than answering garbage.
        const int64_t count = int64_t(rows) * groups;
        if (!allFinite(static_cast<const uint16_t*>(scales.data), count, scales.dtype == DType::BF16))
            throw notFinite(prefix + ".scales");
        if (!allFinite(static_cast<const uint16_t*>(biases.data), count, biases.dtype == DType::BF16))
            throw notFinite(prefix + ".biases");
        if (!quantizedGroupsInHalfRange(scales, biases))
            throw ModelFileError("the model's weights are damaged: " + prefix
                                 + " holds weights beyond the range of 16-bit floats");
        // The pointers lead into the file mapping; nothing is copied or owned here.
        QuantizedMatrix m;
        m.packed = static_cast<const uint32_t*>(weight.data);
        m.scales = static_cast<const uint16_t*>(scales.data);
        m.biases = static_cast<const uint16_t*>(biases.data);
        m.format = scales.dtype == DType::BF16 ? HalfFormat::BF16 : HalfFormat::F16;
        m.rows = rows;
        m.cols = cols;
        return m;
    }

private:
    static ModelFileError notFinite(const std::string& name)
    {
        return ModelFileError("the model's weights are damaged: " + name + " holds a value that is not a finite number");
    }
    // No half (bf16 or f16) of the list has its exponent bits all set (an infinity or a NaN).
    static bool allFinite(const uint16_t* halves, int64_t count, bool bf16)
    {
        // The masks cover the eight exponent bits of bf16 or the five of f16. In this class the
        // name hides the namespace's allFinite(), so the calls in quantized() come here.
        const uint16_t exponent = bf16 ? 0x7f80 : 0x7c00;
        uint16_t seen = 0;
        for (int64_t i = 0; i < count; ++i)
            seen |= uint16_t(((halves[i] & exponent) == exponent) ? 1 : 0);
        return seen == 0;
    }

    std::map<std::string, TensorView> m_tensors;
};

// Rounds to the nearest value with an empty lower half, ties going to the even neighbour. Adding
// 0x7fff carries into the upper half when the lower half is above 0x8000; at exactly 0x8000 it
// carries only if the extra 1 for an odd upper half is added. For a hidden size of 2560 the root
// 50.596 becomes 50.5, since bf16 steps by 0.25 there.
float roundToBf16(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    bits += 0x7fff + ((bits >> 16) & 1);
    bits &= 0xffff0000u;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Entry i is theta^(-2i/rotaryDim), the angle in radians a pair turns per position. With theta
// 10000 and rotaryDim 4 the entries are 1 and 0.01.
std::vector<float> inverseFrequencies(float theta, int rotaryDim)
{
    std::vector<float> inv(rotaryDim / 2);
    for (int i = 0; i < rotaryDim / 2; ++i)
        inv[i] = float(1.0 / std::pow(double(theta), 2.0 * i / rotaryDim));
    return inv;
}

} // namespace

Transformer::~Transformer() = default;

int Transformer::threadCount() const
{
    return m_pool->size();
}

// Builds the model in dependency order: config, files, matrices, rotary tables, thread pool. A
// failure throws and releases what was built so far. Progress runs to 0.5 over the files and from
// there to 1 over the layers; two files report 0.25 and 0.5.
std::unique_ptr<Transformer> Transformer::load(const std::string& folder, const Options& options,
                                               const Progress& progress)
{
    std::unique_ptr<Transformer> model(new Transformer);
    model->m_config = ModelConfig::fromFolder(folder);
    const ModelConfig& c = model->m_config;

    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".safetensors")
            paths.push_back(entry.path().string());
    if (error || paths.empty())
        throw std::runtime_error("no .safetensors files in " + folder);
    // Directory order is unspecified; sorting fixes which file wins for a repeated name and the
    // order of progress.
    std::sort(paths.begin(), paths.end());

    TensorIndex index;
    for (size_t i = 0; i < paths.size(); ++i) {
        auto file = std::make_unique<SafeTensorsFile>(paths[i]);
        // Every weight once: a NaN or an infinity anywhere would spread to every logit.
        if (const auto damaged = file->firstNonFinite())
            throw ModelFileError("the model's weights are damaged: " + *damaged + " holds a value that is not a finite number");
        index.add(*file);
        model->m_fileBytes += int64_t(file->mappedBytes());
        // The model keeps each file because its matrices point into the mapping. Moving the
        // pointer leaves the mapping and the indexed views where they are.
        model->m_files.push_back(std::move(file));
        if (progress)
            progress(0.5 * double(i + 1) / double(paths.size()));
    }

    const int H = c.hiddenSize, I = c.intermediateSize;
    const int qDim = c.heads * c.headDim, kvDim = c.kvHeads * c.headDim;
    const bool gemma = c.architecture == Architecture::Gemma3;
    // Gemma's norm weights are stored as a difference from 1, so a stored 0 means a factor of 1;
    // the other families store the factor itself.
    model->m_normOffset = gemma ? 1.f : 0.f;
    model->m_embedScale = gemma ? roundToBf16(std::sqrt(float(H))) : 1.f;

    const TensorView& embed = index.get("model.embed_tokens.weight");
    // The table may have more rows than the vocabulary but not fewer, because forward() accepts
    // each id below vocabSize and step() uses it as a row number.
    if (embed.shape.size() != 2 || embed.shape[0] < c.vocabSize)
        throw std::runtime_error("the embedding table is smaller than the vocabulary");
    model->m_embedding = index.quantized("model.embed_tokens", int(embed.shape[0]), H);
    // Without an output matrix of its own the model reuses the embedding. The rows are then cut to
    // the vocabulary: a table of 1000 rows with a vocabulary of 990 yields 990 logits.
    model->m_lmHead.parts = {index.has("lm_head.weight") ? index.quantized("lm_head", c.vocabSize, H)
                                                         : model->m_embedding};
    model->m_lmHead.parts[0].rows = c.vocabSize;
    model->m_lmHead.rows = c.vocabSize;
    model->m_lmHead.cols = H;
    model->m_finalNorm = index.vector("model.norm.weight", H);

    // Stacks matrices with the same column count so that they can be multiplied as one; the row
    // total becomes the length of a token's output.
    auto projection = [](std::vector<QuantizedMatrix> parts) {
        Projection p;
        p.cols = parts.front().cols;
        for (const auto& part : parts)
            p.rows += part.rows;
        p.parts = std::move(parts);
        return p;
    };

    for (int l = 0; l < c.layers; ++l) {
        const std::string prefix = "model.layers." + std::to_string(l) + ".";
        Layer layer;
        // Phi3 stores queries, keys and values in one matrix, and the gate and up halves in
        // another. The other families' separate matrices are stacked in the same order, so step()
        // sees a single layout. That order must not change: step() finds the keys at qDim and the
        // values at qDim + kvDim.
        if (c.architecture == Architecture::Phi3) {
            layer.qkv = projection({index.quantized(prefix + "self_attn.qkv_proj", qDim + 2 * kvDim, H)});
            layer.gateUp = projection({index.quantized(prefix + "mlp.gate_up_proj", 2 * I, H)});
        } else {
            layer.qkv = projection({index.quantized(prefix + "self_attn.q_proj", qDim, H),
                                    index.quantized(prefix + "self_attn.k_proj", kvDim, H),
                                    index.quantized(prefix + "self_attn.v_proj", kvDim, H)});
            layer.gateUp = projection({index.quantized(prefix + "mlp.gate_proj", I, H),
                                       index.quantized(prefix + "mlp.up_proj", I, H)});
        }
        layer.out = projection({index.quantized(prefix + "self_attn.o_proj", H, qDim)});
        layer.down = projection({index.quantized(prefix + "mlp.down_proj", H, I)});
        // The query bias decides for all three: once it is present, a missing key or value bias
        // throws.
        if (index.has(prefix + "self_attn.q_proj.bias")) {
            layer.qBias = index.vector(prefix + "self_attn.q_proj.bias", qDim);
            layer.kBias = index.vector(prefix + "self_attn.k_proj.bias", kvDim);
            layer.vBias = index.vector(prefix + "self_attn.v_proj.bias", kvDim);
        } else if (c.architecture == Architecture::Qwen2) {
            throw std::runtime_error("the qwen2 model lacks its attention biases");
        }
        layer.inputNorm = index.vector(prefix + "input_layernorm.weight", H);
        layer.postAttentionNorm = index.vector(prefix + "post_attention_layernorm.weight", H);
        if (gemma) {
            layer.preFeedForwardNorm = index.vector(prefix + "pre_feedforward_layernorm.weight", H);
            layer.postFeedForwardNorm = index.vector(prefix + "post_feedforward_layernorm.weight", H);
            layer.qNorm = index.vector(prefix + "self_attn.q_norm.weight", c.headDim);
            layer.kNorm = index.vector(prefix + "self_attn.k_norm.weight", c.headDim);
        }
        for (const Projection* p : {&layer.qkv, &layer.out, &layer.gateUp, &layer.down})
            for (const auto& part : p->parts)
                model->m_weightBytes += part.weightBytes();
        model->m_layers.push_back(std::move(layer));
        if (progress)
            progress(0.5 + 0.5 * double(l + 1) / double(c.layers));
    }
    model->m_weightBytes += model->m_lmHead.parts[0].weightBytes();

    // Rotary frequencies: the global ones carry the family's scaling, gemma's local layers do not.
    Rope& global = model->m_globalRope;
    global.invFreq = inverseFrequencies(c.ropeTheta, c.rotaryDim);
    switch (c.ropeScaling) {
    case RopeScaling::None: break;
    case RopeScaling::Linear:
        for (float& f : global.invFreq)
            f /= c.ropeFactor;
        break;
    case RopeScaling::Llama3: {
        // Slow pairs are divided by the factor, fast ones stay, and those between are blended.
        // With 8192 original positions and factors 1 and 4 the bounds are wavelengths 8192 and
        // 2048. At 4096, smooth is (2 - 1) / 3, so with a ropeFactor of 8 the frequency becomes
        // 2/3 × 1/8 + 1/3 = 5/12 of itself. The blend meets both neighbours at the bounds.
        const double lowWavelen = c.originalMaxPositions / c.lowFreqFactor;
        const double highWavelen = c.originalMaxPositions / c.highFreqFactor;
        for (float& f : global.invFreq) {
            const double wavelen = 2 * kPi / f;
            if (wavelen > lowWavelen) {
                f = float(f / c.ropeFactor);
            } else if (wavelen >= highWavelen) {
                const double smooth = (c.originalMaxPositions / wavelen - c.lowFreqFactor)
                                      / (c.highFreqFactor - c.lowFreqFactor);
                f = float((1 - smooth) * f / c.ropeFactor + smooth * f);
            }
        }
        break;
    }
    case RopeScaling::LongRope: {
        // Copied before the loop divides the short table, so that both tables start from the
        // unscaled frequencies.
        global.invFreqLong = global.invFreq;
        for (int i = 0; i < c.rotaryDim / 2; ++i) {
            global.invFreq[i] = float(global.invFreq[i] / c.shortFactor[i]);
            global.invFreqLong[i] = float(global.invFreqLong[i] / c.longFactor[i]);
        }
        global.longPast = c.originalMaxPositions;
        // Extending 4096 positions to 131072 gives a factor of 32 and a magnitude of sqrt(1 + ln
        // 32 / ln 4096), about 1.19. prepareRope() multiplies it into each sine and cosine.
        const double factor = double(c.maxPositions) / c.originalMaxPositions;
        if (factor > 1)
            global.mscale = float(std::sqrt(1 + std::log(factor) / std::log(double(c.originalMaxPositions))));
        break;
    }
    }
    model->m_localRope.invFreq = inverseFrequencies(c.localRopeTheta, c.rotaryDim);

    model->m_pool = std::make_unique<ThreadPool>(options.threads);
    return model;
}

// kPrefillStep is also the largest number of tokens one step() writes, so the cache and forward()
// must use the same value.
std::unique_ptr<KVCache> Transformer::newCache(int limit) const
{
    return std::make_unique<KVCache>(m_config.layers, m_config.kvHeads, m_config.headDim, limit, kPrefillStep);
}

// All ids are checked before any work, so a bad one leaves the cache as it was. If kPrefillStep
// were 512, 1200 tokens would run as 512, 512 and 176. Only the last chunk gets the logits
// pointer, and the result is for the last token alone.
void Transformer::forward(KVCache& cache, std::span<const int> tokens, float* logits, int sequenceEnd)
{
    if (tokens.empty())
        throw std::invalid_argument("no tokens to run");
    for (int token : tokens)
        if (token < 0 || token >= m_config.vocabSize)
            throw std::invalid_argument("token id " + std::to_string(token) + " is outside the vocabulary");
    // Fixed once for all chunks, because it selects the short or long rotary table. With a limit
    // of 4096 and an end of 5000 even the first chunk uses the long one, so the keys cached by
    // this call agree.
    sequenceEnd = std::max(sequenceEnd, cache.position() + int(tokens.size()));
    for (size_t begin = 0; begin < tokens.size(); begin += kPrefillStep) {
        const int count = int(std::min<size_t>(kPrefillStep, tokens.size() - begin));
        step(cache, tokens.data() + begin, count, sequenceEnd, begin + count == tokens.size() ? logits : nullptr);
    }
}

namespace {

// Divides the row by its root mean square and multiplies by offset plus weight. For 3 and 4 the
// mean square is 12.5, so both are scaled by about 0.283 first. The sum is complete before the
// first write, so x and y may be the same row.
void normalizeRow(const float* x, float* y, const std::vector<float>& weight, int size, float eps, float offset)
{
    // Sixteen partial sums: one running sum would make each addition wait for the last.
    float partial[16] = {};
    int i = 0;
    for (; i + 16 <= size; i += 16)
        for (int j = 0; j < 16; ++j)
            partial[j] += x[i + j] * x[i + j];
    for (; i < size; ++i)
        partial[0] += x[i] * x[i];
    float sum = 0.f;
    for (float p : partial)
        sum += p;
    const float inverse = 1.f / std::sqrt(sum / size + eps);
    for (i = 0; i < size; ++i)
        y[i] = x[i] * inverse * (offset + weight[i]);
}

} // namespace

void Transformer::rmsNorm(const float* in, float* out, const std::vector<float>& weight, int tokens, int size)
{
    const float eps = m_config.normEps, offset = m_normOffset;
    m_pool->parallelFor(tokens, 8, [&](int64_t begin, int64_t end) {
        for (int64_t t = begin; t < end; ++t)
            normalizeRow(in + t * size, out + t * size, weight, size, eps, offset);
    });
}

// Expects the block's output in m_tmp and adds it to m_x; the next block's input lands in m_h.
// That overwrites the input of the block just finished, so it must run after the block's last read
// of m_h. With no next norm, m_h is left alone.
void Transformer::addToResidual(int tokens, const std::vector<float>* outputNorm, const std::vector<float>* nextNorm)
{
    // One pass per token, on all threads: the block's output (normalised first where the family
    // does), the residual sum, and the next block's normalised input.
    const int H = m_config.hiddenSize;
    const float eps = m_config.normEps, offset = m_normOffset;
    m_pool->parallelFor(tokens, 8, [&](int64_t begin, int64_t end) {
        for (int64_t t = begin; t < end; ++t) {
            float* out = m_tmp.data() + t * H;
            float* x = m_x.data() + t * H;
            if (outputNorm)
                normalizeRow(out, out, *outputNorm, H, eps, offset);
            for (int i = 0; i < H; ++i)
                x[i] += out[i];
            if (nextNorm)
                normalizeRow(x, m_h.data() + t * H, *nextNorm, H, eps, offset);
        }
    });
}

// Fills m_acts, the one quantised input that multiplyRows() reads. Each projection replaces it, so
// projections must run one after another.
void Transformer::quantizeInput(int tokens, int cols, const float* input)
{
    m_acts.resize(tokens, cols);
    m_pool->parallelFor(tokens, 16, [&](int64_t begin, int64_t end) {
        for (int64_t t = begin; t < end; ++t)
            m_acts.quantizeToken(int(t), input + t * cols);
    });
}

namespace {

// How many units of `rows` rows a thread's chunk needs so that it holds at least `products`
// weight-input products.
int64_t blocksPerChunk(int64_t products, int cols, int tokens, int rows)
{
    // With 2048 columns, one token and units of 8 rows, 2^18 products make 16 units. Larger inputs
    // round down to 0, which the maximum lifts to 1.
    return std::max<int64_t>(1, products / (int64_t(cols) * tokens * rows));
}

} // namespace

int64_t projectionGrain(int64_t blocks, int cols, int tokens, int rowBlock, int threads)
{
    // Chunks of at least 2^18 weight-input products: the small matrices' loops of a decoding step
    // then take a few larger chunks, and fewer claims on the pool's shared word. Chunks of 2^20 when
    // decoding were tried: on a quiet machine they left gemma's smaller matrices to one thread and
    // decoded 15-20 % slower at 4 threads.
    const int64_t grain = blocksPerChunk(int64_t(1) << 18, cols, tokens, rowBlock);
    // A loop with fewer than two such chunks per thread goes in one even share per thread (as many
    // as the grain allows): shrinking chunks left the last thread of gemma's small matrices a share
    // half as large again as the others'.
    // Larger loops go in chunks of about the grain, as many as a multiple of the threads: seven
    // chunks over two threads left one of them four while the other waited after three.
    if (blocks >= 2 * threads * grain) {
        // With 70 blocks, a grain of 10 and 2 threads, 7 chunks round up to 8 of at most 9 blocks.
        const int64_t chunks = (blocks + grain - 1) / grain, even = (chunks + threads - 1) / threads * threads;
        return (blocks + even - 1) / even;
    }
    // With 50 blocks, a grain of 10 and 4 threads, there are 4 shares of at most 13 blocks.
    const int64_t shares = std::clamp<int64_t>(blocks / grain, 1, threads);
    return (blocks + shares - 1) / shares;
}

// Rows are numbered across the stacked parts, and each part does its overlap with the range. For
// parts of 8, 2 and 2 rows, the range 6 to 11 takes rows 6 and 7 of the first, both of the second
// and one of the third. Output keeps the stacked layout, projection.rows values per token.
void Transformer::multiplyRows(const Projection& projection, int64_t begin, int64_t end, float* output)
{
    int offset = 0;
    for (const auto& part : projection.parts) {
        const int64_t from = std::max<int64_t>(begin, offset), to = std::min<int64_t>(end, offset + part.rows);
        if (from < to)
            quantizedMatmul(part, m_acts, output + offset, projection.rows, int(from - offset), int(to - offset));
        offset += part.rows;
    }
}

// Threads split the rows, not the tokens, in units of the kernel's row block. The last block may
// be short, hence the limit at projection.rows.
void Transformer::project(const Projection& projection, int tokens, const float* input, float* output)
{
    quantizeInput(tokens, projection.cols, input);
    const int block = matmulRowBlock(tokens);
    const int64_t blocks = (projection.rows + block - 1) / block;
    const int64_t grain = projectionGrain(blocks, projection.cols, tokens, block, m_pool->size());
    m_pool->parallelFor(blocks, grain, [&](int64_t firstBlock, int64_t endBlock) {
        multiplyRows(projection, firstBlock * block, std::min<int64_t>(endBlock * block, projection.rows), output);
    });
}

void Transformer::projectGated(const Projection& gateUp, int tokens, const float* input, float* gateUpOutput,
                               float* output)
{
    // Each thread takes matching rows of the gate and the up halves and applies the activation to
    // them at once: one pass over the threads instead of two.
    quantizeInput(tokens, gateUp.cols, input);
    const int64_t features = gateUp.rows / 2;
    const int block = matmulRowBlock(tokens);
    // A unit is a block of gate rows and the matching block of up rows. Chunks as large as the other
    // matrices' (2^18 products, not 2^16): each chunk starts two streams of rows that the kernel's
    // prefetching has not reached, and a decoding step's gate-up loops took 4-5 % less time beside
    // its down loops at 2 and 4 threads.
    const int64_t units = (features + block - 1) / block;
    const int64_t grain = projectionGrain(units, gateUp.cols, tokens, 2 * block, m_pool->size());
    const GateFunction function = m_config.geluTanh ? GateFunction::GeluTanh : GateFunction::Silu;
    m_pool->parallelFor(units, grain, [&](int64_t firstBlock, int64_t endBlock) {
        // With 12 features and blocks of 8, the second unit covers gate rows 8 to 11 and up rows
        // 20 to 23.
        const int64_t begin = firstBlock * block, end = std::min<int64_t>(endBlock * block, features);
        multiplyRows(gateUp, begin, end, gateUpOutput);
        multiplyRows(gateUp, features + begin, features + end, gateUpOutput);
        for (int t = 0; t < tokens; ++t) {
            const float* gate = gateUpOutput + t * gateUp.rows;
            gatedActivation(gate + begin, gate + features + begin, output + t * features + begin, int(end - begin), function);
        }
    });
}

// Fills one row of cosines and sines per token of the chunk, indexed from 0 and not by absolute
// position. The angle is computed in double, because a float loses precision as positions grow.
void Transformer::prepareRope(Rope& rope, int start, int tokens, int sequenceEnd)
{
    const int half = m_config.rotaryDim / 2;
    const std::vector<float>& inv = !rope.invFreqLong.empty() && sequenceEnd > rope.longPast ? rope.invFreqLong : rope.invFreq;
    rope.cos.resize(size_t(tokens) * half);
    rope.sin.resize(size_t(tokens) * half);
    m_pool->parallelFor(tokens, 16, [&](int64_t begin, int64_t end) {
        for (int64_t t = begin; t < end; ++t) {
            const int position = start + int(t);
            for (int i = 0; i < half; ++i) {
                const double angle = double(position) * inv[i];
                rope.cos[t * half + i] = float(std::cos(angle)) * rope.mscale;
                rope.sin[t * half + i] = float(std::sin(angle)) * rope.mscale;
            }
        }
    });
}

// Rotates element i together with element i + half, not with its neighbour. At a quarter turn the
// pair (1, 0) becomes (0, 1). Elements from rotaryDim on are left as they are.
void Transformer::applyRope(const Rope& rope, float* v, int token) const
{
    const int half = m_config.rotaryDim / 2;
    const float* cos = rope.cos.data() + int64_t(token) * half;
    const float* sin = rope.sin.data() + int64_t(token) * half;
    for (int i = 0; i < half; ++i) {
        const float x0 = v[i], x1 = v[i + half];
        v[i] = x0 * cos[i] - x1 * sin[i];
        v[i + half] = x1 * cos[i] + x0 * sin[i];
    }
}

// Reads the queries at the start of each token's row in m_qkv and writes qDim values per token to
// m_attn. The chunk's keys and values must already be in the cache.
void Transformer::attention(KVCache& cache, int layer, int tokens, int start)
{
    const ModelConfig& c = m_config;
    const int qDim = c.heads * c.headDim, stride = qDim + 2 * c.kvHeads * c.headDim;
    AttentionShape shape;
    shape.heads = c.heads;
    shape.kvHeads = c.kvHeads;
    shape.headDim = c.headDim;
    shape.scale = c.attentionScale;
    shape.softcap = c.attentionSoftcap;
    // Every token sees at least itself, even under a degenerate window.
    shape.window = c.isSliding(layer) ? std::max(1, c.slidingWindow) : 0;
    m_attention.run(*m_pool, cache, layer, shape, m_qkv.data(), stride, tokens, start, m_attn.data(), qDim);
}

// Takes at most kPrefillStep tokens through all layers, starting at the cache's position. m_x
// carries the residual, m_h the normalised input of the coming block and m_tmp a block's output.
// The buffers are sized for this chunk first, since the parallel loops write through raw pointers.
void Transformer::step(KVCache& cache, const int* tokens, int count, int sequenceEnd, float* logits)
{
    const ModelConfig& c = m_config;
    const int H = c.hiddenSize, I = c.intermediateSize, hd = c.headDim;
    const int qDim = c.heads * hd, kvDim = c.kvHeads * hd, stride = qDim + 2 * kvDim;
    const bool gemma = c.architecture == Architecture::Gemma3;
    const int start = cache.position();

    m_x.resize(size_t(count) * H);
    m_h.resize(size_t(count) * H);
    m_tmp.resize(size_t(count) * H);
    m_qkv.resize(size_t(count) * stride);
    m_attn.resize(size_t(count) * qDim);
    m_ff.resize(size_t(count) * 2 * I);
    m_act.resize(size_t(count) * I);

    prepareRope(m_globalRope, start, count, sequenceEnd);
    // The local table is needed only if some layer slides; otherwise no layer selects it.
    if (std::find(c.slidingLayers.begin(), c.slidingLayers.end(), true) != c.slidingLayers.end())
        prepareRope(m_localRope, start, count, sequenceEnd);

    m_pool->parallelFor(count, 4, [&](int64_t begin, int64_t end) {
        for (int64_t t = begin; t < end; ++t) {
            float* x = m_x.data() + t * H;
            m_embedding.dequantizeRow(tokens[t], x);
            if (m_embedScale != 1.f)
                for (int i = 0; i < H; ++i)
                    x[i] *= m_embedScale;
        }
    });

    for (int l = 0; l < c.layers; ++l) {
        Layer& layer = m_layers[l];
        // The first layer has no earlier block to prepare its input.
        if (l == 0)
            rmsNorm(m_x.data(), m_h.data(), layer.inputNorm, count, H); // later layers get it from addToResidual
        project(layer.qkv, count, m_h.data(), m_qkv.data());
        const Rope& rope = c.isSliding(l) ? m_localRope : m_globalRope;
        m_pool->parallelFor(count, 1, [&](int64_t begin, int64_t end) {
            for (int64_t t = begin; t < end; ++t) {
                float* q = m_qkv.data() + t * stride;
                float* k = q + qDim;
                float* v = k + kvDim;
                if (!layer.qBias.empty()) {
                    for (int i = 0; i < qDim; ++i)
                        q[i] += layer.qBias[i];
                    for (int i = 0; i < kvDim; ++i) {
                        k[i] += layer.kBias[i];
                        v[i] += layer.vBias[i];
                    }
                }
                // Keys follow the queries in the row, so one loop covers both. Gemma normalises
                // each head before it is rotated. Values carry no position and are not rotated.
                for (int head = 0; head < c.heads + c.kvHeads; ++head) {
                    float* vec = head < c.heads ? q + head * hd : k + (head - c.heads) * hd;
                    if (gemma)
                        normalizeRow(vec, vec, head < c.heads ? layer.qNorm : layer.kNorm, hd, c.normEps, 1.f);
                    applyRope(rope, vec, int(t));
                }
                // Keys are stored already rotated, so later steps need not know the position they
                // came from. Each token writes its own rows, which lets threads share the cache
                // without locks.
                for (int head = 0; head < c.kvHeads; ++head) {
                    storeCacheRow(cache.keys(l, head, start + int(t)), k + head * hd, hd);
                    storeCacheRow(cache.values(l, head, start + int(t)), v + head * hd, hd);
                }
            }
        });
        attention(cache, l, count, start);
        project(layer.out, count, m_attn.data(), m_tmp.data());
        // The post-attention norm has two roles: gemma applies it to the attention output before
        // the sum, while the other families use it to normalise the feed-forward input.
        addToResidual(count, gemma ? &layer.postAttentionNorm : nullptr,
                      gemma ? &layer.preFeedForwardNorm : &layer.postAttentionNorm);
        projectGated(layer.gateUp, count, m_h.data(), m_ff.data(), m_act.data());
        project(layer.down, count, m_act.data(), m_tmp.data());
        addToResidual(count, gemma ? &layer.postFeedForwardNorm : nullptr,
                      l + 1 < c.layers ? &m_layers[l + 1].inputNorm : nullptr);
    }
    // Moved only after the last layer, because each layer writes at the same start. If a layer
    // throws, the position still marks the end of the last complete chunk.
    cache.setPosition(start + count);

    if (!logits)
        return;
    // Only the last token is normalised and projected, into the first row of m_h, which the last
    // layer no longer needs.
    rmsNorm(m_x.data() + int64_t(count - 1) * H, m_h.data(), m_finalNorm, 1, H);
    project(m_lmHead, 1, m_h.data(), logits);
    // Squeezes logits smoothly into the range from -cap to cap: with a cap of 30, a logit of 60
    // becomes 30 × tanh(2), about 28.9. A cap of 0 leaves them as they are.
    if (c.finalSoftcap > 0)
        for (int i = 0; i < c.vocabSize; ++i)
            logits[i] = std::tanh(logits[i] / c.finalSoftcap) * c.finalSoftcap;
}

} // namespace wyvra::llm
