/*
 * Loads a Whisper-class model from safetensors files and runs it on the CPU. load() checks each
 * tensor and wraps the weights as Linear matrices. encode() then turns a spectrogram into audio
 * features, setAudio() projects those once into a Decoder's cross-attention caches, and each
 * decode() call appends tokens and gives logits. Matrix products go through project(), which picks
 * a kernel by the form of the weights and the token count. The working buffers belong to the model
 * and not to the Decoder, so encoding and decoding on one model must not overlap, even with
 * separate decoders.
 */
#include "llm/speech/WhisperModel.h"

#include "llm/kernels/GatedActivation.h"
#include "llm/model/ModelFileError.h"
#include "llm/runtime/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace wyvra::llm::speech {

namespace {

constexpr float kNormEpsilon = 1e-5f;

// The ranks are compared first, which keeps std::equal from reading past the end of a shorter
// shape.
bool shapeIs(const TensorView& t, std::initializer_list<int64_t> dims)
{
    return t.shape.size() == dims.size() && std::equal(dims.begin(), dims.end(), t.shape.begin());
}

std::string shapeText(std::initializer_list<int64_t> dims)
{
    std::string text;
    for (int64_t d : dims)
        text += (text.empty() ? "" : "×") + std::to_string(d);
    return text;
}

// The exact form through erf, with 1/√2 as the constant: 0 gives 0 and 1 gives about 0.841.
float gelu(float x)
{
    return 0.5f * x * (1.f + std::erf(x * 0.70710678118654752f));
}

bool allFinite(const std::vector<float>& values)
{
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// The name a tensor has in the files: MLX's names as they are, or their counterparts in the
// transformers layout (encoder.blocks.0.attn.query: model.encoder.layers.0.self_attn.q_proj).
std::string nameInFiles(const std::string& name, bool transformers)
{
    if (!transformers)
        return name;
    static const std::map<std::string, std::string> kParts = {
        {"blocks", "layers"},
        {"attn", "self_attn"},
        {"cross_attn", "encoder_attn"},
        {"query", "q_proj"},
        {"key", "k_proj"},
        {"value", "v_proj"},
        {"out", "out_proj"},
        {"attn_ln", "self_attn_layer_norm"},
        {"cross_attn_ln", "encoder_attn_layer_norm"},
        {"mlp1", "fc1"},
        {"mlp2", "fc2"},
        {"mlp_ln", "final_layer_norm"},
        {"ln_post", "layer_norm"},
        {"ln", "layer_norm"},
        {"token_embedding", "embed_tokens"},
        {"positional_embedding", "embed_positions.weight"},
    };
    // Translates the name part by part between the dots. Parts without an entry, such as layer
    // numbers, "encoder" or "weight", stay as they are: "decoder.ln.weight" becomes
    // "model.decoder.layer_norm.weight".
    std::string result = "model";
    size_t start = 0;
    while (start <= name.size()) {
        // For the last part find() gives npos, which is cut to the name's length. `start` then
        // lands one past that length and the loop ends.
        const size_t end = std::min(name.find('.', start), name.size());
        const std::string part = name.substr(start, end - start);
        const auto it = kParts.find(part);
        result += "." + (it == kParts.end() ? part : it->second);
        start = end + 1;
    }
    return result;
}

} // namespace

WhisperModel::~WhisperModel() = default;

int WhisperModel::threadCount() const
{
    return m_pool->size();
}

// Builds one matrix from the tensors under `prefix`, which is given in MLX's naming for both
// layouts. Unless the weights are repacked, the result points straight at the tensor data, so that
// data must live as long as the Linear does.
WhisperModel::Linear WhisperModel::linear(const std::string& prefix, int rows, int cols, bool bias) const
{
    auto find = [this](const std::string& name) -> const TensorView* {
        auto it = m_tensors.find(nameInFiles(name, m_config.transformersLayout));
        return it == m_tensors.end() ? nullptr : &it->second;
    };
    auto need = [&](const std::string& name) -> const TensorView& {
        const TensorView* t = find(name);
        if (!t)
            throw ModelFileError("the model files lack the tensor " + nameInFiles(name, m_config.transformersLayout));
        return *t;
    };
    Linear l;
    l.rows = rows;
    l.cols = cols;
    const TensorView& weight = need(prefix + ".weight");
    // The presence of a ".scales" tensor is what marks a matrix as quantised.
    if (const TensorView* scales = find(prefix + ".scales")) {
        const TensorView& biases = need(prefix + ".biases");
        // Eight 4-bit weights share a 32-bit word and 64 share a scale and a bias, so a row of 384
        // columns has 48 words and 6 groups.
        const int groups = cols / kGroupSize;
        if (cols % kGroupSize != 0 || weight.dtype != DType::U32 || !shapeIs(weight, {rows, cols / 8})
            || !shapeIs(*scales, {rows, groups}) || !shapeIs(biases, {rows, groups}))
            throw ModelFileError("the weight " + prefix + " does not have the shape " + shapeText({rows, cols})
                                 + " in 4-bit groups of 64");
        if (scales->dtype != biases.dtype || (scales->dtype != DType::BF16 && scales->dtype != DType::F16))
            throw ModelFileError("the scales of " + prefix + " are neither bf16 nor f16");
        for (const TensorView* t : {scales, &biases})
            if (!allFinite(toFloats(*t)))
                throw ModelFileError("the model's weights are damaged: " + prefix + " holds a value that is not a finite number");
        // The widening further down stores these weights as 16-bit floats, where a value beyond
        // their range would turn into infinity.
        if (!quantizedGroupsInHalfRange(*scales, biases))
            throw ModelFileError("the model's weights are damaged: " + prefix
                                 + " holds weights beyond the range of 16-bit floats");
        l.isQuantized = true;
        l.quantized.packed = static_cast<const uint32_t*>(weight.data);
        l.quantized.scales = static_cast<const uint16_t*>(scales->data);
        l.quantized.biases = static_cast<const uint16_t*>(biases.data);
        l.quantized.format = scales->dtype == DType::BF16 ? HalfFormat::BF16 : HalfFormat::F16;
        l.quantized.rows = rows;
        l.quantized.cols = cols;
    } else {
        if (!shapeIs(weight, {rows, cols}))
            throw ModelFileError("the weight " + prefix + " does not have the shape " + shapeText({rows, cols}));
        switch (weight.dtype) {
        case DType::F16: l.half.format = HalfMatrix::Format::F16; break;
        case DType::BF16: l.half.format = HalfMatrix::Format::BF16; break;
        case DType::F32: l.half.format = HalfMatrix::Format::F32; break;
        default: throw ModelFileError("the weight " + prefix + " is neither a float type nor 4-bit groups");
        }
        l.half.data = weight.data;
        l.half.rows = rows;
        l.half.cols = cols;
    }
    // Only encoder matrices get panels. Decoder ones keep their stored form, which embed() also
    // needs to read single rows of the token embedding. Quantised weights are widened only where
    // the active instruction set is AVX2.
    if (prefix.starts_with("encoder.") && packedConvAvailable() && (!l.isQuantized || activeIsa() == Isa::Avx2)) {
        if (!l.isQuantized) {
            l.packed = PackedWeights::pack(l.half, cols, 1);
        } else {
            // Without VNNI the int8 products run at a fraction of the multiply-add peak: the
            // encoder's many tokens go faster through 16-bit panels, widened once here.
            std::vector<float> row(static_cast<size_t>(cols));
            std::vector<uint16_t> halves(size_t(rows) * cols);
            for (int r = 0; r < rows; ++r) {
                l.quantized.dequantizeRow(r, row.data());
                floatsToF16(row.data(), halves.data() + size_t(r) * cols, cols);
            }
            l.packed = PackedWeights::pack(HalfMatrix{halves.data(), HalfMatrix::Format::F16, rows, cols}, cols, 1);
        }
    }
    if (bias) {
        const TensorView& b = need(prefix + ".bias");
        // Only the number of values is compared, so a bias stored with another rank passes.
        if (b.elements() != rows)
            throw ModelFileError("the bias " + prefix + " does not have " + std::to_string(rows) + " values");
        l.bias = toFloats(b);
        if (!allFinite(l.bias))
            throw ModelFileError("the model's weights are damaged: " + prefix + ".bias holds a value that is not a finite number");
    }
    return l;
}

// Goes from the configuration to the tensor map and then to the matrices, in that order: the sizes
// decide the shapes asked for, and linear() looks names up in the finished map.
std::unique_ptr<WhisperModel> WhisperModel::load(const std::string& folder, const Options& options)
{
    std::unique_ptr<WhisperModel> model(new WhisperModel);
    model->m_config = WhisperConfig::fromFolder(folder);
    const WhisperConfig& c = model->m_config;

    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".safetensors")
            paths.push_back(entry.path().string());
    if (error || paths.empty())
        throw ModelFileError("no .safetensors files in " + folder);
    // Directory order is unspecified. Sorting makes the outcome repeatable when a name occurs in
    // two files, since the later file's tensor replaces the earlier one.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        auto file = std::make_unique<SafeTensorsFile>(path);
        // Every weight once: a NaN or an infinity anywhere would give an empty text, not an error.
        if (const auto damaged = file->firstNonFinite())
            throw ModelFileError("the model's weights are damaged: " + *damaged + " holds a value that is not a finite number");
        for (const auto& [name, view] : file->tensors()) {
            model->m_tensors[name] = view;
            model->m_weightBytes += int64_t(view.bytes);
        }
        // The file object stays with the model, next to the views in m_tensors that came from it.
        model->m_files.push_back(std::move(file));
    }

    const bool transformers = c.transformersLayout;
    // Copies a tensor into floats after comparing its element count, whatever its shape.
    auto vector = [&](const std::string& mlxName, int64_t size) {
        const std::string name = nameInFiles(mlxName, transformers);
        auto it = model->m_tensors.find(name);
        if (it == model->m_tensors.end())
            throw ModelFileError("the model files lack the tensor " + name);
        if (it->second.elements() != size)
            throw ModelFileError("the tensor " + name + " does not have " + std::to_string(size) + " values");
        std::vector<float> values = toFloats(it->second);
        if (!allFinite(values))
            throw ModelFileError("the model's weights are damaged: " + name + " holds a value that is not a finite number");
        return values;
    };
    // A convolution of width 3 in MLX's layout (out × 3 × in) is a matrix over three frames of input.
    // The transformers layout stores it out × in × 3: rearranged here once, into floats.
    auto convolution = [&](const std::string& mlxPrefix, int out, int in) {
        const std::string prefix = nameInFiles(mlxPrefix, transformers);
        auto it = model->m_tensors.find(prefix + ".weight");
        if (it == model->m_tensors.end())
            throw ModelFileError("the model files lack the tensor " + prefix + ".weight");
        TensorView flat = it->second;
        if (transformers) {
            if (!shapeIs(it->second, {out, in, 3}))
                throw ModelFileError("the convolution " + prefix + " does not have the shape " + shapeText({out, in, 3}));
            const std::vector<float> stored = toFloats(it->second);
            std::vector<float>& rearranged = model->m_rearranged.emplace_back(stored.size());
            // Moves [o][i][k] to [o][k][i], so that the inputs of one frame lie side by side. With
            // 80 inputs, output 0, input 5, frame 1 goes from index 5 × 3 + 1 = 16 to 1 × 80 + 5 =
            // 85.
            for (int o = 0; o < out; ++o)
                for (int i = 0; i < in; ++i)
                    for (int k = 0; k < 3; ++k)
                        rearranged[(size_t(o) * 3 + k) * in + i] = stored[(size_t(o) * in + i) * 3 + k];
            // The view must now describe the rearranged floats and not the type in the file. Its
            // pointer stays good when m_rearranged grows, because moving a vector keeps its
            // buffer.
            flat.dtype = DType::F32;
            flat.data = rearranged.data();
            flat.bytes = rearranged.size() * sizeof(float);
        } else if (!shapeIs(it->second, {out, 3, in})) {
            throw ModelFileError("the convolution " + prefix + " does not have the shape " + shapeText({out, 3, in}));
        }
        // The same data seen as two dimensions, which is the shape linear() asks for.
        flat.shape = {out, 3 * int64_t(in)};
        const auto bias = model->m_tensors.find(prefix + ".bias");
        if (bias == model->m_tensors.end())
            throw ModelFileError("the model files lack the tensor " + prefix + ".bias");
        const TensorView biasView = bias->second;
        // Entered in the map under a made-up ".matrix" name so that linear() finds it like a
        // tensor from the files. The prefix still begins with "encoder.", so the convolutions can
        // get panels too.
        model->m_tensors[nameInFiles(mlxPrefix + ".matrix.weight", transformers)] = flat;
        model->m_tensors[nameInFiles(mlxPrefix + ".matrix.bias", transformers)] = biasView;
        return model->linear(mlxPrefix + ".matrix", out, 3 * in, true);
    };

    // One width serves both halves, as WhisperConfig refuses a model whose encoder and decoder
    // widths differ.
    const int D = c.audioState;
    model->m_conv1 = convolution("encoder.conv1", D, c.mels);
    model->m_conv2 = convolution("encoder.conv2", D, D);
    // Loads one layer. The key projections are asked for without a bias, and the cross-attention
    // parts are filled for decoder layers alone.
    auto block = [&](const std::string& prefix, bool cross) {
        Block b;
        b.query = model->linear(prefix + "attn.query", D, D, true);
        b.key = model->linear(prefix + "attn.key", D, D, false);
        b.value = model->linear(prefix + "attn.value", D, D, true);
        b.out = model->linear(prefix + "attn.out", D, D, true);
        b.attnNormWeight = vector(prefix + "attn_ln.weight", D);
        b.attnNormBias = vector(prefix + "attn_ln.bias", D);
        if (cross) {
            b.crossQuery = model->linear(prefix + "cross_attn.query", D, D, true);
            b.crossKey = model->linear(prefix + "cross_attn.key", D, D, false);
            b.crossValue = model->linear(prefix + "cross_attn.value", D, D, true);
            b.crossOut = model->linear(prefix + "cross_attn.out", D, D, true);
            b.crossNormWeight = vector(prefix + "cross_attn_ln.weight", D);
            b.crossNormBias = vector(prefix + "cross_attn_ln.bias", D);
        }
        b.mlp1 = model->linear(prefix + "mlp1", 4 * D, D, true);
        b.mlp2 = model->linear(prefix + "mlp2", D, 4 * D, true);
        b.mlpNormWeight = vector(prefix + "mlp_ln.weight", D);
        b.mlpNormBias = vector(prefix + "mlp_ln.bias", D);
        return b;
    };
    for (int l = 0; l < c.audioLayers; ++l)
        model->m_encoderBlocks.push_back(block("encoder.blocks." + std::to_string(l) + ".", false));
    for (int l = 0; l < c.textLayers; ++l)
        model->m_decoderBlocks.push_back(block("decoder.blocks." + std::to_string(l) + ".", true));
    // Records whether a quantised encoder was repacked into 16-bit panels, which linear() decides
    // by the processor.
    for (const Block& b : model->m_encoderBlocks)
        model->m_encoderWidened = model->m_encoderWidened || (b.mlp1.isQuantized && !b.mlp1.packed.empty());
    model->m_encoderNormWeight = vector("encoder.ln_post.weight", D);
    model->m_encoderNormBias = vector("encoder.ln_post.bias", D);
    model->m_decoderNormWeight = vector("decoder.ln.weight", D);
    model->m_decoderNormBias = vector("decoder.ln.bias", D);
    model->m_textPositions = vector("decoder.positional_embedding", int64_t(c.textContext) * D);
    // One matrix with two uses: embed() reads a token's row from it, and decode() multiplies by it
    // to get a score for each token of the vocabulary.
    model->m_tokenEmbedding = model->linear("decoder.token_embedding", c.vocabSize, D, false);

    // Whisper's sinusoids: sines then cosines of timescales from 1 to 10,000 (what the transformers
    // layout stores as the encoder's embed_positions).
    model->m_audioPositions.resize(size_t(c.audioContext) * D);
    // With a width of 384, half is 192 and the step is ln(10000) / 191, about 0.0482. Column 0
    // then turns by p radians and column 191 by p / 10000.
    const int half = D / 2;
    const double increment = std::log(10000.0) / std::max(1, half - 1);
    for (int p = 0; p < c.audioContext; ++p)
        for (int i = 0; i < half; ++i) {
            const double angle = p * std::exp(-increment * i);
            model->m_audioPositions[size_t(p) * D + i] = float(std::sin(angle));
            model->m_audioPositions[size_t(p) * D + half + i] = float(std::cos(angle));
        }

    // Made last, so a load that throws never gets as far as the pool. Nothing above may call
    // project(), which needs it.
    model->m_pool = std::make_unique<ThreadPool>(options.threads);
    return model;
}

