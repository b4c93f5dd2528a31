/*
 * Implements the layers the image networks are built from, all run on a thread pool over maps with
 * the channels of a pixel side by side. Dense and Conv2d repack their weights at load where the
 * packed kernels run and otherwise multiply from the mapped matrix. Residual blocks, attention and
 * the transformer are built on them, passing normalisation, bias and residual into the
 * convolutions to save passes over memory. Two process-wide stores, of large buffers and of
 * Winograd matrices, stay filled under their own locks until releaseLargeBuffers().
 */
#include "llm/diffusion/UNetBlocks.h"

#include "llm/diffusion/ModelFolder.h"
#include "llm/kernels/GatedActivation.h"
#include "llm/kernels/QuantizedMatmul.h"
#include "llm/kernels/WinogradConv.h"
#include "llm/model/ModelFileError.h"
#include "llm/runtime/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace wyvra::llm::diffusion {

namespace {

// Output pixels per task of a convolution: enough rows for the product to run well, few enough
// that the gathered inputs stay in cache.
constexpr int64_t kConvPixels = 64;
// Queries per attention task, which also sizes its score rows: 4,096 tokens make 86 blocks, the
// last with 16 rows.
constexpr int64_t kQueryBlock = 48;
// Keys whose transposed rows lie together: a tile's width on AVX-512, three on AVX2.
constexpr int64_t kKeyBlock = 48;


// Once packed, a matrix's mapped pages are only read again by the plain path, so they leave the
// resident set instead of doubling the weights' memory.
void givePagesBack(const HalfMatrix& m)
{
    // The start is rounded up and the end down, since the pages at the edges may hold parts of
    // neighbouring tensors. With 4,096-byte pages, 10,000 bytes at address 5,000 release the
    // single page from 8,192 to 12,288. A matrix within one page gives an end at or before the
    // start and is left alone.
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE)), start = reinterpret_cast<uintptr_t>(m.data);
    const uintptr_t begin = (start + page - 1) & ~(page - 1), end = (start + uintptr_t(m.weightBytes())) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

// An empty result is how the run methods learn that they must multiply from the mapped matrix
// instead, so the pages are given back after packing and not otherwise. `taps` is the number of
// kernel positions, 1 for a dense layer.
PackedWeights packWhereItRuns(const HalfMatrix& m, int inputs, int taps)
{
    if (!packedConvAvailable())
        return {};
    PackedWeights packed = PackedWeights::pack(m, inputs, taps);
    givePagesBack(m);
    return packed;
}

} // namespace

namespace {

// What the kept buffers may add to the run's memory.
constexpr size_t kKeptBytes = size_t(384) << 20;

// The mutex guards the other three members, which change together: `bytes` is the sum of the sizes
// in `free`, and every buffer in `free` that came from takeLargeBuffer also has its entry in
// `sizes`.
struct KeptBuffers {
    std::mutex mutex;
    std::multimap<size_t, void*> free; // by their true size
    std::map<void*, size_t> sizes;     // every large buffer out or kept: its true size
    // Counts the idle buffers, not those handed out.
    size_t bytes = 0;
};

KeptBuffers& keptBuffers()
{
    static KeptBuffers* kept = new KeptBuffers; // outlives every map, whenever it is freed
    return *kept;
}

} // namespace

// The contents are not cleared: a kept buffer still holds what its last user wrote. Throws
// std::bad_alloc when the system has no memory.
void* takeLargeBuffer(size_t bytes)
{
    // The smallest kept buffer that holds `bytes`, if it is not more than twice as large: its pages
    // are in memory already, where a new buffer's would each be faulted in.
    KeptBuffers& kept = keptBuffers();
    std::lock_guard lock(kept.mutex);
    // A request for 10 MB takes a kept buffer of 16 MB but not one of 24 MB, which would tie up
    // too much for too little.
    if (auto it = kept.free.lower_bound(bytes); it != kept.free.end() && it->first <= 2 * bytes) {
        void* data = it->second;
        // The buffer leaves the idle list but keeps its entry in `sizes`, from which
        // giveLargeBuffer learns its true size.
        kept.bytes -= it->first;
        kept.free.erase(it);
        return data;
    }
    // In huge pages where the system gives them on request: a map's pages are then faulted in 512
    // at a time, not one by one.
    constexpr size_t kHugePage = size_t(2) << 20;
    // aligned_alloc wants a multiple of the alignment: 5 MB become 6 MB.
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* data = std::aligned_alloc(kHugePage, rounded);
    if (!data)
        throw std::bad_alloc();
    // This is a hint, so its result is not looked at. Without huge pages the buffer works the
    // same.
    madvise(data, rounded, MADV_HUGEPAGE);
    kept.sizes[data] = rounded;
    return data;
}

void giveLargeBuffer(void* data, size_t bytes)
{
    KeptBuffers& kept = keptBuffers();
    std::lock_guard lock(kept.mutex);
    const auto size = kept.sizes.find(data);
    // A reused buffer may be up to twice as large as its user asked for. Filing it under the
    // requested size would make it look smaller than it is and let the total drift past the limit.
    const size_t trueBytes = size != kept.sizes.end() ? size->second : bytes;
    // Beyond the limit the buffer goes back to the system: with 300 MB kept, one of 100 MB is
    // freed.
    if (kept.bytes + trueBytes <= kKeptBytes) {
        kept.free.emplace(trueBytes, data);
        kept.bytes += trueBytes;
        return;
    }
    // The entry goes with the memory, since the allocator may hand out the same address again for
    // something else.
    if (size != kept.sizes.end())
        kept.sizes.erase(size);
    std::free(data);
}

