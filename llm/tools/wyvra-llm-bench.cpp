// Speed of the runtime on random-weight models with the real shapes of the four catalogue models:
// decode and 512-token prefill rates for 1, 2 and 4 threads, all cores and the default thread count,
// each judged against the best round of a triad loop in the same run with the same threads (the
// bandwidth bound) and beside the bare 4-bit matrix-vector product's GB/s measured right after it.
// --paths also decodes on AVX2 and the process's own path in turns, in the same run.
// --busy N also keeps N cores busy with a loop of its own and gives decode at 1, 2, 4 threads and
// the default for a machine so loaded (chosen under that load) beside the quiet figures; --kernel
// measures the 4-bit matrix-vector product alone (with model names: each of their matrices' shapes); --speech [tiny|base|small] measures the speech model;
// --image the image model's UNet and decoder.

#include "llm/kernels/QuantizedMatmul.h"
#include "llm/model/Transformer.h"
#include "llm/runtime/CpuBudget.h"
#include "llm/runtime/KVCache.h"
#include "llm/runtime/Sampler.h"
#include "llm/runtime/ThreadPool.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Shape {
    const char* name;
    const char* modelType;
    int hidden, intermediate, layers, heads, kvHeads, headDim, vocab;
    bool qkvBias;
};

const Shape kShapes[] = {
    {"gemma-3-1b-it-qat-4bit", "gemma3_text", 1152, 6912, 26, 4, 1, 256, 262144, false},
    {"Qwen2.5-1.5B-Instruct-4bit", "qwen2", 1536, 8960, 28, 12, 2, 128, 151936, true},
    {"Llama-3.2-3B-Instruct-4bit", "llama", 3072, 8192, 28, 24, 8, 128, 128256, false},
    {"Phi-4-mini-instruct-4bit", "phi3", 3072, 8192, 32, 24, 8, 128, 200064, false},
};

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Streams a safetensors file of random 4-bit weights without holding it in memory.
class RandomModelWriter {
public:
    void quantized(const std::string& prefix, int64_t rows, int64_t cols)
    {
        add(prefix + ".weight", "U32", {rows, cols / 8}, rows * cols / 2, Fill::Random);
        add(prefix + ".scales", "BF16", {rows, cols / 64}, rows * cols / 64 * 2, Fill::Scale);
        add(prefix + ".biases", "BF16", {rows, cols / 64}, rows * cols / 64 * 2, Fill::Bias);
    }
    void vector(const std::string& name, int64_t size, bool zero)
    {
        add(name, "BF16", {size}, size * 2, zero ? Fill::Zero : Fill::One);
    }
    void write(const std::string& path)
    {
        nlohmann::json header = nlohmann::json::object();
        int64_t offset = 0;
        for (const auto& e : m_entries) {
            header[e.name] = {{"dtype", e.dtype}, {"shape", e.shape}, {"data_offsets", {offset, offset + e.bytes}}};
            offset += e.bytes;
        }
        std::string text = header.dump();
        text.append((8 - text.size() % 8) % 8, ' ');
        std::ofstream file(path, std::ios::binary);
        const uint64_t size = text.size();
        file.write(reinterpret_cast<const char*>(&size), 8);
        file << text;
        std::mt19937_64 random(42);
        std::vector<uint64_t> buffer(1 << 20);
        for (const auto& e : m_entries) {
            for (int64_t done = 0; done < e.bytes;) {
                const int64_t chunk = std::min<int64_t>(e.bytes - done, int64_t(buffer.size()) * 8);
                const auto* bytes = reinterpret_cast<const char*>(buffer.data());
                fill(buffer, e.fill, random, size_t((chunk + 7) / 8));
                file.write(bytes, std::streamsize(chunk));
                done += chunk;
            }
        }
        file.close();
        if (!file)
            throw std::runtime_error("cannot write " + path);
        // Written back now, or the write-back would disturb the figures; then dropped from memory,
        // so the model is read from disk as on a first load (and gets the pages such a load gets).
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd >= 0) {
            ::fsync(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }

private:
    enum class Fill { Random, Scale, Bias, Zero, One };
    struct Entry {
        std::string name, dtype;
        std::vector<int64_t> shape;
        int64_t bytes;
        Fill fill;
    };
    void add(const std::string& name, const char* dtype, std::vector<int64_t> shape, int64_t bytes, Fill fill)
    {
        m_entries.push_back({name, dtype, std::move(shape), bytes, fill});
    }
    static void fill(std::vector<uint64_t>& buffer, Fill kind, std::mt19937_64& random, size_t words)
    {
        // bf16 0.002 and -0.015: keeps random layers' activations finite.
        const uint64_t scale = 0x3b033b033b033b03ull, bias = 0xbc76bc76bc76bc76ull, one = 0x3f803f803f803f80ull;
        for (size_t i = 0; i < words; ++i)
            buffer[i] = kind == Fill::Random ? random() : kind == Fill::Scale ? scale : kind == Fill::Bias ? bias
                        : kind == Fill::One  ? one : 0;
    }
    std::vector<Entry> m_entries;
};

void writeModel(const Shape& s, const std::string& folder)
{
    const bool gemma = std::string(s.modelType) == "gemma3_text", phi3 = std::string(s.modelType) == "phi3";
    nlohmann::json config = {
        {"model_type", s.modelType},     {"hidden_size", s.hidden},       {"intermediate_size", s.intermediate},
        {"num_hidden_layers", s.layers}, {"num_attention_heads", s.heads}, {"num_key_value_heads", s.kvHeads},
        {"head_dim", s.headDim},         {"vocab_size", s.vocab},         {"tie_word_embeddings", true},
        {"rope_theta", 500000.0},        {"max_position_embeddings", 131072},
        {"quantization", {{"group_size", 64}, {"bits", 4}}},
    };
    if (phi3) {
        config["partial_rotary_factor"] = 0.75;
        config["original_max_position_embeddings"] = 4096;
        const std::vector<float> factors(s.headDim * 3 / 8, 1.f);
        config["rope_scaling"] = {{"type", "longrope"}, {"short_factor", factors}, {"long_factor", factors}};
    } else if (std::string(s.modelType) == "llama") {
        config["rope_scaling"] = {{"rope_type", "llama3"}, {"factor", 32.0}, {"low_freq_factor", 1.0},
                                  {"high_freq_factor", 4.0}, {"original_max_position_embeddings", 8192}};
    } else if (gemma) {
        config["query_pre_attn_scalar"] = 256;
        config["sliding_window"] = 512;
        config["sliding_window_pattern"] = 6;
    }
    std::ofstream(folder + "/config.json") << config.dump(2);

    const int64_t qDim = int64_t(s.heads) * s.headDim, kvDim = int64_t(s.kvHeads) * s.headDim;
    RandomModelWriter w;
    w.quantized("model.embed_tokens", s.vocab, s.hidden);
    w.vector("model.norm.weight", s.hidden, gemma);
    for (int l = 0; l < s.layers; ++l) {
        const std::string p = "model.layers." + std::to_string(l) + ".";
        if (phi3) {
            w.quantized(p + "self_attn.qkv_proj", qDim + 2 * kvDim, s.hidden);
            w.quantized(p + "mlp.gate_up_proj", 2 * int64_t(s.intermediate), s.hidden);
        } else {
            w.quantized(p + "self_attn.q_proj", qDim, s.hidden);
            w.quantized(p + "self_attn.k_proj", kvDim, s.hidden);
            w.quantized(p + "self_attn.v_proj", kvDim, s.hidden);
            w.quantized(p + "mlp.gate_proj", s.intermediate, s.hidden);
            w.quantized(p + "mlp.up_proj", s.intermediate, s.hidden);
        }
        w.quantized(p + "self_attn.o_proj", s.hidden, qDim);
        w.quantized(p + "mlp.down_proj", s.hidden, s.intermediate);
        if (s.qkvBias) {
            w.vector(p + "self_attn.q_proj.bias", qDim, true);
            w.vector(p + "self_attn.k_proj.bias", kvDim, true);
            w.vector(p + "self_attn.v_proj.bias", kvDim, true);
        }
        for (const char* norm : {"input_layernorm", "post_attention_layernorm"})
            w.vector(p + norm + ".weight", s.hidden, gemma);
        if (gemma) {
            for (const char* norm : {"pre_feedforward_layernorm", "post_feedforward_layernorm"})
                w.vector(p + norm + ".weight", s.hidden, true);
            w.vector(p + "self_attn.q_norm.weight", s.headDim, true);
            w.vector(p + "self_attn.k_norm.weight", s.headDim, true);
        }
    }
    w.write(folder + "/model.safetensors");
}

// STREAM's triad, a[i] = b[i] + s·c[i], over arrays far larger than the caches; bytes counted as
// STREAM does (two reads and one write per element). Vectorised as STREAM's own builds are: a
// scalar loop would understate what one thread can move.
__attribute__((optimize("O3"))) void triadChunk(float* __restrict a, const float* __restrict b,
                                                const float* __restrict c, int64_t begin, int64_t end)
{
    for (int64_t i = begin; i < end; ++i)
        a[i] = b[i] + 3.f * c[i];
}

class Triad {
public:
    static constexpr int64_t kSize = int64_t(1) << 26;