// Multiplies `tokens` rows of l.cols inputs by the matrix and adds the bias, giving l.rows outputs
// per token. Each of the three paths shares out separate parts of the output, so the threads need
// no lock between them.
void WhisperModel::project(const Linear& l, int tokens, const float* input, float* output)
{
    if (!l.packed.empty() && tokens >= 8 && packedConvAvailable()) {
        constexpr int64_t kChunk = 64;
        static const int64_t kNoOffset = 0;
        // Rounded up: 1500 tokens make 24 chunks, the last with 1500 - 1472 = 28 tokens.
        const int64_t chunks = (tokens + kChunk - 1) / kChunk;
        // Panel-major, so that a thread's consecutive tasks share one panel of weights in its cache.
        m_pool->parallelFor(l.packed.panels() * chunks, 1, [&](int64_t begin, int64_t end) {
            for (int64_t task = begin; task < end; ++task) {
                // A task number holds both the panel and the chunk. With 24 chunks, task 25 is
                // panel 1 and chunk 1, which starts at token 64.
                const int64_t t0 = (task % chunks) * kChunk;
                packedConv(l.packed, int(task / chunks), input + t0 * l.cols, l.cols, &kNoOffset,
                           int(std::min<int64_t>(kChunk, tokens - t0)), l.bias.empty() ? nullptr : l.bias.data(), nullptr,
                           output + t0 * l.rows, l.rows);
            }
        });
        return;
    }
    if (l.isQuantized) {
        // The inputs are quantised once, before the threads start, into a buffer of the model that
        // they all then read.
        m_acts.quantize(input, tokens, l.cols);
        const int64_t block = matmulRowBlock(tokens);
        const int64_t blocks = (l.rows + block - 1) / block;
        m_pool->parallelFor(blocks, 1, [&](int64_t begin, int64_t end) {
            const int rowBegin = int(begin * block), rowEnd = int(std::min<int64_t>(end * block, l.rows));
            quantizedMatmul(l.quantized, m_acts, output, l.rows, rowBegin, rowEnd);
            // This kernel takes no bias, so each task adds it to the rows it has just written,
            // while the other two paths hand it to theirs.
            if (!l.bias.empty())
                for (int t = 0; t < tokens; ++t)
                    for (int r = rowBegin; r < rowEnd; ++r)
                        output[int64_t(t) * l.rows + r] += l.bias[r];
        });
        return;
    }
    constexpr int64_t kRows = 24;
    const int64_t blocks = (l.rows + kRows - 1) / kRows;
    m_pool->parallelFor(blocks, 1, [&](int64_t begin, int64_t end) {
        halfMatmul(l.half, input, l.cols, tokens, l.bias.empty() ? nullptr : l.bias.data(), output, l.rows,
                   int(begin * kRows), int(std::min<int64_t>(end * kRows, l.rows)));
    });
}