namespace {

// The Winograd matrices of the convolution in progress, kept between convolutions so that a layer
// reuses the pages of the one before (each run makes its own again), until releaseLargeBuffers.
struct WinogradScratch {
    // Held for a whole Winograd convolution, so a second one waits instead of overwriting the
    // matrices in use.
    std::mutex mutex;
    std::unique_ptr<winograd::Weights> weights;
};

WinogradScratch& winogradScratch()
{
    static WinogradScratch* scratch = new WinogradScratch;
    return *scratch;
}

// A band's window points and products together take at most this much, so that they stay in the
// last-level cache between the transforms and the products.
constexpr int64_t kWinogradBandBytes = int64_t(32) << 20;
// The weights' 36 matrices take at most this much at a time: a layer with more (1280 channels to
// 1280 take 236 MB) goes a slice of its output panels after another, each over the whole map.
constexpr int64_t kWinogradWeightBytes = int64_t(64) << 20;

// y (batch × H × W × out) from the padded input (one pixel of zeros around each image, Hp × Wp),
// slice of output panels by slice and band of tile rows by band: each band's windows transformed,
// their 36 products, and the products transformed to pixels with bias and residual.
void convolveWinograd(ThreadPool& pool, const Conv2d& conv, const float* padded, int batch, int H, int W,
                      const std::function<const float*(int64_t)>& biasOf, const float* residual, float* y)
{
    using namespace winograd;
    WinogradScratch& scratch = winogradScratch();
    std::lock_guard lock(scratch.mutex);
    if (!scratch.weights)
        scratch.weights = std::make_unique<Weights>();
    Weights& weights = *scratch.weights;
    const int in = conv.in, out = conv.out, Hp = H + 2, Wp = W + 2;
    // The bytes one panel of outputs takes in all the transformed matrices together.
    const int64_t panelBytes = int64_t(kPoints) * PackedWeights::width * in * int64_t(sizeof(float));
    const int panels = conv.packed.panels();
    const int64_t weightBytes = conv.winogradWeightBytes > 0 ? conv.winogradWeightBytes : kWinogradWeightBytes;
    // At least one panel, even if that one alone exceeds the limit. With 1,280 inputs, 64 MB hold
    // the matrices of 364 outputs, rounded down to whole panels.
    const int slicePanels = int(std::clamp<int64_t>(weightBytes / panelBytes, 1, panels));
    const int sliceWidth = std::min(out, slicePanels * PackedWeights::width);
    // Rounded up, so the last tiles may reach past the map. The sizes passed to outputTile below
    // cut them off.
    const int tilesY = (H + kTile - 1) / kTile, tilesX = (W + kTile - 1) / kTile;
    // The tile rows of all images are counted through, so a band may span two images. tileAt finds
    // the image again.
    const int64_t tileRows = int64_t(batch) * tilesY;
    const int64_t tileBytes = int64_t(kPoints) * (in + sliceWidth) * int64_t(sizeof(float));
    // At least one tile row, however wide the map, and at most all of them.
    const int64_t bandRows = std::clamp<int64_t>(kWinogradBandBytes / (tileBytes * tilesX), 1, tileRows);
    // Sized for the fullest band and widest slice. Both are laid out point by point, then tile by
    // tile, then channel by channel.
    Floats points(size_t(kPoints * bandRows * tilesX * in)), products(size_t(kPoints * bandRows * tilesX * sliceWidth));
    static const int64_t kNoOffset = 0;
    constexpr int kChannelRun = 32;
    // The weights are transformed in tasks of one panel and up to 32 input channels: 320 inputs
    // give 10 tasks per panel.
    const int64_t channelRuns = (in + kChannelRun - 1) / kChannelRun;
    for (int firstPanel = 0; firstPanel < panels; firstPanel += slicePanels) {
        const int count = std::min(slicePanels, panels - firstPanel), o0 = firstPanel * PackedWeights::width;
        weights.shape(conv.packed, firstPanel, count);
        // The last slice may be narrower than sliceWidth, so the product offsets below use this
        // width.
        const int width = weights.points[0].outputs; // this slice's output channels
        pool.parallelFor(count * channelRuns, 1, [&](int64_t begin, int64_t end) {
            for (int64_t task = begin; task < end; ++task) {
                const int c0 = int(task % channelRuns) * kChannelRun;
                weights.transform(conv.packed, firstPanel + int(task / channelRuns), c0, std::min(in, c0 + kChannelRun));
            }
        });
        for (int64_t r0 = 0; r0 < tileRows; r0 += bandRows) {
            // The last band may be shorter, and strides between points follow its own tile count,
            // not the largest one.
            const int64_t T = (std::min(tileRows, r0 + bandRows) - r0) * tilesX;
            auto tileAt = [&](int64_t t, int& b, int& top, int& left) {
                const int64_t row = r0 + t / tilesX;
                b = int(row / tilesY);
                top = int(row % tilesY) * kTile;
                left = int(t % tilesX) * kTile;
            };
            pool.parallelFor(T, 4, [&](int64_t begin, int64_t end) {
                for (int64_t t = begin; t < end; ++t) {
                    int b, top, left;
                    tileAt(t, b, top, left);
                    // A window starts at the tile's corner counted in the padded map, which is one
                    // pixel up and left of the tile in the output. At the lower and right edges
                    // fewer rows and columns are left, and their number is passed along.
                    inputTile(padded + ((int64_t(b) * Hp + top) * Wp + left) * in, int64_t(Wp) * in, in,
                              std::min(kWindow, Hp - top), std::min(kWindow, Wp - left), in, points.data() + t * in,
                              T * in);
                }
            });
            const int64_t blocks = (T + kConvPixels - 1) / kConvPixels, perPoint = count * blocks;
            pool.parallelFor(kPoints * perPoint, 1, [&](int64_t begin, int64_t end) {
                while (begin < end) {
                    // A thread's range may run across several points, each with its own matrix, so
                    // it is cut at their borders. With 40 tasks per point, the range 30 to 90
                    // becomes 30 to 40, 40 to 80 and 80 to 90.
                    const int64_t point = begin / perPoint, last = std::min(end, (point + 1) * perPoint);
                    const PackedWeights& matrix = weights.points[size_t(point)];
                    const float* from = points.data() + point * T * in;
                    float* to = products.data() + point * T * width;
                    inPanelGroups(matrix, begin - point * perPoint, last - point * perPoint, blocks,
                                  [&](int panel, int64_t block, DepthRange depth) {
                                      const int64_t t0 = block * kConvPixels;
                                      // The tiles are multiplied like the pixels of a 1 × 1
                                      // convolution. Bias and residual are left out, as they
                                      // belong to pixels and these are still transformed values.
                                      packedConv(matrix, panel, from + t0 * in, in, &kNoOffset,
                                                 int(std::min(kConvPixels, T - t0)), nullptr, nullptr, to + t0 * width,
                                                 width, depth);
                                  });
                    begin = last;
                }
            });
            // The products of all points of a tile must be finished before it can be turned into
            // pixels, hence a separate pass.
            pool.parallelFor(T, 4, [&](int64_t begin, int64_t end) {
                for (int64_t t = begin; t < end; ++t) {
                    int b, top, left;
                    tileAt(t, b, top, left);
                    const int64_t first = (int64_t(b) * H + top) * W + left;
                    const float* shift = biasOf(b);
                    // Bias, residual and output are shifted by the same o0, so that each slice
                    // fills its own channels of the map.
                    outputTile(products.data() + t * width, T * width, width, shift ? shift + o0 : nullptr,
                               residual ? residual + first * out + o0 : nullptr, y + first * out + o0,
                               int64_t(W) * out, out, std::min(kTile, H - top), std::min(kTile, W - left));
                }
            });
        }
    }
}

} // namespace

