#include "llm/diffusion/UNetBlocks.h"

#include "llm/diffusion/ModelFolder.h"
#include "llm/model/ModelFileError.h"
#include "llm/runtime/ThreadPool.h"

#include <algorithm>
#include <cmath>

namespace wyvra::llm::diffusion {

namespace {

// Output pixels per task of a convolution: enough rows for the product to run well, few enough
// that the gathered inputs stay in cache.
constexpr int64_t kConvPixels = 64;
constexpr int64_t kQueryBlock = 32;

float gelu(float x) { return 0.5f * x * (1.f + std::erf(x * 0.70710678118654752f)); }

} // namespace

Dense Dense::load(const TensorSet& set, const std::string& prefix, int64_t out, int64_t in, bool bias)
{
    Dense d;
    d.weight = set.matrix(prefix + ".weight", out, in);
    if (bias)
        d.bias = set.floats(prefix + ".bias", {out});
    return d;
}

void Dense::run(ThreadPool& pool, int64_t tokens, const float* in, float* out) const
{
    constexpr int64_t kTokens = 64, kRows = 64;
    const int64_t tokenBlocks = (tokens + kTokens - 1) / kTokens, rowBlocks = (weight.rows + kRows - 1) / kRows;
    pool.parallelFor(tokenBlocks * rowBlocks, 1, [&](int64_t begin, int64_t end) {
        for (int64_t task = begin; task < end; ++task) {
            const int64_t t0 = (task / rowBlocks) * kTokens, r0 = (task % rowBlocks) * kRows;
            const int count = int(std::min(kTokens, tokens - t0));
            halfMatmul(weight, in + t0 * weight.cols, weight.cols, count, bias.empty() ? nullptr : bias.data(),
                       out + t0 * weight.rows, weight.rows, int(r0), int(std::min<int64_t>(r0 + kRows, weight.rows)));
        }
    });
}

Conv2d Conv2d::load(const TensorSet& set, const std::string& prefix, int in, int out, int kernel, int stride)
{
    Conv2d c;
    c.in = in;
    c.out = out;
    c.kernel = kernel;
    c.stride = stride;
    c.weight = set.matrix(prefix + ".weight", {out, in, kernel, kernel});
    c.bias = set.floats(prefix + ".bias", {out});
    return c;
}

FeatureMap Conv2d::run(ThreadPool& pool, const FeatureMap& x) const
{
    const int pad = kernel / 2;
    const int H = (x.height + 2 * pad - kernel) / stride + 1, W = (x.width + 2 * pad - kernel) / stride + 1;
    FeatureMap y(x.batch, H, W, out);
    const int64_t pixels = int64_t(H) * W, blocks = (pixels + kConvPixels - 1) / kConvPixels;
    const int cols = in * kernel * kernel;
    pool.parallelFor(x.batch * blocks, 1, [&](int64_t begin, int64_t end) {
        std::vector<float> gathered(size_t(kConvPixels) * cols);
        for (int64_t task = begin; task < end; ++task) {
            const int64_t b = task / blocks, p0 = (task % blocks) * kConvPixels;
            const int count = int(std::min(kConvPixels, pixels - p0));
            const float* image = x.data.data() + b * x.pixels() * in;
            // The inputs each output pixel sees, in the weights' order (channel, row, column).
            for (int i = 0; i < count; ++i) {
                const int oy = int((p0 + i) / W), ox = int((p0 + i) % W);
                float* row = &gathered[size_t(i) * cols];
                for (int ky = 0; ky < kernel; ++ky)
                    for (int kx = 0; kx < kernel; ++kx) {
                        const int iy = oy * stride + ky - pad, ix = ox * stride + kx - pad;
                        const bool inside = iy >= 0 && iy < x.height && ix >= 0 && ix < x.width;
                        const float* source = inside ? image + (int64_t(iy) * x.width + ix) * in : nullptr;
                        for (int c = 0; c < in; ++c)
                            row[(c * kernel + ky) * kernel + kx] = inside ? source[c] : 0.f;
                    }
            }
            halfMatmul(weight, gathered.data(), cols, count, bias.data(), y.data.data() + (b * pixels + p0) * out, out,
                       0, out);
        }
    });
    return y;
}

GroupNorm GroupNorm::load(const TensorSet& set, const std::string& prefix, int channels, int groups, float epsilon)
{
    if (groups < 1 || channels % groups != 0)
        throw ModelFileError(prefix + ": " + std::to_string(channels) + " channels do not split into "
                             + std::to_string(groups) + " groups");
    return GroupNorm{set.floats(prefix + ".weight", {channels}), set.floats(prefix + ".bias", {channels}), groups,
                     epsilon};
}

void GroupNorm::run(ThreadPool& pool, FeatureMap& x, bool applySilu) const
{
    const int C = x.channels, size = C / groups;
    const int64_t P = x.pixels();
    pool.parallelFor(int64_t(x.batch) * groups, 1, [&](int64_t begin, int64_t end) {
        for (int64_t task = begin; task < end; ++task) {
            const int64_t b = task / groups;
            const int c0 = int(task % groups) * size;
            float* image = x.data.data() + b * P * C;
            double sum = 0, squares = 0;
            for (int64_t p = 0; p < P; ++p)
                for (int c = c0; c < c0 + size; ++c)
                    sum += image[p * C + c];
            const double n = double(P) * size, mean = sum / n;
            for (int64_t p = 0; p < P; ++p)
                for (int c = c0; c < c0 + size; ++c)
                    squares += (image[p * C + c] - mean) * (image[p * C + c] - mean);
            const float scale = float(1.0 / std::sqrt(squares / n + epsilon)), m = float(mean);
            for (int64_t p = 0; p < P; ++p)
                for (int c = c0; c < c0 + size; ++c) {
                    const float v = (image[p * C + c] - m) * scale * weight[c] + bias[c];
                    image[p * C + c] = applySilu ? silu(v) : v;
                }
        }
    });
}

ResnetBlock ResnetBlock::load(const TensorSet& set, const std::string& prefix, int in, int out, int timeWidth,
                              int groups, float epsilon)
{
    ResnetBlock r;
    r.norm1 = GroupNorm::load(set, prefix + ".norm1", in, groups, epsilon);
    r.conv1 = Conv2d::load(set, prefix + ".conv1", in, out, 3);
    if (timeWidth > 0)
        r.timeProjection = Dense::load(set, prefix + ".time_emb_proj", out, timeWidth, true);
    r.norm2 = GroupNorm::load(set, prefix + ".norm2", out, groups, epsilon);
    r.conv2 = Conv2d::load(set, prefix + ".conv2", out, out, 3);
    r.hasShortcut = in != out;
    if (r.hasShortcut)
        r.shortcut = Conv2d::load(set, prefix + ".conv_shortcut", in, out, 1);
    return r;
}

FeatureMap ResnetBlock::run(ThreadPool& pool, const FeatureMap& x, const float* time) const
{
    FeatureMap h = x;
    norm1.run(pool, h, true);
    h = conv1.run(pool, h);
    if (time && timeProjection.weight.data) {
        std::vector<float> shift(size_t(x.batch) * h.channels);
        timeProjection.run(pool, x.batch, time, shift.data());
        for (int b = 0; b < x.batch; ++b)
            for (int64_t p = 0; p < h.pixels(); ++p)
                for (int c = 0; c < h.channels; ++c)
                    h.data[(b * h.pixels() + p) * h.channels + c] += shift[size_t(b) * h.channels + c];
    }
    norm2.run(pool, h, true);
    h = conv2.run(pool, h);
    const FeatureMap shortcutMap = hasShortcut ? shortcut.run(pool, x) : FeatureMap();
    const FeatureMap& residual = hasShortcut ? shortcutMap : x;
    for (size_t i = 0; i < h.data.size(); ++i)
        h.data[i] += residual.data[i];
    return h;
}

Attention Attention::load(const TensorSet& set, const std::string& prefix, int width, int contextWidth, int heads,
                          bool projectionBias)
{
    static const char* const names[4] = {"to_q", "to_k", "to_v", "to_out.0"};
    return load(set, prefix, names, width, contextWidth, heads, projectionBias);
}

Attention Attention::load(const TensorSet& set, const std::string& prefix, const char* const names[4], int width,
                          int contextWidth, int heads, bool projectionBias)
{
    if (heads < 1 || width % heads != 0)
        throw ModelFileError(prefix + ": the width is not a whole number of heads");
    Attention a;
    a.heads = heads;
    a.query = Dense::load(set, prefix + "." + names[0], width, width, projectionBias);
    a.key = Dense::load(set, prefix + "." + names[1], width, contextWidth, projectionBias);
    a.value = Dense::load(set, prefix + "." + names[2], width, contextWidth, projectionBias);
    a.out = Dense::load(set, prefix + "." + names[3], width, width, true);
    return a;
}

void Attention::run(ThreadPool& pool, int batch, int64_t tokens, const float* x, const float* context,
                    int64_t contextTokens, float* result) const
{
    const int D = query.weight.rows, d = D / heads;
    const float* source = context ? context : x;
    const int64_t N = context ? contextTokens : tokens;
    std::vector<float> q(size_t(batch) * tokens * D), k(size_t(batch) * N * D), v(k.size()), attended(q.size());
    query.run(pool, batch * tokens, x, q.data());
    key.run(pool, batch * N, source, k.data());
    value.run(pool, batch * N, source, v.data());
    // Keys transposed per image and head, so scores are one product of rows against columns.
    std::vector<float> keysT(k.size());
    pool.parallelFor(int64_t(batch) * heads, 1, [&](int64_t begin, int64_t end) {
        for (int64_t task = begin; task < end; ++task) {
            const int64_t b = task / heads, h = task % heads;
            float* t = &keysT[size_t(task) * d * N];
            for (int64_t j = 0; j < N; ++j)
                for (int e = 0; e < d; ++e)
                    t[e * N + j] = k[size_t(b * N + j) * D + h * d + e];
        }
    });
    const int64_t blocks = (tokens + kQueryBlock - 1) / kQueryBlock;
    const float scale = 1.f / std::sqrt(float(d));
    pool.parallelFor(int64_t(batch) * heads * blocks, 1, [&](int64_t begin, int64_t end) {
        std::vector<float> scores(size_t(kQueryBlock) * N);
        for (int64_t task = begin; task < end; ++task) {
            const int64_t bh = task / blocks, b = bh / heads, h = bh % heads, i0 = (task % blocks) * kQueryBlock;
            const int rows = int(std::min(kQueryBlock, tokens - i0));
            floatGemm(&q[size_t(b * tokens + i0) * D + h * d], D, &keysT[size_t(bh) * d * N], N, scores.data(), N, rows,
                      int(N), d);
            for (int i = 0; i < rows; ++i)
                softmaxRow(&scores[size_t(i) * N], int(N), scale);
            floatGemm(scores.data(), N, &v[size_t(b * N) * D + h * d], D, &attended[size_t(b * tokens + i0) * D + h * d],
                      D, rows, d, int(N));
        }
    });
    out.run(pool, batch * tokens, attended.data(), result);
}

SpatialTransformer SpatialTransformer::load(const TensorSet& set, const std::string& prefix, int channels,
                                            int contextWidth, int heads, int groups)
{
    SpatialTransformer t;
    t.channels = channels;
    const int64_t C = channels;
    t.norm = GroupNorm::load(set, prefix + ".norm", channels, groups, 1e-6f);
    t.projectIn = Conv2d::load(set, prefix + ".proj_in", channels, channels, 1);
    t.projectOut = Conv2d::load(set, prefix + ".proj_out", channels, channels, 1);
    const std::string block = prefix + ".transformer_blocks.0.";
    t.norm1Weight = set.floats(block + "norm1.weight", {C});
    t.norm1Bias = set.floats(block + "norm1.bias", {C});
    t.norm2Weight = set.floats(block + "norm2.weight", {C});
    t.norm2Bias = set.floats(block + "norm2.bias", {C});
    t.norm3Weight = set.floats(block + "norm3.weight", {C});
    t.norm3Bias = set.floats(block + "norm3.bias", {C});
    t.selfAttention = Attention::load(set, block + "attn1", channels, channels, heads, false);
    t.crossAttention = Attention::load(set, block + "attn2", channels, contextWidth, heads, false);
    t.feedIn = Dense::load(set, block + "ff.net.0.proj", 8 * C, C, true);
    t.feedOut = Dense::load(set, block + "ff.net.2", C, 4 * C, true);
    return t;
}

FeatureMap SpatialTransformer::run(ThreadPool& pool, const FeatureMap& x, const float* context,
                                   int64_t contextTokens) const
{
    FeatureMap h = x;
    norm.run(pool, h, false);
    h = projectIn.run(pool, h);
    const int64_t tokens = h.pixels(), rows = int64_t(x.batch) * tokens;
    const int C = channels;
    std::vector<float> normed(h.data.size()), delta(h.data.size());
    auto residual = [&] {
        for (size_t i = 0; i < delta.size(); ++i)
            h.data[i] += delta[i];
    };
    layerNormRows(h.data.data(), normed.data(), rows, C, norm1Weight, norm1Bias, 1e-5f);
    selfAttention.run(pool, x.batch, tokens, normed.data(), nullptr, 0, delta.data());
    residual();
    layerNormRows(h.data.data(), normed.data(), rows, C, norm2Weight, norm2Bias, 1e-5f);
    crossAttention.run(pool, x.batch, tokens, normed.data(), context, contextTokens, delta.data());
    residual();
    layerNormRows(h.data.data(), normed.data(), rows, C, norm3Weight, norm3Bias, 1e-5f);
    // GEGLU: the first half of the projection gated by the GELU of the second.
    std::vector<float> wide(size_t(rows) * 8 * C), gated(size_t(rows) * 4 * C);
    feedIn.run(pool, rows, normed.data(), wide.data());
    pool.parallelFor(rows, 64, [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; ++r)
            for (int i = 0; i < 4 * C; ++i)
                gated[size_t(r) * 4 * C + i] = wide[size_t(r) * 8 * C + i] * gelu(wide[size_t(r) * 8 * C + 4 * C + i]);
    });
    feedOut.run(pool, rows, gated.data(), delta.data());
    residual();
    h = projectOut.run(pool, h);
    for (size_t i = 0; i < h.data.size(); ++i)
        h.data[i] += x.data[i];
    return h;
}