void WhisperModel::layerNorm(const float* in, float* out, const std::vector<float>& weight,
                             const std::vector<float>& bias, int tokens)
{
    const int D = m_config.audioState;
    for (int t = 0; t < tokens; ++t)
        layerNormRow(in + int64_t(t) * D, out + int64_t(t) * D, D, weight.data(), bias.data(), kNormEpsilon);
}

// Attention for the decoder. `keys` has one row of the full width per position, while `valuesT` is
// transposed, with one row per dimension and `valuesStride` elements between rows. That lets the
// scores and the weighted sums both be matrix-by-rows products. Each head reads and writes its own
// slice of d columns.
void WhisperModel::attend(const float* queries, int queryCount, const void* keys, int keyCount, const void* valuesT,
                          int64_t valuesStride, int heads, bool causal, int queryStart, float* out,
                          HalfMatrix::Format format)
{
    // The offsets below are counted in bytes, because the caches hold either floats or 16-bit
    // halves.
    const int64_t elementBytes = format == HalfMatrix::Format::F32 ? 4 : 2;
    const auto* keyBytes = static_cast<const char*>(keys);
    const auto* valueBytes = static_cast<const char*>(valuesT);
    const int D = m_config.audioState, d = D / heads;
    const float scale = 1.f / std::sqrt(float(d));
    // Each (head, block of queries) is one piece of work: the block's scores against the head's keys
    // and its weighted values are two products of the matrix kernel.
    constexpr int kQueries = 16;
    const int64_t queryBlocks = (queryCount + kQueries - 1) / kQueries;
    m_pool->parallelFor(int64_t(heads) * queryBlocks, 1, [&](int64_t begin, int64_t end) {
        std::vector<float> scores(size_t(kQueries) * size_t(keyCount));
        for (int64_t item = begin; item < end; ++item) {
            const int h = int(item / queryBlocks);
            const int q0 = int(item % queryBlocks) * kQueries, count = std::min(queryCount - q0, kQueries);
            // How many keys the block's last query may see, which bounds the product for the whole
            // block. With queryStart 4 and 3 queries this is 7, and the queries see 5, 6 and 7
            // keys in turn.
            const int visibleMax = causal ? std::min(keyCount, queryStart + q0 + count) : keyCount;
            const HalfMatrix headKeys{keyBytes + int64_t(h) * d * elementBytes, format, visibleMax, d, D};
            halfMatmul(headKeys, queries + int64_t(q0) * D + h * d, D, count, nullptr, scores.data(), keyCount, 0,
                       visibleMax);
            for (int q = 0; q < count; ++q) {
                float* row = scores.data() + int64_t(q) * keyCount;
                const int visible = causal ? std::min(keyCount, queryStart + q0 + q + 1) : keyCount;
                // The softmax runs over the visible keys alone. The later ones, already scored
                // with the block, must then be set to 0, because the product with the values
                // covers all visibleMax columns.
                softmaxRow(row, visible, scale);
                std::fill(row + visible, row + visibleMax, 0.f);
            }
            // In the transposed values, head h owns rows h × d to h × d + d - 1, so the slice
            // starts whole rows in and not columns.
            const HalfMatrix headValues{valueBytes + int64_t(h) * d * valuesStride * elementBytes, format, d, visibleMax,
                                        valuesStride};
            halfMatmul(headValues, scores.data(), keyCount, count, nullptr, out + int64_t(q0) * D + h * d, D, 0, d);
        }
    });
}