// Frees the idle buffers and the Winograd matrices. Buffers in use keep their entries and can
// still be given back later.
void releaseLargeBuffers()
{
    {
        WinogradScratch& scratch = winogradScratch();
        std::lock_guard lock(scratch.mutex);
        // The matrices go first, in a scope of their own: the first lock is released before the
        // second is taken, and whatever they might hand to the idle list is freed below as well.
        scratch.weights.reset();
    }
    KeptBuffers& kept = keptBuffers();
    std::lock_guard lock(kept.mutex);
    for (const auto& [bytes, data] : kept.free) {
        kept.sizes.erase(data);
        std::free(data);
    }
    kept.free.clear();
    kept.bytes = 0;
}

// `manyTokens` asks for packed weights. Layers run on a token or two, such as the time
// embedding's, do without, since run() uses packed weights from 8 tokens on.
Dense Dense::load(const TensorSet& set, const std::string& prefix, int64_t out, int64_t in, bool bias, bool manyTokens)
{
    Dense d;
    d.weight = set.matrix(prefix + ".weight", out, in);
    if (bias)
        d.bias = set.floats(prefix + ".bias", {out});
    if (manyTokens)
        d.packed = packWhereItRuns(d.weight, int(in), 1);
    return d;
}

// Reads tokens × weight.cols values and writes tokens × weight.rows. The two paths divide the work
// differently, but in both each task writes its own rectangle of the output, so no locking is
// needed.
void Dense::run(ThreadPool& pool, int64_t tokens, const float* in, float* out) const
{
    if (!packed.empty() && tokens >= 8 && packedConvAvailable()) {
        constexpr int64_t kChunk = 64;
        static const int64_t kNoOffset = 0;
        // Tokens are treated as pixels of a 1 × 1 convolution, 64 at a time: 100 tokens make
        // chunks of 64 and 36.
        const int64_t chunks = (tokens + kChunk - 1) / kChunk, cols = weight.cols, rows = weight.rows;
        // Panel-major, so that a thread's consecutive tasks share a group of panels in its cache.
        pool.parallelFor(packed.panels() * chunks, 1, [&](int64_t begin, int64_t end) {
            inPanelGroups(packed, begin, end, chunks, [&](int panel, int64_t chunk, DepthRange depth) {
                const int64_t t0 = chunk * kChunk;
                packedConv(packed, panel, in + t0 * cols, cols, &kNoOffset, int(std::min(kChunk, tokens - t0)),
                           bias.empty() ? nullptr : bias.data(), nullptr, out + t0 * rows, rows, depth);
            });
        });
        return;
    }
    constexpr int64_t kTokens = 64, kRows = 64;
    const int64_t tokenBlocks = (tokens + kTokens - 1) / kTokens, rowBlocks = (weight.rows + kRows - 1) / kRows;
    pool.parallelFor(tokenBlocks * rowBlocks, 1, [&](int64_t begin, int64_t end) {
        for (int64_t task = begin; task < end; ++task) {
            // Tasks count through the row blocks first. With 100 tokens and 320 rows there are 2 ×
            // 5 tasks, and task 7 starts at token 64 and row 128.
            const int64_t t0 = (task / rowBlocks) * kTokens, r0 = (task % rowBlocks) * kRows;
            const int count = int(std::min(kTokens, tokens - t0));
            halfMatmul(weight, in + t0 * weight.cols, weight.cols, count, bias.empty() ? nullptr : bias.data(),
                       out + t0 * weight.rows, weight.rows, int(r0), int(std::min<int64_t>(r0 + kRows, weight.rows)));
        }
    });
}