FeatureMap upsampleNearest(const FeatureMap& x)
{
    FeatureMap y(x.batch, x.height * 2, x.width * 2, x.channels);
    const int C = x.channels;
    for (int b = 0; b < x.batch; ++b)
        for (int oy = 0; oy < y.height; ++oy)
            for (int ox = 0; ox < y.width; ++ox) {
                const float* s = &x.data[((int64_t(b) * x.height + oy / 2) * x.width + ox / 2) * C];
                std::copy(s, s + C, &y.data[((int64_t(b) * y.height + oy) * y.width + ox) * C]);
            }
    return y;
}

FeatureMap concatChannels(const FeatureMap& a, const FeatureMap& b)
{
    FeatureMap y(a.batch, a.height, a.width, a.channels + b.channels);
    for (int64_t p = 0; p < int64_t(a.batch) * a.pixels(); ++p) {
        std::copy_n(&a.data[size_t(p) * a.channels], a.channels, &y.data[size_t(p) * y.channels]);
        std::copy_n(&b.data[size_t(p) * b.channels], b.channels, &y.data[size_t(p) * y.channels + a.channels]);
    }
    return y;
}

void layerNormRows(const float* in, float* out, int64_t rows, int width, const std::vector<float>& weight,
                   const std::vector<float>& bias, float epsilon)
{
    for (int64_t t = 0; t < rows; ++t) {
        const float* x = in + t * width;
        float* y = out + t * width;
        double mean = 0, variance = 0;
        for (int i = 0; i < width; ++i)
            mean += x[i];
        mean /= width;
        for (int i = 0; i < width; ++i)
            variance += (x[i] - mean) * (x[i] - mean);
        variance /= width;
        const float scale = float(1.0 / std::sqrt(variance + epsilon));
        for (int i = 0; i < width; ++i)
            y[i] = float(x[i] - mean) * scale * weight[i] + bias[i];
    }
}

} // namespace wyvra::llm::diffusion