// The encoder's attention: each position sees all the others, so there is no mask. Here the keys
// are the transposed side and the values are not, the reverse of attend(), as both steps are plain
// float products.
void WhisperModel::attendAll(const float* queries, const float* keysT, const float* values, int positions, int heads,
                             float* out)
{
    const int D = m_config.audioState, d = D / heads;
    const float scale = 1.f / std::sqrt(float(d));
    constexpr int kQueries = 64;
    const int64_t queryBlocks = (positions + kQueries - 1) / kQueries;
    m_pool->parallelFor(int64_t(heads) * queryBlocks, 1, [&](int64_t begin, int64_t end) {
        // Written in full before it is read: no need to clear it.
        const std::unique_ptr<float[]> buffer(new float[size_t(kQueries) * size_t(positions)]);
        float* const scoresData = buffer.get();
        for (int64_t item = begin; item < end; ++item) {
            const int h = int(item / queryBlocks);
            const int q0 = int(item % queryBlocks) * kQueries, count = std::min(positions - q0, kQueries);
            floatGemm(queries + int64_t(q0) * D + h * d, D, keysT + int64_t(h) * d * positions, positions, scoresData,
                      positions, count, positions, d);
            for (int q = 0; q < count; ++q)
                softmaxRow(scoresData + int64_t(q) * positions, positions, scale);
            // The row of scores for each query weighs the head's d value columns over all
            // positions, and the result goes to the same d columns of `out`.
            floatGemm(scoresData, positions, values + h * d, D, out + int64_t(q0) * D + h * d, D, count, d, positions);
        }
    });
}