// The set checks the exact shape, outputs first, then inputs, then the kernel's rows and columns.
// The plain path in run() gathers its inputs in that same order.
Conv2d Conv2d::load(const TensorSet& set, const std::string& prefix, int in, int out, int kernel, int stride)
{
    Conv2d c;
    c.in = in;
    c.out = out;
    c.kernel = kernel;
    c.stride = stride;
    c.weight = set.matrix(prefix + ".weight", {out, in, kernel, kernel});
    c.bias = set.floats(prefix + ".bias", {out});
    c.packed = packWhereItRuns(c.weight, in, kernel * kernel);
    return c;
}

// `imageBias`, one row of `out` values per image, replaces the layer's own bias, so it must
// already contain it. `residual` is added to the result and must have its shape.
FeatureMap Conv2d::run(ThreadPool& pool, const FeatureMap& x, const float* imageBias, const FeatureMap* residual,
                       ConvInput input) const
{
    const int pad = kernel / 2;
    // Normalising and doubling on the way need the padded copy, which a 1 × 1 kernel does not
    // make.
    const bool fused = !packed.empty() && packedConvAvailable() && pad > 0;
    if ((input.norm || input.doubled) && !fused) {
        // Paths that read the map in place get it normalised or doubled first.
        FeatureMap source = input.doubled ? upsampleNearest(x) : x;
        if (input.norm)
            input.norm->run(pool, source, input.silu);
        return run(pool, source, imageBias, residual);
    }
    const int inHeight = input.doubled ? 2 * x.height : x.height, inWidth = input.doubled ? 2 * x.width : x.width;
    // Padding by half the kernel keeps the size at stride 1. A side of 64 with kernel 3 and stride
    // 2 gives (64 + 2 - 3) / 2 + 1 = 32.
    const int H = (inHeight + 2 * pad - kernel) / stride + 1, W = (inWidth + 2 * pad - kernel) / stride + 1;
    FeatureMap y(x.batch, H, W, out);
    const int64_t pixels = int64_t(H) * W, blocks = (pixels + kConvPixels - 1) / kConvPixels;
    if (!packed.empty() && packedConvAvailable()) {
        // The input with its zero border, so that every output pixel reads all taps at fixed offsets;
        // normalised or doubled on the way.
        const int Hp = inHeight + 2 * pad, Wp = inWidth + 2 * pad;
        Floats padded;
        const float* source = x.data.data();
        if (pad > 0) {
            std::vector<float> scale, shift;
            // The coefficients come from the map before doubling. Doubling repeats each pixel four
            // times, which leaves the mean and variance of a group as they were.
            if (input.norm)
                input.norm->coefficients(pool, x, scale, shift);
            padded.resize(size_t(x.batch) * Hp * Wp * in);
            float* target = padded.data();
            pool.parallelFor(int64_t(x.batch) * Hp, 4, [&](int64_t begin, int64_t end) {
                for (int64_t r = begin; r < end; ++r) {
                    float* row = target + r * Wp * in;
                    const int64_t b = r / Hp;
                    const int iy = int(r % Hp) - pad;
                    // Rows above and below the image are zero throughout.
                    if (iy < 0 || iy >= inHeight) {
                        std::fill_n(row, int64_t(Wp) * in, 0.f);
                        continue;
                    }
                    std::fill_n(row, int64_t(pad) * in, 0.f);
                    float* inside = row + int64_t(pad) * in;
                    if (input.doubled) {
                        const float* from = x.data.data() + (b * x.height + iy / 2) * int64_t(x.width) * in;
                        for (int ix = 0; ix < inWidth; ++ix)
                            std::copy_n(from + int64_t(ix / 2) * in, in, inside + int64_t(ix) * in);
                    } else {
                        std::copy_n(x.data.data() + (b * x.height + iy) * int64_t(x.width) * in, int64_t(x.width) * in, inside);
                    }
                    // Applied to the inside of the row alone: the border has to be zero after
                    // normalisation, and running it through here would turn it into the shift.
                    if (input.norm)
                        scaleShift(inside, inWidth, in, &scale[size_t(b) * in], &shift[size_t(b) * in], input.silu);
                    std::fill_n(row + int64_t(pad + inWidth) * in, int64_t(pad) * in, 0.f);
                }
            });
            source = target;
        }
        // Distances from a pixel's top left tap to each tap, in floats. With a padded width of 66
        // and 320 channels the centre of a 3 × 3 kernel lies (66 + 1) × 320 = 21,440 further on.
        std::vector<int64_t> offsets(size_t(kernel) * kernel);
        for (int ky = 0; ky < kernel; ++ky)
            for (int kx = 0; kx < kernel; ++kx)
                offsets[size_t(ky) * kernel + kx] = (int64_t(ky) * Wp + kx) * in;
        const int64_t panels = packed.panels();
        const float* residualData = residual ? residual->data.data() : nullptr;
        auto biasOf = [&](int64_t b) -> const float* {
            return imageBias ? imageBias + b * out : bias.empty() ? nullptr : bias.data();
        };
        // Taken for 3 × 3 kernels at stride 1 on maps with enough pixels over the batch; a
        // winogradPixels of 0 turns it off. The one-pixel border this path needs is what such a
        // kernel has been given above.
        if (kernel == 3 && stride == 1 && winogradPixels > 0 && x.batch * pixels >= winogradPixels
            && winograd::available(in, out)) {
            convolveWinograd(pool, *this, source, x.batch, H, W, biasOf, residualData, y.data.data());
            return y;
        }
        if (kernel == 1 && stride == 1) {
            // Pixels in runs, each within one image (the bias may differ per image).
            const int64_t runs = x.batch * blocks;
            pool.parallelFor(panels * runs, 1, [&](int64_t begin, int64_t end) {
                inPanelGroups(packed, begin, end, runs, [&](int panel, int64_t item, DepthRange depth) {
                    const int64_t b = item / blocks, p0 = (item % blocks) * kConvPixels, first = b * pixels + p0;
                    packedConv(packed, panel, source + first * in, in, offsets.data(),
                               int(std::min(kConvPixels, pixels - p0)), biasOf(b),
                               residualData ? residualData + first * out : nullptr, y.data.data() + first * out, out,
                               depth);
                });
            });
        } else {
            // One output row per task, panel-major so that a thread's tasks share the panel's weights
            // (or a group of panels, each row over the group: the decoder's narrow layers at 512
            // pixels then read each row's inputs once from memory, not once per panel).
            const int64_t rows = int64_t(x.batch) * H;
            pool.parallelFor(panels * rows, 1, [&](int64_t begin, int64_t end) {
                inPanelGroups(packed, begin, end, rows, [&](int panel, int64_t row, DepthRange depth) {
                    const int64_t b = row / H, oy = row % H, first = (b * H + oy) * W;
                    // The stride moves the start within the padded map: output row oy reads from
                    // padded row oy × stride, whose border already accounts for the padding.
                    packedConv(packed, panel, source + ((b * Hp + oy * stride) * Wp) * in, int64_t(stride) * in,
                               offsets.data(), W, biasOf(b), residualData ? residualData + first * out : nullptr,
                               y.data.data() + first * out, out, depth);
                });
            });
        }
        return y;
    }
    // The path without packed weights: each output pixel's inputs are gathered into one row, and
    // the convolution becomes a matrix product.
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
                        // Taps that fall outside the image count as zero, as the border of the
                        // packed path does.
                        const int iy = oy * stride + ky - pad, ix = ox * stride + kx - pad;
                        const bool inside = iy >= 0 && iy < x.height && ix >= 0 && ix < x.width;
                        const float* source = inside ? image + (int64_t(iy) * x.width + ix) * in : nullptr;
                        // For kernel 3, the centre tap of channel 2 goes to (2 × 3 + 1) × 3 + 1 =
                        // 22.
                        for (int c = 0; c < in; ++c)
                            row[(c * kernel + ky) * kernel + kx] = inside ? source[c] : 0.f;
                    }
            }
            halfMatmul(weight, gathered.data(), cols, count, imageBias ? imageBias + b * out : bias.data(),
                       y.data.data() + (b * pixels + p0) * out, out, 0, out);
        }
    });
    // The packed paths add the residual while they write the output. Here it takes a pass of its
    // own.
    if (residual)
        for (size_t i = 0; i < y.data.size(); ++i)
            y.data[i] += residual->data[i];
    return y;
}