    Triad() : m_a(new float[kSize]), m_b(new float[kSize]), m_c(new float[kSize]) {}

    // The bound for the pool's thread count: the best round of this run so far, after five more.
    // The memory bus is shared with other programs, so one round may see a fraction of what the
    // cores can move; the best of every round in the run holds still where a round's own figure
    // swung by half between runs minutes apart.
    double gigabytesPerSecond(wyvra::llm::ThreadPool& pool)
    {
        for (int round = 0; round < 5; ++round)
            oneRound(pool);
        return best(pool.size());
    }

    // The best round so far with `threads` threads (0 before any).
    double best(int threads) const
    {
        const auto it = m_best.find(threads);
        return it == m_best.end() ? 0 : it->second.gigabytes;
    }
    int rounds(int threads) const
    {
        const auto it = m_best.find(threads);
        return it == m_best.end() ? 0 : it->second.rounds;
    }

    // One round, which also counts towards the best.
    double oneRound(wyvra::llm::ThreadPool& pool)
    {
        if (!m_filled) {
            pool.parallelFor(kSize, 1 << 16, [&](int64_t begin, int64_t end) {
                std::fill(m_a.get() + begin, m_a.get() + end, 0.f);
                std::fill(m_b.get() + begin, m_b.get() + end, 1.f);
                std::fill(m_c.get() + begin, m_c.get() + end, 2.f);
            });
            m_filled = true;
        }
        const auto start = Clock::now();
        pool.parallelFor(kSize, 1 << 16, [&](int64_t begin, int64_t end) {
            triadChunk(m_a.get(), m_b.get(), m_c.get(), begin, end);
        });
        const double rate = 3.0 * 4 * kSize / seconds(start) / 1e9;
        Best& best = m_best[pool.size()];
        best.gigabytes = std::max(best.gigabytes, rate);
        ++best.rounds;
        return rate;
    }

private:
    struct Best {
        double gigabytes = 0;
        int rounds = 0;
    };
    std::unique_ptr<float[]> m_a, m_b, m_c;
    bool m_filled = false;
    std::map<int, Best> m_best;
};

int64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Threads that keep `count` cores busy with a plain loop of arithmetic, as another program would.
class BusyLoops {
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this, i] {
                double x = 1.0 + i;
                while (!m_stop.load(std::memory_order_relaxed))
                    for (int n = 0; n < 4096; ++n)
                        x = x * 1.0000001 + 1e-9;
                m_sink.store(x, std::memory_order_relaxed);
            });
    }
    ~BusyLoops()
    {
        m_stop = true;
        for (auto& thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_sink{0};
    std::vector<std::thread> m_threads;
};

struct DecodeFigures {
    double rate = 0;   // tokens per second over all steps
    double median = 0; // tokens per second of the median step
};

// Steps between two rounds of the triad, which so sees the load the steps saw.
constexpr int kStepsPerRound = 8;

DecodeFigures decode(wyvra::llm::Transformer& model, wyvra::llm::KVCache& cache, std::vector<float>& logits, int tokens,
                     Triad* triad = nullptr, wyvra::llm::ThreadPool* triadPool = nullptr)
{
    std::vector<double> tokenSeconds;
    double total = 0;
    for (int i = 0; i < tokens; ++i) {
        // A step is the greedy pick of its token and the model's forward pass.
        const auto tokenStart = Clock::now();
        const int token[] = {wyvra::llm::mostLikelyToken(logits)};
        model.forward(cache, token, logits.data());
        const double step = seconds(tokenStart);
        tokenSeconds.push_back(step);
        total += step;
        if (triad && i % kStepsPerRound == kStepsPerRound - 1)
            triad->oneRound(*triadPool);
    }
    DecodeFigures figures;
    figures.rate = tokens / total;
    // On a shared machine a step now and then waits for a thread the system put aside (or for the
    // threads a triad round left asleep); the median step shows the speed without those waits.
    std::nth_element(tokenSeconds.begin(), tokenSeconds.begin() + tokenSeconds.size() / 2, tokenSeconds.end());
    figures.median = 1.0 / tokenSeconds[tokenSeconds.size() / 2];
    return figures;
}

// Decoding on the process's path and on AVX2 in turns, rounds of kStepsPerRound steps each, so that
// both see the same load and the same cache positions: each path's median step (the first of a
// round, which meets caches the other path left, not counted). Leaves the process's path active.
void comparePaths(wyvra::llm::Transformer& model, wyvra::llm::KVCache& cache, std::vector<float>& logits, int tokens)
{
    using wyvra::llm::Isa;
    const Isa own = wyvra::llm::activeIsa();
    if (own == Isa::Avx2 || own == Isa::Scalar || !wyvra::llm::isaAvailable(Isa::Avx2))
        return;
    const Isa paths[] = {own, Isa::Avx2};
    std::vector<double> stepSeconds[2];
    const int rounds = std::max(4, tokens / kStepsPerRound);
    for (int round = 0; round < rounds; ++round)
        for (int turn = 0; turn < 2; ++turn) {
            const int path = (round + turn) % 2; // each path goes first in every other round
            wyvra::llm::setActiveIsa(paths[path]);
            for (int i = 0; i < kStepsPerRound; ++i) {
                const auto start = Clock::now();
                const int token[] = {wyvra::llm::mostLikelyToken(logits)};
                model.forward(cache, token, logits.data());
                if (i > 0)
                    stepSeconds[path].push_back(seconds(start));
            }
        }
    wyvra::llm::setActiveIsa(own);
    double rate[2];
    for (int path = 0; path < 2; ++path) {
        auto& steps = stepSeconds[path];
        std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
        rate[path] = 1.0 / steps[steps.size() / 2];
    }
    const double gigabytes = double(model.weightBytes()) / 1e9;
    std::printf("    in turns, %d rounds each: %s median step %.1f tok/s = %.1f GB/s, avx2 %.1f tok/s = %.1f GB/s: "
                "%.2f× avx2\n",
                rounds, wyvra::llm::isaName(own), rate[0], rate[0] * gigabytes, rate[1], rate[1] * gigabytes,
                rate[0] / rate[1]);
}

std::vector<int> distinct(std::vector<int> counts)
{
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts;
}

bool contains(const std::vector<int>& counts, int n)
{
    return std::find(counts.begin(), counts.end(), n) != counts.end();
}

// The 4-bit matrix-vector product alone, as decoding runs it (the same chunks of rows on the pool),
// over about 256 MB of weights held in memory: GB/s of weights read, best and median of 20 rounds.
class KernelBench {
public:
    explicit KernelBench(int cols = 4096) : m_cols(cols)
    {
        const int64_t rowBytes = m_cols / 2 + m_cols / wyvra::llm::kGroupSize * 4;
        m_matrix.rows = int((int64_t(256) << 20) / rowBytes / 64 * 64);
        m_matrix.cols = m_cols;
        const int64_t words = int64_t(m_matrix.rows) * m_cols / 8, groups = int64_t(m_matrix.rows) * m_matrix.groups();
        m_bytes = size_t(words * 4 + groups * 4);
        m_bytes = (m_bytes + (2u << 20) - 1) / (2u << 20) * (2u << 20);
        // Huge pages, as the mapped model files get.
        m_memory = static_cast<uint8_t*>(std::aligned_alloc(2u << 20, m_bytes));
        ::madvise(m_memory, m_bytes, MADV_HUGEPAGE);
        auto* packed = reinterpret_cast<uint32_t*>(m_memory);
        auto* halves = reinterpret_cast<uint16_t*>(m_memory + words * 4);
        std::mt19937 random(7);
        for (int64_t i = 0; i < words; ++i)
            packed[i] = random();
        for (int64_t i = 0; i < groups; ++i) {
            halves[i] = 0x3b03;          // bf16 0.002
            halves[groups + i] = 0xbc76; // bf16 -0.015
        }
        m_matrix.packed = packed;
        m_matrix.scales = halves;
        m_matrix.biases = halves + groups;
        std::vector<float> input(m_cols);
        for (float& x : input)
            x = float(int(random() % 2001) - 1000) / 1000.f;
        m_input.quantize(input.data(), 1, m_cols);
        m_output.resize(size_t(m_matrix.rows));
    }
    ~KernelBench() { std::free(m_memory); }

    double weightBytes() const { return double(m_matrix.weightBytes()); }

    // `shapeRows` > 0: the weights go as consecutive matrices of that many rows, one loop on the
    // pool each, as a decoding step runs a model's matrices (each with its last partial block).
    std::pair<double, double> gigabytesPerSecond(wyvra::llm::ThreadPool& pool, int shapeRows = 0)
    {
        const int block = wyvra::llm::matmulRowBlock(1);
        const int rowsEach = shapeRows > 0 ? std::min(shapeRows, m_matrix.rows) : m_matrix.rows;
        const int64_t grain = wyvra::llm::projectionGrain((rowsEach + block - 1) / block, m_cols, 1, block, pool.size());
        const int matrices = m_matrix.rows / rowsEach;
        const double bytes = double(m_matrix.weightBytes()) / m_matrix.rows * rowsEach * matrices;
        std::vector<double> rates;
        for (int round = 0; round < 21; ++round) {
            const auto start = Clock::now();
            for (int i = 0; i < matrices; ++i) {
                wyvra::llm::QuantizedMatrix part = m_matrix;
                part.packed += int64_t(i) * rowsEach * (m_cols / 8);
                part.scales += int64_t(i) * rowsEach * part.groups();
                part.biases += int64_t(i) * rowsEach * part.groups();
                part.rows = rowsEach;
                const int64_t blocks = (rowsEach + block - 1) / block;
                pool.parallelFor(blocks, grain, [&](int64_t first, int64_t end) {
                    wyvra::llm::quantizedMatmul(part, m_input, m_output.data(), rowsEach, int(first * block),
                                                int(std::min<int64_t>(end * block, rowsEach)));
                });
            }
            if (round > 0) // the first round faults the pages in
                rates.push_back(bytes / seconds(start) / 1e9);
        }
        std::sort(rates.begin(), rates.end());
        return {rates.back(), rates[rates.size() / 2]};
    }

    // On this thread, over rows that stay in the second-level cache: GB of weights per
    // processor-second (best of several runs), what the kernel's instructions allow whatever the
    // memory and other programs do.
    double cachedGigabytesPerProcessorSecond()
    {
        constexpr int kRows = 192;
        const int kRounds = 2000 * 4096 / m_cols;
        const double bytes = double(m_matrix.weightBytes()) / m_matrix.rows * kRows * kRounds;
        double best = 0;
        for (int run = 0; run < 5; ++run) {
            timespec start{}, end{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
            for (int round = 0; round < kRounds; ++round)
                wyvra::llm::quantizedMatmul(m_matrix, m_input, m_output.data(), m_matrix.rows, 0, kRows);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
            best = std::max(best, bytes / (double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) * 1e-9) / 1e9);
        }
        return best;
    }

private:
    const int m_cols;
    wyvra::llm::QuantizedMatrix m_matrix;
    wyvra::llm::QuantizedActivations m_input;
    std::vector<float> m_output;
    uint8_t* m_memory = nullptr;
    size_t m_bytes = 0;
};

// The 4-bit matrix-vector product alone, made once for the run: decode's figures stand beside it.
KernelBench& bareKernel()
{
    static KernelBench kernel;
    return kernel;
}

// The bound that decode at `gigabytes` GB/s is judged against: the triad's best round in this run
// with the pool's threads. A decode past it means the triad has not yet had a round as quiet as
// the decode's steps: up to twenty more rounds look for one.
double steadyBound(Triad& triad, wyvra::llm::ThreadPool& pool, double gigabytes)
{
    for (int round = 0; round < 20 && triad.best(pool.size()) < gigabytes; ++round)
        triad.oneRound(pool);
    return triad.best(pool.size());
}

// "NN % of the triad's best ...", or why there is no share: a share above the whole of a bound
// would say the bound was not one.
std::string shareOf(double gigabytes, double bound, int rounds)
{
    char text[200];
    if (gigabytes <= bound)
        std::snprintf(text, sizeof text, "%.0f %% of the triad's best of %d rounds in this run, %.1f GB/s", 100 * gigabytes / bound,
                      rounds, bound);
    else
        std::snprintf(text, sizeof text, "above the triad's best of %d rounds in this run (%.1f GB/s): no share, "
                                         "the triad never had the bus as quiet", rounds, bound);
    return text;
}

} // namespace