void WhisperModel::transpose(const float* in, int rows, float* out, int64_t outStride) const
{
    const int D = m_config.audioState;
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < D; ++i)
            out[int64_t(i) * outStride + r] = in[int64_t(r) * D + i];
}

// The feed-forward half of a layer, used by encoder and decoder alike. It works on m_x in place
// and expects the caller to have sized m_h, m_tmp and, at four times the width, m_ff.
void WhisperModel::feedForward(const Block& b, int tokens)
{
    const int D = m_config.audioState;
    layerNorm(m_x.data(), m_h.data(), b.mlpNormWeight, b.mlpNormBias, tokens);
    project(b.mlp1, tokens, m_h.data(), m_ff.data());
    const int64_t count = int64_t(tokens) * 4 * D;
    // The exact GELU as the gate of ones, in place: the gate's vector kernels.
    constexpr int64_t kRun = 4096;
    static const std::vector<float> ones(size_t(kRun), 1.f);
    m_pool->parallelFor((count + kRun - 1) / kRun, 1, [&](int64_t begin, int64_t end) {
        for (int64_t run = begin; run < end; ++run) {
            float* x = m_ff.data() + run * kRun;
            // The last run may be shorter than 4096, so its length is cut to what is left.
            gatedActivation(x, ones.data(), x, int(std::min(kRun, count - run * kRun)), GateFunction::GeluErf);
        }
    });
    project(b.mlp2, tokens, m_ff.data(), m_tmp.data());
    // The result is added to the input and does not replace it, as after each attention step.
    for (int64_t i = 0; i < int64_t(tokens) * D; ++i)
        m_x[size_t(i)] += m_tmp[size_t(i)];
}