// An uneven split is refused because coefficients() finds a channel's group by a plain division.
GroupNorm GroupNorm::load(const TensorSet& set, const std::string& prefix, int channels, int groups, float epsilon)
{
    if (groups < 1 || channels % groups != 0)
        throw ModelFileError(prefix + ": " + std::to_string(channels) + " channels do not split into "
                             + std::to_string(groups) + " groups");
    return GroupNorm{set.floats(prefix + ".weight", {channels}), set.floats(prefix + ".bias", {channels}), groups,
                     epsilon};
}

// Works in place. The coefficients are complete before the first pixel is overwritten, since they
// depend on the whole image.
void GroupNorm::run(ThreadPool& pool, FeatureMap& x, bool applySilu) const
{
    std::vector<float> scale, shift;
    coefficients(pool, x, scale, shift);
    const int C = x.channels;
    const int64_t P = x.pixels();
    constexpr int64_t kRun = 128;
    const int64_t runs = (P + kRun - 1) / kRun;
    pool.parallelFor(int64_t(x.batch) * runs, 1, [&](int64_t begin, int64_t end) {
        for (int64_t task = begin; task < end; ++task) {
            const int64_t b = task / runs, p0 = (task % runs) * kRun, p1 = std::min(P, p0 + kRun);
            scaleShift(x.data.data() + (b * P + p0) * C, p1 - p0, C, &scale[size_t(b) * C], &shift[size_t(b) * C],
                       applySilu);
        }
    });
}