#include "llm/tools/SpeechBench.h"
#include "llm/tools/ImageBench.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: wyvra-llm-bench [--decode N] [--prompt N] [--threads N[,N...]] [--busy N] [--paths] [MODEL-NAME-PART...]\n"
                         "       wyvra-llm-bench --kernel [--busy N] [--threads N[,N...]] [MODEL-NAME-PART...]\n"
                         "       wyvra-llm-bench --speech [--4bit] [--threads N] [tiny|base|small...]\n"
                         "       wyvra-llm-bench --image [--threads N] [--steps N] [--only-whole]\n"
                         "       wyvra-llm-bench --image-layers [--threads N] [LAYER-NAME-PART...]\n");
    return 2;
}

// One count, or a list such as 1,2,4 (decode and --kernel take every count given).
std::vector<int> countsIn(const char* text)
{
    std::vector<int> counts;
    for (const char* p = text; *p; ++p) {
        counts.push_back(std::max(1, std::atoi(p)));
        while (p[1] && *p != ',')
            ++p;
    }
    return counts;
}

// The thread count the runtime would choose with `busy` cores kept busy (0: as the machine is).
int defaultUnder(int busy)
{
    BusyLoops loops(busy);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return wyvra::llm::cpuBudget::chooseThreads();
}

// Each of a model's matrices as decoding runs it (its rows and width, a loop on the pool each),
// beside the triad measured just before with the same threads.
void matrixRates(const Shape& s, const std::vector<int>& threadCounts, Triad& triad)
{
    const int qkv = (s.heads + 2 * s.kvHeads) * s.headDim, qDim = s.heads * s.headDim;
    const struct {
        const char* name;
        int rows, cols;
    } matrices[] = {{"qkv", qkv, s.hidden},
                    {"out", s.hidden, qDim},
                    {"gate-up", 2 * s.intermediate, s.hidden},
                    {"down", s.hidden, s.intermediate},
                    {"logits", s.vocab, s.hidden}};
    std::printf("%s's matrices:\n", s.name);
    for (const auto& m : matrices) {
        KernelBench kernel(m.cols);
        std::printf("  %-8s %6d×%-5d one thread, rows in the second-level cache: %.1f GB of weights per processor-second\n",
                    m.name, m.rows, m.cols, kernel.cachedGigabytesPerProcessorSecond());
        for (int threads : threadCounts) {
            wyvra::llm::ThreadPool pool(threads);
            triad.gigabytesPerSecond(pool);
            const auto [best, median] = kernel.gigabytesPerSecond(pool, m.rows);
            const double bound = steadyBound(triad, pool, median);
            std::printf("  %-8s %6d×%-5d %d thread(s): %.1f GB/s median (best %.1f) = %s\n", m.name, m.rows, m.cols,
                        threads, median, best, shareOf(median, bound, triad.rounds(threads)).c_str());
            std::fflush(stdout);
        }
    }
}

