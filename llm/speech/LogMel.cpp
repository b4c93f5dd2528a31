/*
 * Turns audio samples into a normalised log-mel spectrogram. The padded signal is cut into frames
 * that go through two matrix products: a windowed Fourier matrix, whose outputs are squared into
 * power, then a mel filter bank. Blocks of frames may run on a thread pool, but the final scaling
 * waits for all of them, since it needs the maximum over the whole signal. Both matrices are built
 * on first use and kept for later calls.
 */
#include "llm/speech/LogMel.h"

#include "llm/kernels/HalfMatmul.h"
#include "llm/runtime/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace wyvra::llm::speech {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 16000;

// Linear below 1000 Hz and logarithmic from there: 1000 Hz is mel 15, and 6400 Hz is 27 steps
// further, mel 42.
double hzToMel(double hz)
{
    const double spacing = 200.0 / 3.0, minLogHz = 1000.0, minLogMel = minLogHz / spacing;
    const double logStep = std::log(6.4) / 27.0;
    return hz >= minLogHz ? minLogMel + std::log(hz / minLogHz) / logStep : hz / spacing;
}

// The inverse of hzToMel; the constants in both must stay the same, or the filter edges shift.
double melToHz(double mel)
{
    const double spacing = 200.0 / 3.0, minLogHz = 1000.0, minLogMel = minLogHz / spacing;
    const double logStep = std::log(6.4) / 27.0;
    return mel >= minLogMel ? minLogHz * std::exp(logStep * (mel - minLogMel)) : mel * spacing;
}

std::vector<float> makeFilters(int mels)
{
    std::vector<double> fftFrequencies(kFrequencies);
    for (int i = 0; i < kFrequencies; ++i)
        fftFrequencies[i] = double(kRate) / 2 * i / (kFrequencies - 1);
    const double top = hzToMel(kRate / 2.0);
    // Points evenly spaced in mel from 0 to 8000 Hz. Filter m rises from point m, peaks at m + 1
    // and ends at m + 2, hence two more points than filters.
    std::vector<double> melHz(mels + 2);
    for (int i = 0; i < mels + 2; ++i)
        melHz[i] = melToHz(top * i / (mels + 1));
    std::vector<float> filters(size_t(mels) * kFrequencies);
    for (int m = 0; m < mels; ++m) {
        const double lowerWidth = melHz[m + 1] - melHz[m], upperWidth = melHz[m + 2] - melHz[m + 1];
        // Gives each triangle an area of one in Hz, so the wide filters at high frequencies do not
        // outweigh the narrow ones.
        const double norm = 2.0 / (melHz[m + 2] - melHz[m]);
        for (int f = 0; f < kFrequencies; ++f) {
            // The smaller of the two slopes forms the triangle; outside it one slope is negative
            // and the weight is clamped to zero.
            const double lower = (fftFrequencies[f] - melHz[m]) / lowerWidth;
            const double upper = (melHz[m + 2] - fftFrequencies[f]) / upperWidth;
            filters[size_t(m) * kFrequencies + f] = float(std::max(0.0, std::min(lower, upper)) * norm);
        }
    }
    return filters;
}

// The windowed transform as one matrix: rows 0..200 the cosines, 201..401 the sines, each times
// the Hann window, so that a block of frames goes through the matrix kernel in one call.
const std::vector<float>& dftMatrix()
{
    static const std::vector<float> matrix = [] {
        std::vector<float> m(size_t(2 * kFrequencies) * kFftSize);
        for (int k = 0; k < kFrequencies; ++k)
            for (int n = 0; n < kFftSize; ++n) {
                const double window = 0.5 - 0.5 * std::cos(2 * kPi * n / kFftSize);
                // Whole turns are removed in integers first, which keeps the angle small and
                // exact: k = 200, n = 399 gives 79,800, which leaves 200 of 400, half a turn.
                const double angle = 2 * kPi * double((int64_t(k) * n) % kFftSize) / kFftSize;
                m[size_t(k) * kFftSize + n] = float(window * std::cos(angle));
                m[size_t(kFrequencies + k) * kFftSize + n] = float(-window * std::sin(angle));
            }
        return m;
    }();
    return matrix;
}

} // namespace