namespace {
// Shared by all models in the process. Relaxed order is enough, as no other data is published
// through this count.
std::atomic<uint64_t> g_encoderRuns{0};
}

uint64_t WhisperModel::encoderRuns()
{
    return g_encoderRuns.load(std::memory_order_relaxed);
}

// Gives one row of the model's width per position, or an empty vector when `stop` was set. A
// finished run is never empty, so the caller can tell the two apart.
std::vector<float> WhisperModel::encode(const LogMel& mel, const std::atomic<bool>* stop)
{
    const WhisperConfig& c = m_config;
    const int D = c.audioState;
    if (mel.mels != c.mels)
        throw std::invalid_argument("the spectrogram has " + std::to_string(mel.mels) + " mel bins, the model takes "
                                    + std::to_string(c.mels));
    if (mel.frames < 1 || mel.frames > 2 * c.audioContext)
        throw std::length_error("the encoder takes 1 to " + std::to_string(2 * c.audioContext) + " frames");
    const int frames = mel.frames;
    // The second convolution halves the frames, rounding up: 3000 frames give 1500 positions and 5
    // give 3. The limit above therefore keeps the positions within the audio context.
    const int positions = (frames + 1) / 2;
    g_encoderRuns.fetch_add(1, std::memory_order_relaxed);

    // First convolution (padding 1, stride 1) over three frames at a time.
    std::vector<float>& columns = m_columns;
    // Cleared on each run because the padding is never written: for frame 0 the left neighbour is
    // -1 and is skipped, so its place must already hold zeros.
    columns.assign(size_t(frames) * 3 * c.mels, 0.f);
    for (int t = 0; t < frames; ++t)
        for (int k = 0; k < 3; ++k) {
            const int source = t + k - 1;
            if (source < 0 || source >= frames)
                continue;
            float* dst = columns.data() + (size_t(t) * 3 + k) * c.mels;
            for (int m = 0; m < c.mels; ++m)
                dst[m] = mel.at(m, source);
        }
    std::vector<float>& first = m_first;
    first.resize(size_t(frames) * D);
    project(m_conv1, frames, columns.data(), first.data());
    // The exact GELU is a call per value, over a million of them for 30 s: the pool shares them out.
    constexpr int64_t kRun = 16384;
    // `add`, when given, is summed in the same pass, which is how the position table gets onto the
    // output of the second convolution.
    const auto geluOver = [&](float* values, int64_t count, const float* add) {
        m_pool->parallelFor((count + kRun - 1) / kRun, 1, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin * kRun; i < std::min(count, end * kRun); ++i)
                values[i] = add ? gelu(values[i]) + add[i] : gelu(values[i]);
        });
    };
    geluOver(first.data(), int64_t(first.size()), nullptr);
    // Second convolution (padding 1, stride 2).
    columns.assign(size_t(positions) * 3 * D, 0.f);
    for (int t = 0; t < positions; ++t)
        for (int k = 0; k < 3; ++k) {
            // Position t looks at frames 2t - 1, 2t and 2t + 1. With 5 frames, position 2 covers
            // 3, 4 and a 5 that does not exist and stays zero.
            const int source = 2 * t + k - 1;
            if (source < 0 || source >= frames)
                continue;
            std::copy_n(first.data() + size_t(source) * D, D, columns.data() + (size_t(t) * 3 + k) * D);
        }
    m_x.resize(size_t(positions) * D);
    project(m_conv2, positions, columns.data(), m_x.data());
    geluOver(m_x.data(), int64_t(positions) * D, m_audioPositions.data());

    const size_t size = size_t(positions) * D;
    // Sized for the whole run before the layers begin, as layerNorm, project and feedForward write
    // through raw pointers and grow nothing.
    m_h.resize(size);
    m_q.resize(size);
    m_k.resize(size);
    m_v.resize(size);
    m_vt.resize(size);
    m_attn.resize(size);
    m_tmp.resize(size);
    m_ff.resize(size * 4);
    for (const Block& b : m_encoderBlocks) {
        // Looked at once per layer, so a stop takes effect after the layer in progress.
        if (stop && stop->load(std::memory_order_relaxed))
            return {};
        layerNorm(m_x.data(), m_h.data(), b.attnNormWeight, b.attnNormBias, positions);
        project(b.query, positions, m_h.data(), m_q.data());
        project(b.key, positions, m_h.data(), m_k.data());
        project(b.value, positions, m_h.data(), m_v.data());
        // attendAll takes the keys with one row per dimension. m_vt is only scratch here, and
        // setAudio uses the same buffer for transposed values.
        transpose(m_k.data(), positions, m_vt.data(), positions);
        attendAll(m_q.data(), m_vt.data(), m_v.data(), positions, c.audioHeads, m_attn.data());
        project(b.out, positions, m_attn.data(), m_tmp.data());
        for (size_t i = 0; i < size; ++i)
            m_x[i] += m_tmp[i];
        feedForward(b, positions);
    }
    std::vector<float> out(size);
    layerNorm(m_x.data(), out.data(), m_encoderNormWeight, m_encoderNormBias, positions);
    return out;
}