// Folds the normalisation and the learned weight and bias into one factor and one summand per
// image and channel. With mean 2, variance 4, weight 3 and bias 1 the scale is about 1.5 and the
// shift about -2: a value of 4 gives 4, as (4 - 2) / 2 × 3 + 1 does.
void GroupNorm::coefficients(ThreadPool& pool, const FeatureMap& x, std::vector<float>& scale,
                             std::vector<float>& shift) const
{
    // Two passes over runs of whole pixels (channels side by side in memory): the groups' sums,
    // then their squared distances from the mean.
    const int C = x.channels, size = C / groups;
    const int64_t P = x.pixels();
    constexpr int64_t kRun = 128;
    const int64_t runs = (P + kRun - 1) / kRun, tasks = int64_t(x.batch) * runs;
    // One row per task, so threads do not share sums. Adding them up in task order afterwards
    // makes the result independent of how the work was divided.
    std::vector<double> partial(size_t(tasks) * C);
    std::vector<float> centre(size_t(x.batch) * C);
    scale.assign(size_t(x.batch) * C, 0.f);
    shift.assign(size_t(x.batch) * C, 0.f);
    auto sumRuns = [&](bool squares) {
        pool.parallelFor(tasks, 1, [&](int64_t begin, int64_t end) {
            // Floats are enough for the at most 128 pixels of a run. The runs are then added up in
            // double, where long float sums would lose digits.
            std::vector<float> acc(static_cast<size_t>(C));
            for (int64_t task = begin; task < end; ++task) {
                const int64_t b = task / runs, p0 = (task % runs) * kRun, p1 = std::min(P, p0 + kRun);
                const float* m = &centre[size_t(b) * C];
                std::fill(acc.begin(), acc.end(), 0.f);
                for (int64_t p = p0; p < p1; ++p) {
                    const float* v = x.data.data() + (b * P + p) * C;
                    if (squares)
                        for (int c = 0; c < C; ++c)
                            acc[size_t(c)] += (v[c] - m[c]) * (v[c] - m[c]);
                    else
                        for (int c = 0; c < C; ++c)
                            acc[size_t(c)] += v[c];
                }
                std::copy(acc.begin(), acc.end(), partial.begin() + task * C);
            }
        });
    };
    // Per image and group: the partial sums added up over runs and the group's channels.
    auto groupTotals = [&](std::vector<double>& totals) {
        // With 320 channels in 32 groups a group has 10 channels, and channel 25 belongs to group
        // 2.
        totals.assign(size_t(x.batch) * groups, 0.0);
        for (int64_t task = 0; task < tasks; ++task)
            for (int c = 0; c < C; ++c)
                totals[size_t(task / runs) * groups + c / size] += partial[size_t(task) * C + c];
    };
    const double n = double(P) * size;
    std::vector<double> means, variances;
    sumRuns(false);
    groupTotals(means);
    for (int b = 0; b < x.batch; ++b)
        for (int c = 0; c < C; ++c)
            centre[size_t(b) * C + c] = float(means[size_t(b) * groups + c / size] / n);
    // Needs `centre`, so the means must be filled in before this pass.
    sumRuns(true);
    groupTotals(variances);
    for (int b = 0; b < x.batch; ++b)
        for (int c = 0; c < C; ++c) {
            const size_t i = size_t(b) * C + c;
            // Epsilon sits under the root, so a group of equal values gets a large but finite
            // factor.
            const float s = float(1.0 / std::sqrt(variances[size_t(b) * groups + c / size] / n + epsilon));
            scale[i] = s * weight[size_t(c)];
            shift[i] = bias[size_t(c)] - centre[i] * scale[i];
        }
}

// A timeWidth of 0 loads a block without a time projection, which run() recognises by the missing
// weight. The 1 × 1 shortcut exists where the channel count changes, since the input could not be
// added to the output otherwise.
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

// Normalisation, SiLU and convolution twice over, with the input added at the end. `time` holds
// one row per image and is taken as it comes, so the caller has applied the SiLU to it.
FeatureMap ResnetBlock::run(ThreadPool& pool, const FeatureMap& x, const float* time) const
{
    // The step's embedding shifts each image's channels: it joins the first convolution's bias.
    std::vector<float> shifted;
    if (time && timeProjection.weight.data) {
        shifted.resize(size_t(x.batch) * conv1.out);
        timeProjection.run(pool, x.batch, time, shifted.data());
        // The convolution uses this row in place of its own bias, hence the addition.
        for (int b = 0; b < x.batch; ++b)
            for (int c = 0; c < conv1.out; ++c)
                shifted[size_t(b) * conv1.out + c] += conv1.bias[size_t(c)];
    }
    const FeatureMap h = conv1.run(pool, x, shifted.empty() ? nullptr : shifted.data(), nullptr, {&norm1, true});
    // The second convolution adds the input itself, which saves a pass over the map.
    if (!hasShortcut)
        return conv2.run(pool, h, nullptr, &x, {&norm2, true});
    const FeatureMap shortcutMap = shortcut.run(pool, x);
    return conv2.run(pool, h, nullptr, &shortcutMap, {&norm2, true});
}

Attention Attention::load(const TensorSet& set, const std::string& prefix, int width, int contextWidth, int heads,
                          bool projectionBias)
{
    static const char* const names[4] = {"to_q", "to_k", "to_v", "to_out.0"};
    return load(set, prefix, names, width, contextWidth, heads, projectionBias);
}

// Queries come from the layer's own width, keys and values from the context's. The output
// projection has a bias whatever projectionBias says.
Attention Attention::load(const TensorSet& set, const std::string& prefix, const char* const names[4], int width,
                          int contextWidth, int heads, bool projectionBias)
{
    if (heads < 1 || width % heads != 0)
        throw ModelFileError(prefix + ": the width is not a whole number of heads");
    Attention a;
    a.heads = heads;
    a.query = Dense::load(set, prefix + "." + names[0], width, width, projectionBias, true);
    a.key = Dense::load(set, prefix + "." + names[1], width, contextWidth, projectionBias, true);
    a.value = Dense::load(set, prefix + "." + names[2], width, contextWidth, projectionBias, true);
    a.out = Dense::load(set, prefix + "." + names[3], width, width, true, true);
    return a;
}