const std::vector<float>& melFilters(int mels)
{
    static std::mutex lock;
    static std::map<int, std::vector<float>> banks;
    // Held while a bank is built, so two threads cannot build the same one. The returned reference
    // outlives the lock because std::map does not move its entries on later inserts.
    std::lock_guard guard(lock);
    auto it = banks.find(mels);
    if (it == banks.end())
        it = banks.emplace(mels, makeFilters(mels)).first;
    return it->second;
}

LogMel logMelSpectrogram(const std::vector<float>& samples, int mels, ThreadPool* pool)
{
    LogMel out;
    out.mels = mels;
    const int64_t n = int64_t(samples.size());
    out.frames = int(n / kHopLength);
    if (out.frames == 0)
        return out;

    // Centred frames: the signal reflected by 200 samples at both ends (zeros past a signal too
    // short to reflect).
    const int pad = kFftSize / 2;
    std::vector<float> padded(size_t(n + 2 * pad), 0.f);
    std::copy(samples.begin(), samples.end(), padded.begin() + pad);
    // The edge sample itself is not repeated: padded[199] takes samples[1], next to samples[0] at
    // padded[200].
    for (int i = 1; i <= pad; ++i) {
        if (i < n) {
            padded[size_t(pad - i)] = samples[size_t(i)];
            padded[size_t(pad + n - 1 + i)] = samples[size_t(n - 1 - i)];
        }
    }

    const std::vector<float>& filters = melFilters(mels);
    const HalfMatrix dft{dftMatrix().data(), HalfMatrix::Format::F32, 2 * kFrequencies, kFftSize};
    const HalfMatrix bank{filters.data(), HalfMatrix::Format::F32, mels, kFrequencies};
    std::vector<float> melByFrame(size_t(out.frames) * mels);

    constexpr int kBlock = 64;
    auto run = [&](int64_t begin, int64_t end) {
        // Allocated per call, so threads running different blocks share no scratch space.
        std::vector<float> frames(size_t(kBlock) * kFftSize), spectrum(size_t(kBlock) * 2 * kFrequencies),
            power(size_t(kBlock) * kFrequencies);
        for (int64_t b = begin; b < end; ++b) {
            // The last block may be short: 130 frames make blocks of 64, 64 and 2.
            const int first = int(b * kBlock), count = std::min(kBlock, out.frames - first);
            for (int f = 0; f < count; ++f)
                std::copy_n(padded.begin() + int64_t(first + f) * kHopLength, kFftSize, frames.begin() + f * kFftSize);
            halfMatmul(dft, frames.data(), kFftSize, count, nullptr, spectrum.data(), 2 * kFrequencies, 0,
                       2 * kFrequencies);
            for (int f = 0; f < count; ++f)
                for (int k = 0; k < kFrequencies; ++k) {
                    const float re = spectrum[size_t(f) * 2 * kFrequencies + k];
                    const float im = spectrum[size_t(f) * 2 * kFrequencies + kFrequencies + k];
                    power[size_t(f) * kFrequencies + k] = re * re + im * im;
                }
            // Each block writes only its own frames' rows, so the threads need no lock.
            halfMatmul(bank, power.data(), kFrequencies, count, nullptr, melByFrame.data() + size_t(first) * mels, mels,
                       0, mels);
        }
    };
    const int64_t blocks = (out.frames + kBlock - 1) / kBlock;
    if (pool)
        pool->parallelFor(blocks, 1, run);
    else
        run(0, blocks);

    float top = -INFINITY;
    for (float& v : melByFrame) {
        // The floor keeps silence finite, at -10, where log10(0) would be minus infinity.
        v = std::log10(std::max(v, 1e-10f));
        top = std::max(top, v);
    }
    out.values.resize(melByFrame.size());
    // Also transposes, from frame by frame to band by band. Values more than 8 below the maximum
    // are raised to that limit: with a top of 0, silence at -10 becomes -8 and ends as -1, while
    // the top ends as 1.
    for (int f = 0; f < out.frames; ++f)
        for (int m = 0; m < mels; ++m)
            out.values[size_t(m) * out.frames + f] = (std::max(melByFrame[size_t(f) * mels + m], top - 8.f) + 4.f) / 4.f;
    return out;
}

} // namespace wyvra::llm::speech