std::unique_ptr<WhisperModel::Decoder> WhisperModel::newDecoder(const std::vector<float>& audioFeatures)
{
    auto decoder = std::unique_ptr<Decoder>(new Decoder);
    setAudio(*decoder, audioFeatures);
    return decoder;
}

// Points a decoder at new audio and forgets its tokens, so one decoder can serve recording after
// recording with its caches kept allocated.
void WhisperModel::setAudio(Decoder& decoder, const std::vector<float>& audioFeatures)
{
    const int D = m_config.textState;
    if (audioFeatures.empty() || audioFeatures.size() % size_t(D) != 0)
        throw std::invalid_argument("the audio features are not whole positions of the model's width");
    const int positions = int(audioFeatures.size() / size_t(D));
    const size_t layers = m_decoderBlocks.size();
    // Setting the length to 0 is all that clearing the self-attention caches takes, since run()
    // reads no position beyond the length plus the tokens it is adding.
    decoder.m_length = 0;
    decoder.m_audioPositions = positions;
    decoder.m_crossKeys.resize(layers);
    decoder.m_crossValues.resize(layers);
    decoder.m_selfKeys.resize(layers);
    decoder.m_selfValues.resize(layers);
    // The model's scratch is free between decodings.
    m_k.resize(audioFeatures.size());
    m_v.resize(audioFeatures.size());
    m_vt.resize(audioFeatures.size());
    for (size_t l = 0; l < layers; ++l) {
        const Block& b = m_decoderBlocks[l];
        // These projections depend on the audio alone, so they are made once here and each run()
        // reads them from the cache.
        project(b.crossKey, positions, audioFeatures.data(), m_k.data());
        project(b.crossValue, positions, audioFeatures.data(), m_v.data());
        transpose(m_v.data(), positions, m_vt.data(), positions);
        decoder.m_crossKeys[l].resize(audioFeatures.size());
        decoder.m_crossValues[l].resize(audioFeatures.size());
        // Kept as 16-bit floats at half the memory, which is why run() passes the F16 format to
        // attend() for them.
        floatsToF16(m_k.data(), decoder.m_crossKeys[l].data(), int64_t(audioFeatures.size()));
        floatsToF16(m_vt.data(), decoder.m_crossValues[l].data(), int64_t(audioFeatures.size()));
        // Every position is written before it is read.
        decoder.m_selfKeys[l].resize(size_t(m_config.textContext) * D);
        // Room for the full text context from the start, so run() can write at any position
        // without growing the cache. The values are stored transposed, with textContext elements
        // per row.
        decoder.m_selfValues[l].resize(size_t(m_config.textContext) * D);
    }
}

// Does not check the token. run() has already refused ids outside the vocabulary.
void WhisperModel::embed(int token, float* out) const
{
    const Linear& e = m_tokenEmbedding;
    if (e.isQuantized)
        e.quantized.dequantizeRow(token, out);
    else
        for (int i = 0; i < e.cols; ++i)
            out[i] = e.half.at(token, i);
}

namespace {
std::atomic<uint64_t> g_logitRows{0};
}

uint64_t WhisperModel::logitRows()
{
    return g_logitRows.load(std::memory_order_relaxed);
}

// Appends the tokens and writes one row of vocabSize logits for the last of them, or for each when
// allLogits is set. `logits` must have room for that many rows.
void WhisperModel::decode(Decoder& decoder, std::span<const int> tokens, float* logits, bool allLogits)
{
    const int D = m_config.textState, n = int(tokens.size());
    if (n == 0)
        return;
    run(decoder, tokens);
    // With 5 tokens and allLogits false this is 4, so a single row is normalised and projected.
    const int first = allLogits ? 0 : n - 1;
    layerNorm(m_x.data() + size_t(first) * D, m_h.data(), m_decoderNormWeight, m_decoderNormBias, n - first);
    g_logitRows.fetch_add(uint64_t(n - first), std::memory_order_relaxed);
    project(m_tokenEmbedding, n - first, m_h.data(), logits);
}

