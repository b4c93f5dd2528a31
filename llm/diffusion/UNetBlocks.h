#pragma once

#include "llm/kernels/HalfMatmul.h"
#include "llm/kernels/PackedConv.h"

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace wyvra::llm {
class ThreadPool;
}

namespace wyvra::llm::diffusion {

class TensorSet;

// Large buffers kept when freed and handed out again for the same size: every step of a run asks
// for the same sizes, and fresh pages (each one cleared and mapped by the system) cost as much as
// some layers. Kept within a bound; releaseLargeBuffers() gives them all back (after a run).
void* takeLargeBuffer(size_t bytes);
void giveLargeBuffer(void* data, size_t bytes);
void releaseLargeBuffers();
inline constexpr size_t kLargeBuffer = size_t(4) << 20;

// Values that whoever makes them writes whole: left uninitialised when allocated, since clearing
// the hundreds of megabytes a step allocates costs as much as some of its layers.
template<class T>
struct UninitializedAllocator : std::allocator<T> {
    template<class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template<class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    T* allocate(size_t n)
    {
        return n * sizeof(T) >= kLargeBuffer ? static_cast<T*>(takeLargeBuffer(n * sizeof(T))) : std::allocator<T>::allocate(n);
    }
    void deallocate(T* p, size_t n)
    {
        if (n * sizeof(T) >= kLargeBuffer)
            giveLargeBuffer(p, n * sizeof(T));
        else
            std::allocator<T>::deallocate(p, n);
    }
    template<class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        if constexpr (sizeof...(Args) == 0)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using Floats = std::vector<float, UninitializedAllocator<float>>;

// Feature maps of a batch of images, pixel-major: data[(b · height · width + pixel) · channels + c],
// so a map's pixels are the tokens of its attention and the rows of its convolutions' products.
struct FeatureMap {
    int batch = 0, height = 0, width = 0, channels = 0;
    Floats data;

    FeatureMap() = default;
    FeatureMap(int b, int h, int w, int c) : batch(b), height(h), width(w), channels(c), data(size_t(b) * h * w * c) {}
    int64_t pixels() const { return int64_t(height) * width; }
};

// A linear layer: y = W x (+ b) over rows of values.
struct Dense {
    HalfMatrix weight;
    PackedWeights packed; // for many tokens on AVX-512; then `weight`'s pages are given back
    std::vector<float> bias; // empty: none

    // `manyTokens`: the layer runs over a map's pixels or a text's tokens, so it is packed.
    static Dense load(const TensorSet& set, const std::string& prefix, int64_t out, int64_t in, bool bias,
                      bool manyTokens = false);
    // out[t · rows] for `tokens` rows of `in` (t · cols apart).
    void run(ThreadPool& pool, int64_t tokens, const float* in, float* out) const;
};

struct GroupNorm;

// How a convolution reads its input map: normalised by a GroupNorm (then through SiLU), or
// doubled in height and width (nearest neighbour), as it is read, instead of through a copy.
struct ConvInput {
    const GroupNorm* norm = nullptr;
    bool silu = false;
    bool doubled = false;
};

// A square convolution with zero padding of half its size, stride 1 or 2.
struct Conv2d {
    HalfMatrix weight; // out × (in · k · k), the file's order
    PackedWeights packed; // on AVX-512; then `weight`'s pages are given back
    std::vector<float> bias;
    int in = 0, out = 0, kernel = 1, stride = 1;
    // From this many output pixels a run (batch · height · width) on, a 3×3 convolution of stride 1
    // goes by Winograd's F(4×4, 3×3) where it may (winograd::available); 0: always direct. Below
    // it, making the weights' 36 matrices again for the run costs more than the products save.
    int64_t winogradPixels = kWinogradPixels;
    static constexpr int64_t kWinogradPixels = 512;
    // What those 36 matrices may take at a time (a slice of the output panels after another); 0: 64 MB.
    int64_t winogradWeightBytes = 0;