int kernelMain(const std::vector<int>& threadCounts, int busy, Triad& triad, const std::vector<std::string>& only)
{
    if (!only.empty()) {
        for (const Shape& shape : kShapes)
            if (std::any_of(only.begin(), only.end(),
                            [&](const std::string& part) { return std::string(shape.name).find(part) != std::string::npos; }))
                matrixRates(shape, threadCounts, triad);
        return 0;
    }
    KernelBench kernel;
    std::printf("4-bit matrix-vector product over %.0f MB of weights (%s)\n", kernel.weightBytes() / 1e6,
                wyvra::llm::isaName(wyvra::llm::activeIsa()));
    std::printf("  one thread, rows in the second-level cache: %.1f GB of weights per processor-second\n",
                kernel.cachedGigabytesPerProcessorSecond());
    for (int loaded : busy > 0 ? std::vector<int>{0, busy} : std::vector<int>{0}) {
        std::unique_ptr<BusyLoops> loops;
        if (loaded > 0) {
            loops = std::make_unique<BusyLoops>(loaded);
            std::printf("with %d core(s) kept busy:\n", loaded);
        }
        for (int threads : threadCounts) {
            wyvra::llm::ThreadPool pool(threads);
            const auto [best, median] = kernel.gigabytesPerSecond(pool);
            triad.gigabytesPerSecond(pool);
            const double bound = steadyBound(triad, pool, median);
            std::printf("  %d thread(s): %.1f GB/s best, %.1f GB/s median = %s\n", threads, best, median,
                        shareOf(median, bound, triad.rounds(threads)).c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> only;
    int decodeTokens = 32, busy = 0, onlyThreads = 0, imageSteps = 20;
    std::vector<int> threadList;
    int promptTokens = wyvra::llm::Transformer::kPrefillStep;
    bool onlyWholeImage = false, withPaths = false;
    bool kernelMode = false, speechMode = false, speech4Bit = false, imageMode = false, layersMode = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--decode") == 0 && i + 1 < argc)
            decodeTokens = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--prompt") == 0 && i + 1 < argc)
            promptTokens = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threadList = countsIn(argv[++i]), onlyThreads = threadList.empty() ? 0 : threadList.front();
        else if (std::strcmp(argv[i], "--busy") == 0 && i + 1 < argc)
            busy = std::max(0, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--paths") == 0)
            withPaths = true;
        else if (std::strcmp(argv[i], "--kernel") == 0)
            kernelMode = true;
        else if (std::strcmp(argv[i], "--speech") == 0)
            speechMode = true;
        else if (std::strcmp(argv[i], "--image") == 0)
            imageMode = true;
        else if (std::strcmp(argv[i], "--image-layers") == 0)
            layersMode = true;
        else if (std::strcmp(argv[i], "--steps") == 0 && i + 1 < argc)
            imageSteps = std::max(0, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--only-whole") == 0)
            onlyWholeImage = true;
        else if (std::strcmp(argv[i], "--4bit") == 0)
            speech4Bit = true;
        else if (argv[i][0] == '-')
            return usage();
        else
            only.emplace_back(argv[i]);
    }
    const wyvra::llm::CpuBudget budget = wyvra::llm::cpuBudget::measure();
    const int cores = budget.usableCores();
    const int quietDefault = wyvra::llm::cpuBudget::chooseThreads();
    std::printf("kernels: %s, cores: %d, busy now: %.1f, default threads: %d\n",
                wyvra::llm::isaName(wyvra::llm::activeIsa()), cores, budget.busyCores, quietDefault);
    Triad triad;
    if (speechMode)
        return speechbench::speechMain(only, onlyThreads ? std::vector<int>{onlyThreads} : distinct({1, 2, std::min(4, cores), cores}),
                                       triad, speech4Bit);
    if (layersMode)
        return imagebench::layersMain(onlyThreads ? onlyThreads : 1, only);
    if (imageMode)
        return imagebench::imageMain(onlyWholeImage ? std::vector<int>{}
                                     : onlyThreads ? std::vector<int>{onlyThreads}
                                                   : distinct({1, std::min(4, cores), cores}),
                                     onlyThreads ? onlyThreads : cores, imageSteps);
    if (kernelMode)
        return kernelMain(onlyThreads ? threadList : distinct({1, 2, cores}), busy, triad, only);

    const std::vector<int> quietCounts = onlyThreads ? distinct(threadList)
                                                     : distinct({1, 2, std::min(4, cores), cores, quietDefault});
    const int busyDefault = busy > 0 ? defaultUnder(busy) : 0;
    const std::vector<int> busyCounts = busy == 0 ? std::vector<int>{}
                                        : onlyThreads ? distinct(threadList)
                                                      : distinct({1, 2, std::min(4, cores), busyDefault});
    if (busy > 0)
        std::printf("with %d core(s) kept busy the default is %d thread(s)\n", busy, busyDefault);
    for (int threads : quietCounts) {
        wyvra::llm::ThreadPool pool(threads);
        std::printf("triad bandwidth, %d thread(s): %.1f GB/s\n", threads, triad.gigabytesPerSecond(pool));
    }

    const std::string root = (std::filesystem::temp_directory_path() / ("wyvra-llm-bench-" + std::to_string(getpid()))).string();
    for (const Shape& shape : kShapes) {
        if (!only.empty() && std::none_of(only.begin(), only.end(), [&](const std::string& part) {
                return std::string(shape.name).find(part) != std::string::npos;
            }))
            continue;
        const std::string folder = root + "/" + shape.name;
        std::filesystem::create_directories(folder);
        writeModel(shape, folder);
        std::printf("\n%s\n", shape.name);
        double quietAll = 0, quietAllTriad = 0, busyTwo = 0, busyDefaultRate = 0;
        for (int threads : distinct([&] {
                 std::vector<int> all = quietCounts;
                 all.insert(all.end(), busyCounts.begin(), busyCounts.end());
                 return all;
             }())) {
            const int64_t residentBefore = residentBytes();
            auto model = wyvra::llm::Transformer::load(folder, {.threads = threads});
            std::vector<float> logits(model->vocabSize());
            std::vector<int> prompt(size_t(promptTokens), 0);
            std::mt19937 random(1);
            for (int& token : prompt)
                token = int(random() % uint32_t(model->vocabSize()));

            // The prompt once first, on a cache of its own: it faults the mapped weights and the
            // step's buffers in, once per load, so the figures below are a loaded model's speed.
            model->forward(*model->newCache(), prompt, logits.data());

            // Prefill of the prompt (512 tokens unless --prompt says otherwise).
            auto cache = model->newCache();
            const auto prefillStart = Clock::now();
            model->forward(*cache, prompt, logits.data());
            const double prefillRate = prompt.size() / seconds(prefillStart);
            const int64_t resident = residentBytes() - residentBefore;
            const double gigabytes = double(model->weightBytes()) / 1e9;

            if (contains(quietCounts, threads)) {
                wyvra::llm::ThreadPool triadPool(threads);
                triad.gigabytesPerSecond(triadPool);
                const DecodeFigures quiet = decode(*model, *cache, logits, decodeTokens, &triad, &triadPool);
                const double kernelGBps = bareKernel().gigabytesPerSecond(triadPool).second;
                const double weightGBps = quiet.rate * gigabytes, medianGBps = quiet.median * gigabytes;
                const double bound = steadyBound(triad, triadPool, medianGBps);
                const int64_t kvUsed = int64_t(cache->position()) * 2 * shape.layers * shape.kvHeads * shape.headDim
                                       * int64_t(sizeof(wyvra::llm::CacheValue));
                std::printf("  %d thread(s)%s: decode %.1f tok/s = %.1f GB/s of weights (%.1f GB/s per thread); "
                            "median step %.1f tok/s = %.1f GB/s, beside the bare mat-vec's %.1f GB/s (median): %.0f %% of "
                            "it; %s; prefill %.1f tok/s (%.1f× decode); resident %.0f MB for %.0f MB of files + %.0f MB "
                            "of cache\n",
                            threads, threads == quietDefault ? " (default)" : "", quiet.rate, weightGBps,
                            weightGBps / threads, quiet.median, medianGBps, kernelGBps, 100 * medianGBps / kernelGBps,
                            shareOf(medianGBps, bound, triad.rounds(threads)).c_str(), prefillRate,
                            prefillRate / quiet.rate, resident / 1e6, model->fileBytes() / 1e6, kvUsed / 1e6);
                if (withPaths)
                    comparePaths(*model, *cache, logits, decodeTokens);
                std::fflush(stdout);
                if (threads == cores) {
                    quietAll = medianGBps;
                    quietAllTriad = bound;
                }
            }
            if (contains(busyCounts, threads)) {
                BusyLoops loops(busy);
                const DecodeFigures loaded = decode(*model, *cache, logits, decodeTokens);
                std::printf("  %d thread(s)%s, %d core(s) kept busy: decode %.1f tok/s = %.1f GB/s of weights "
                            "(median step %.1f tok/s)\n",
                            threads, threads == busyDefault ? " (default)" : "", busy, loaded.rate,
                            loaded.rate * gigabytes, loaded.median);
                std::fflush(stdout);
                if (threads == 2)
                    busyTwo = loaded.rate;
                if (threads == busyDefault)
                    busyDefaultRate = loaded.rate;
            }
        }
        if (quietAll > 0)
            std::printf("  quiet: all %d cores read weights at %s\n", cores,
                        shareOf(quietAll, quietAllTriad, triad.rounds(cores)).c_str());
        if (busyTwo > 0 && busyDefaultRate > 0)
            std::printf("  %d core(s) busy: the default of %d thread(s) decodes at %.2f× the rate of 2 threads\n", busy,
                        busyDefault, busyDefaultRate / busyTwo);
        std::fflush(stdout);
        std::filesystem::remove_all(folder);
    }
    std::filesystem::remove_all(root);
    return 0;
}