// As above, but with logits for chosen tokens. `positions` index into `tokens` and not into the
// whole text, and must rise strictly, so duplicates are refused.
void WhisperModel::decode(Decoder& decoder, std::span<const int> tokens, float* logits, std::span<const int> positions)
{
    const int D = m_config.textState, n = int(tokens.size());
    if (n == 0)
        return;
    // Checked before run(), so a bad list throws while the decoder is still unchanged.
    for (size_t i = 0; i < positions.size(); ++i)
        if (positions[i] < 0 || positions[i] >= n || (i > 0 && positions[i] <= positions[i - 1]))
            throw std::out_of_range("logit positions outside the tokens or out of order");
    run(decoder, tokens);
    const int rows = int(positions.size());
    // With no positions asked for, the tokens have still been added to the decoder.
    if (rows == 0)
        return;
    // Few tokens take another path through the 16-bit product, which rounds otherwise: the picked
    // rows go through it with as many others as make up a batch, so that they come out exactly as
    // in a projection of all the tokens. (4-bit products round by where a token falls in its block.)
    const int batch = m_tokenEmbedding.isQuantized ? rows : std::max(rows, std::min(n, kHalfMatmulBatchTokens));
    // Rows past the picked ones repeat the last position as filler: 2 picks in a batch of 8 would
    // use the second pick seven times. The batch never exceeds n, so it fits into m_h as run()
    // sized it.
    for (int i = 0; i < batch; ++i) {
        const int t = positions[size_t(std::min(i, rows - 1))];
        layerNormRow(m_x.data() + size_t(t) * D, m_h.data() + size_t(i) * D, D, m_decoderNormWeight.data(),
                     m_decoderNormBias.data(), kNormEpsilon);
    }
    g_logitRows.fetch_add(uint64_t(rows), std::memory_order_relaxed);
    if (batch == rows) {
        project(m_tokenEmbedding, rows, m_h.data(), logits);
        return;
    }
    // The caller's buffer has room for the picked rows alone, so the filler rows go to a temporary
    // one and are dropped.
    std::vector<float> all(size_t(batch) * size_t(m_config.vocabSize));
    project(m_tokenEmbedding, batch, m_h.data(), all.data());
    std::copy_n(all.begin(), size_t(rows) * size_t(m_config.vocabSize), logits);
}

// Runs new tokens through the decoder layers, extending the self-attention caches, and leaves
// their final states in m_x. The closing layer norm is left to decode(), which applies it just to
// the rows it needs.
void WhisperModel::run(Decoder& decoder, std::span<const int> tokens)
{
    const WhisperConfig& c = m_config;
    const int D = c.textState, n = int(tokens.size());
    if (decoder.m_length + n > c.textContext)
        throw std::length_error("the decoder's text context is full");
    // embed() uses the id as a row number, so one outside the range would read beyond the matrix.
    // Both checks come before the caches are touched.
    for (int token : tokens)
        if (token < 0 || token >= c.vocabSize)
            throw std::out_of_range("a token id outside the vocabulary");
    const int start = decoder.m_length;
    const size_t size = size_t(n) * D;
    m_x.resize(size);
    m_h.resize(size);
    m_q.resize(size);
    m_k.resize(size);
    m_v.resize(size);
    m_attn.resize(size);
    m_tmp.resize(size);
    m_ff.resize(size * 4);
    for (int t = 0; t < n; ++t) {
        embed(tokens[t], m_x.data() + size_t(t) * D);
        // Positions count from the start of the text: after 10 earlier tokens, the first new one
        // takes row 10.
        for (int i = 0; i < D; ++i)
            m_x[size_t(t) * D + i] += m_textPositions[size_t(start + t) * D + i];
    }
    for (size_t l = 0; l < m_decoderBlocks.size(); ++l) {
        const Block& b = m_decoderBlocks[l];
        float* cacheKeys = decoder.m_selfKeys[l].data();
        float* cacheValues = decoder.m_selfValues[l].data();
        layerNorm(m_x.data(), m_h.data(), b.attnNormWeight, b.attnNormBias, n);
        project(b.query, n, m_h.data(), m_q.data());
        // Written straight into the cache behind the earlier tokens' keys, with no copy through
        // m_k.
        project(b.key, n, m_h.data(), cacheKeys + size_t(start) * D);
        project(b.value, n, m_h.data(), m_v.data());
        // Token start + t fills one column of the transposed cache. With a text context of 448,
        // dimension 2 of token 11 lands at 2 × 448 + 11 = 907.
        for (int t = 0; t < n; ++t)
            for (int i = 0; i < D; ++i)
                cacheValues[size_t(i) * c.textContext + start + t] = m_v[size_t(t) * D + i];
        // The keys include the tokens just added, and `start` tells the mask where the first query
        // stands, so each token sees itself and those before it.
        attend(m_q.data(), n, cacheKeys, start + n, cacheValues, c.textContext, c.textHeads, true, start, m_attn.data());
        project(b.out, n, m_attn.data(), m_tmp.data());
        for (size_t i = 0; i < size; ++i)
            m_x[i] += m_tmp[i];

        layerNorm(m_x.data(), m_h.data(), b.crossNormWeight, b.crossNormBias, n);
        project(b.crossQuery, n, m_h.data(), m_q.data());
        // No mask here, as the whole recording is known. The values' row length is the number of
        // audio positions, just as setAudio stored them.
        attend(m_q.data(), n, decoder.m_crossKeys[l].data(), decoder.m_audioPositions, decoder.m_crossValues[l].data(),
               decoder.m_audioPositions, c.textHeads, false, 0, m_attn.data(), HalfMatrix::Format::F16);
        project(b.crossOut, n, m_attn.data(), m_tmp.data());
        for (size_t i = 0; i < size; ++i)
            m_x[i] += m_tmp[i];
        feedForward(b, n);
    }
    // Advanced after the last layer, because each layer needs the old length as its start. Should
    // a layer throw, the length is unchanged and the next run overwrites the same cache positions.
    decoder.m_length += n;
}

} // namespace wyvra::llm::speech