    static Conv2d load(const TensorSet& set, const std::string& prefix, int in, int out, int kernel, int stride = 1);
    // imageBias: batch × out values in place of the bias (the bias plus a step's shift per image),
    // or null. residual: a map of the output's shape added to it, or null.
    FeatureMap run(ThreadPool& pool, const FeatureMap& x, const float* imageBias = nullptr,
                   const FeatureMap* residual = nullptr, ConvInput input = {}) const;
};

struct GroupNorm {
    std::vector<float> weight, bias;
    int groups = 32;
    float epsilon = 1e-5f;

    static GroupNorm load(const TensorSet& set, const std::string& prefix, int channels, int groups, float epsilon);
    // Normalises in place, then applies SiLU when asked.
    void run(ThreadPool& pool, FeatureMap& x, bool silu) const;
    // What normalising x does to each image's channels: v · scale + shift (batch × channels each).
    void coefficients(ThreadPool& pool, const FeatureMap& x, std::vector<float>& scale, std::vector<float>& shift) const;
};

// A residual block: GroupNorm, SiLU, 3×3 convolution, plus the step's embedding per channel, then the
// same again, added to the input (through a 1×1 convolution when the channel count changes).
struct ResnetBlock {
    GroupNorm norm1, norm2;
    Conv2d conv1, conv2, shortcut;
    Dense timeProjection; // absent (no weight) in the VAE
    bool hasShortcut = false;

    static ResnetBlock load(const TensorSet& set, const std::string& prefix, int in, int out, int timeWidth,
                            int groups, float epsilon);
    // `time`: batch × timeWidth values already through SiLU, or null.
    FeatureMap run(ThreadPool& pool, const FeatureMap& x, const float* time) const;
};

// Multi-head attention of a map's pixels over themselves or over a context (the text's states).
struct Attention {
    Dense query, key, value, out;
    int heads = 1;

    static Attention load(const TensorSet& set, const std::string& prefix, int width, int contextWidth, int heads,
                          bool projectionBias);
    // The same with the four projections' own names (older files call them query, key, value and
    // proj_attn).
    static Attention load(const TensorSet& set, const std::string& prefix, const char* const names[4], int width,
                          int contextWidth, int heads, bool projectionBias);
    // x: batch × tokens × width, in place adds nothing: writes out (same shape). context: batch ×
    // contextTokens × contextWidth, or null for self-attention.
    void run(ThreadPool& pool, int batch, int64_t tokens, const float* x, const float* context, int64_t contextTokens,
             float* result) const;
};

// The UNet's spatial transformer: GroupNorm, 1×1 projection in, one block of self-attention,
// cross-attention over the text and a GEGLU feed-forward (each after a LayerNorm, each residual),
// 1×1 projection out, added to the input.
struct SpatialTransformer {
    GroupNorm norm;
    Conv2d projectIn, projectOut;
    std::vector<float> norm1Weight, norm1Bias, norm2Weight, norm2Bias, norm3Weight, norm3Bias;
    Attention selfAttention, crossAttention;
    Dense feedIn, feedOut;
    int channels = 0;

    static SpatialTransformer load(const TensorSet& set, const std::string& prefix, int channels, int contextWidth,
                                   int heads, int groups);
    // `copies` > 1: x is one image that stands for that many alike ones, each with its own context.
    // What comes before the cross-attention runs once, and the result holds all the copies.
    FeatureMap run(ThreadPool& pool, const FeatureMap& x, const float* context, int64_t contextTokens,
                   int copies = 1) const;
};

// The images of x, then the same again, `copies` times in all.
FeatureMap repeated(const FeatureMap& x, int copies);
// Nearest-neighbour doubling of height and width.
FeatureMap upsampleNearest(const FeatureMap& x);
// Channels of a, then of b, per pixel, on the pool's threads.
FeatureMap concatChannels(ThreadPool& pool, const FeatureMap& a, const FeatureMap& b);
// LayerNorm over rows of `width` values.
void layerNormRows(ThreadPool& pool, const float* in, float* out, int64_t rows, int width, const std::vector<float>& weight,
                   const std::vector<float>& bias, float epsilon);
// x[i] += y[i] over n values, on the pool's threads.
void addInPlace(ThreadPool& pool, float* x, const float* y, int64_t n);

inline float silu(float x) { return x / (1.f + std::exp(-x)); }

} // namespace wyvra::llm::diffusion