// Without a context the tokens attend to themselves, and contextTokens is ignored. With one, each
// image reads its own contextTokens rows.
void Attention::run(ThreadPool& pool, int batch, int64_t tokens, const float* x, const float* context,
                    int64_t contextTokens, float* result) const
{
    // D is the width of all heads together and d that of one: 320 channels in 8 heads give 40.
    const int D = query.weight.rows, d = D / heads;
    const float* source = context ? context : x;
    const int64_t N = context ? contextTokens : tokens;
    Floats q(size_t(batch) * tokens * D), k(size_t(batch) * N * D), v(k.size()), attended(q.size());
    query.run(pool, batch * tokens, x, q.data());
    key.run(pool, batch * N, source, k.data());
    value.run(pool, batch * N, source, v.data());
    // Keys transposed per image and head in blocks of kKeyBlock keys, each block's rows one after
    // another: a block's product reads one run of memory, where rows of all the keys' transpose,
    // each a whole row of keys apart, were forty streams that the prefetchers lost track of. Rows
    // of scores lie a cache line more than N apart: at 4,096 keys, rows exactly N apart all fall in
    // the same few cache sets, and a tile's rows kept pushing one another out.
    // The values too go per image and head, each key's d values right after the last key's: read a
    // row of all heads apart, a run of them for one product did not stay in the first-level cache.
    const int64_t ldk = N + 16, keyBlocks = (N + kKeyBlock - 1) / kKeyBlock, blockSize = int64_t(d) * kKeyBlock;
    // The number of key blocks is rounded up. 77 keys take two blocks, and the product below reads
    // 29 columns of the second, so the unfilled rest does not matter.
    Floats keysT(size_t(batch) * heads * keyBlocks * blockSize), values(size_t(batch) * heads * N * d);
    pool.parallelFor(int64_t(batch) * heads, 1, [&](int64_t begin, int64_t end) {
        for (int64_t task = begin; task < end; ++task) {
            const int64_t b = task / heads, h = task % heads;
            float* t = &keysT[size_t(task * keyBlocks) * blockSize];
            for (int64_t j = 0; j < N; ++j) {
                const float* key = &k[size_t(b * N + j) * D + h * d];
                // Key 50 lands in block 1, column 2, with its values kKeyBlock floats apart.
                float* column = t + (j / kKeyBlock) * blockSize + j % kKeyBlock;
                for (int e = 0; e < d; ++e)
                    column[e * kKeyBlock] = key[e];
                std::copy_n(&v[size_t(b * N + j) * D + h * d], d, &values[size_t(task * N + j) * d]);
            }
        }
    });
    const int64_t blocks = (tokens + kQueryBlock - 1) / kQueryBlock;
    const float scale = 1.f / std::sqrt(float(d));
    pool.parallelFor(int64_t(batch) * heads * blocks, 1, [&](int64_t begin, int64_t end) {
        // Allocated once per range of tasks and overwritten by each.
        Floats scores(size_t(kQueryBlock) * ldk);
        float sums[kQueryBlock];
        const bool deferred = activeIsa() != Isa::Scalar;
        for (int64_t task = begin; task < end; ++task) {
            // Tasks count blocks within a head, heads within an image, then images. With 8 heads
            // and 86 blocks, task 700 is image 1, head 0, block 12, starting at query 576.
            const int64_t bh = task / blocks, b = bh / heads, h = bh % heads, i0 = (task % blocks) * kQueryBlock;
            const int rows = int(std::min(kQueryBlock, tokens - i0));
            // Stands for this head's d columns in `attended`, not for the method's result. Heads
            // write side by side with a row stride of D, so tasks do not overlap.
            float* result = &attended[size_t(b * tokens + i0) * D + h * d];
            for (int64_t block = 0; block < keyBlocks; ++block)
                floatGemm(&q[size_t(b * tokens + i0) * D + h * d], D, &keysT[size_t(bh * keyBlocks + block) * blockSize],
                          kKeyBlock, scores.data() + block * kKeyBlock, ldk, rows,
                          int(std::min(kKeyBlock, N - block * kKeyBlock)), d);
            // On the vector paths the softmax's division waits for the weighted values: d per row, not N.
            for (int i = 0; i < rows; ++i) {
                // Leaves plain exponentials in the row and keeps their sum. The weighted values
                // are divided by it below, which gives the same result because the sum is common
                // to the row.
                if (deferred)
                    sums[i] = expRow(&scores[size_t(i) * ldk], int(N), scale);
                else
                    softmaxRow(&scores[size_t(i) * ldk], int(N), scale);
            }
            floatGemm(scores.data(), ldk, &values[size_t(bh * N) * d], d, result, D, rows, d, int(N));
            if (deferred)
                for (int i = 0; i < rows; ++i) {
                    const float inverse = 1.f / sums[i];
                    for (int e = 0; e < d; ++e)
                        result[int64_t(i) * D + e] *= inverse;
                }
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
    // This epsilon is fixed and differs from the configured one that the residual blocks use.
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
    // Twice the 4 × C that feedOut takes, because half of it serves as the gate: 320 channels go
    // to 2,560, then 1,280, then back to 320.
    t.feedIn = Dense::load(set, block + "ff.net.0.proj", 8 * C, C, true, true);
    t.feedOut = Dense::load(set, block + "ff.net.2", C, 4 * C, true, true);
    return t;
}

// With `copies` above 1, x holds what the images have in common and the context one prompt for
// each copy. The result then has x.batch × copies images.
FeatureMap SpatialTransformer::run(ThreadPool& pool, const FeatureMap& x, const float* context,
                                   int64_t contextTokens, int copies) const
{
    // A copy, because the normalisation works in place and x is still needed as the residual at
    // the end.
    FeatureMap h = x;
    norm.run(pool, h, false);
    h = projectIn.run(pool, h);
    const int64_t tokens = h.pixels();
    const int C = channels;
    Floats normed(h.data.size()), delta(h.data.size());
    // Each of the three parts writes `delta`, which must be added to h before the next part
    // overwrites it.
    auto residual = [&] { addInPlace(pool, h.data.data(), delta.data(), int64_t(delta.size())); };
    layerNormRows(pool, h.data.data(), normed.data(), int64_t(h.batch) * tokens, C, norm1Weight, norm1Bias, 1e-5f);
    selfAttention.run(pool, h.batch, tokens, normed.data(), nullptr, 0, delta.data());
    residual();
    // Self-attention does not see the prompt, so it ran once for all copies. Cross-attention is
    // the first to tell them apart, and h and both buffers grow to the full batch before it.
    if (copies > 1) {
        h = repeated(h, copies);
        normed.resize(h.data.size());
        delta.resize(h.data.size());
    }
    // Counted after the repetition, so that it covers the full batch.
    const int64_t rows = int64_t(h.batch) * tokens;
    layerNormRows(pool, h.data.data(), normed.data(), rows, C, norm2Weight, norm2Bias, 1e-5f);
    crossAttention.run(pool, h.batch, tokens, normed.data(), context, contextTokens, delta.data());
    residual();
    layerNormRows(pool, h.data.data(), normed.data(), rows, C, norm3Weight, norm3Bias, 1e-5f);
    // GEGLU: the first half of the projection gated by the GELU of the second.
    Floats wide(size_t(rows) * 8 * C), gated(size_t(rows) * 4 * C);
    feedIn.run(pool, rows, normed.data(), wide.data());
    pool.parallelFor(rows, 64, [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; ++r)
            gatedActivation(&wide[size_t(r) * 8 * C + 4 * C], &wide[size_t(r) * 8 * C], &gated[size_t(r) * 4 * C], 4 * C,
                            GateFunction::GeluErf);
    });
    feedOut.run(pool, rows, gated.data(), delta.data());
    residual();
    if (copies == 1)
        return projectOut.run(pool, h, nullptr, &x);
    // h now has more images than x, so the residual is repeated to match.
    const FeatureMap inputs = repeated(x, copies);
    return projectOut.run(pool, h, nullptr, &inputs);
}

// The batch is repeated as a whole: images A and B with two copies give A, B, A, B.
FeatureMap repeated(const FeatureMap& x, int copies)
{
    FeatureMap y(x.batch * copies, x.height, x.width, x.channels);
    for (int i = 0; i < copies; ++i)
        std::copy(x.data.begin(), x.data.end(), y.data.begin() + int64_t(i) * int64_t(x.data.size()));
    return y;
}

// Each pixel becomes a 2 × 2 square: output row 5, column 3 reads input row 2, column 1.
// Conv2d::run uses it where it cannot double the map while padding.
FeatureMap upsampleNearest(const FeatureMap& x)
{
    FeatureMap y(x.batch, x.height * 2, x.width * 2, x.channels);
    const int C = x.channels;
    for (int64_t r = 0; r < int64_t(x.batch) * y.height; ++r) {
        const int64_t b = r / y.height, oy = r % y.height;
        for (int ox = 0; ox < y.width; ++ox) {
            const float* s = &x.data[((b * x.height + oy / 2) * x.width + ox / 2) * C];
            std::copy(s, s + C, &y.data[(r * y.width + ox) * C]);
        }
    }
    return y;
}

// Both maps must agree in batch, height and width. The channels of `a` come first in every pixel,
// so swapping the arguments would feed the next layer's weights the wrong inputs.
FeatureMap concatChannels(ThreadPool& pool, const FeatureMap& a, const FeatureMap& b)
{
    FeatureMap y(a.batch, a.height, a.width, a.channels + b.channels);
    pool.parallelFor(int64_t(a.batch) * a.pixels(), 256, [&](int64_t begin, int64_t end) {
        for (int64_t p = begin; p < end; ++p) {
            std::copy_n(&a.data[size_t(p) * a.channels], a.channels, &y.data[size_t(p) * y.channels]);
            std::copy_n(&b.data[size_t(p) * b.channels], b.channels, &y.data[size_t(p) * y.channels + a.channels]);
        }
    });
    return y;
}

// Parts of 65,536 values keep the tasks worth their overhead. 100,000 values make two parts, the
// second cut off at n.
void addInPlace(ThreadPool& pool, float* x, const float* y, int64_t n)
{
    constexpr int64_t kPart = 1 << 16;
    pool.parallelFor((n + kPart - 1) / kPart, 1, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin * kPart; i < std::min(n, end * kPart); ++i)
            x[i] += y[i];
    });
}

// Each row is normalised by itself, so the rows can be divided among threads in any way with the
// same result.
void layerNormRows(ThreadPool& pool, const float* in, float* out, int64_t rows, int width, const std::vector<float>& weight,
                   const std::vector<float>& bias, float epsilon)
{
    pool.parallelFor(rows, 16, [&](int64_t begin, int64_t end) {
        for (int64_t t = begin; t < end; ++t)
            layerNormRow(in + t * width, out + t * width, width, weight.data(), bias.data(), epsilon);
    });
}

} // namespace wyvra::llm::diffusion
