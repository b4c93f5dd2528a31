// The image model's speed (wyvra-llm-bench --image): random 16-bit weights of Stable Diffusion
// 1.x's real shapes (UNet 320/640/1280/1280 with 8 heads over a 768-wide context; the VAE decoder
// 128/256/512/512; the CLIP ViT-L text encoder). One UNet evaluation at 64×64 latents for a batch
// of 2 (the guidance's two halves) and one VAE decode to 512×512, at 1, 4 and all threads, each
// with its FLOP count beside the multiply-add peak at the width of the kernels that ran (the path
// is printed; WYVRA_KERNEL_PATH=avx2 measures the AVX2 kernels on a processor with AVX-512),
// measured on the same pool just before, and the processor time the process spent (on a machine
// other programs keep busy, FLOPs per processor-second say more than the clock). Then a whole image
// through the pipeline, prompt to pixels (--steps N, default 20; --threads N), timed end to end
// with its FLOPs, and from its processor time what it takes on 8 idle cores, and its UNet steps
// after the first alone, against the pool's peak before and after it, the higher. The peak resident
// memory beside the weights. --image-layers times the model's large layers one by one (the
// convolutions of every width, the GEGLU's products, attention over 4,096 tokens, the decoder's
// wide convolutions, also over whole 512² maps through GroupNorm and SiLU), each against the same
// peak. Included by wyvra-llm-bench.cpp after SpeechBench.h.

#include "llm/diffusion/ImagePipeline.h"
#include "llm/diffusion/UNet.h"
#include "llm/diffusion/VaeDecoder.h"
#include "llm/kernels/WinogradConv.h"
#include "llm/tokenizer/ByteLevel.h"

#include <ctime>

namespace imagebench {

// Streams random f16 weights (uniform within ±1/√fan-in, a norm's scale near one) into one
// safetensors file without holding them in memory.
class HalfWriter {
public:
    void add(const std::string& name, std::vector<int64_t> shape, float scale, float offset = 0.f)
    {
        int64_t count = 1;
        for (int64_t d : shape)
            count *= d;
        m_entries.push_back({name, std::move(shape), count, scale, offset});
    }
    void dense(const std::string& prefix, int out, int in, bool bias)
    {
        add(prefix + ".weight", {out, in}, 1.f / std::sqrt(float(in)));
        if (bias)
            add(prefix + ".bias", {out}, 0.05f);
    }
    void conv(const std::string& prefix, int in, int out, int k)
    {
        add(prefix + ".weight", {out, in, k, k}, 1.f / std::sqrt(float(in * k * k)));
        add(prefix + ".bias", {out}, 0.05f);
    }
    void norm(const std::string& prefix, int channels)
    {
        add(prefix + ".weight", {channels}, 0.1f, 1.f);
        add(prefix + ".bias", {channels}, 0.05f);
    }
    void write(const std::string& path)
    {
        nlohmann::json header = nlohmann::json::object();
        int64_t offset = 0;
        for (const Entry& e : m_entries) {
            header[e.name] = {{"dtype", "F16"}, {"shape", e.shape}, {"data_offsets", {offset, offset + 2 * e.count}}};
            offset += 2 * e.count;
        }
        std::string text = header.dump();
        text.append((8 - text.size() % 8) % 8, ' ');
        std::ofstream out(path, std::ios::binary);
        const uint64_t length = text.size();
        out.write(reinterpret_cast<const char*>(&length), 8);
        out << text;
        uint64_t state = 0x9E3779B97F4A7C15ull;
        std::vector<float> values(1 << 20);
        std::vector<uint16_t> halves(values.size());
        for (const Entry& e : m_entries) {
            for (int64_t done = 0; done < e.count;) {
                const int64_t n = std::min<int64_t>(int64_t(values.size()), e.count - done);
                for (int64_t i = 0; i < n; ++i) {
                    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                    values[size_t(i)] = e.offset + e.scale * (float(state >> 40) * 0x1.0p-23f - 1.f);
                }
                wyvra::llm::floatsToF16(values.data(), halves.data(), n);
                out.write(reinterpret_cast<const char*>(halves.data()), std::streamsize(2 * n));
                done += n;
            }
        }
    }

private:
    struct Entry {
        std::string name;
        std::vector<int64_t> shape;
        int64_t count;
        float scale, offset;
    };
    std::vector<Entry> m_entries;
};

const std::vector<int> kUNetChannels = {320, 640, 1280, 1280};
const std::vector<int> kVaeChannels = {128, 256, 512, 512};
constexpr int kContext = 768, kHeads = 8, kLayers = 2, kLatent = 64, kTextTokens = 77;

// FLOPs (a multiply-add counts two) of the layers as they run, counted while the folder is written.
struct Flops {
    double unet = 0, vae = 0, text = 0;
};

constexpr int kTextWidth = 768, kTextLayers = 12, kTextHeads = 12, kTextIntermediate = 3072, kTextVocabulary = 49408;

// A byte-level vocabulary without merges: the text encoder's work does not depend on the words.
void writeTokenizer(const std::string& folder)
{
    std::filesystem::create_directories(folder);
    nlohmann::json ids = nlohmann::json::object();
    int next = 0;
    for (int byte = 0; byte < 256; ++byte)
        ids[wyvra::llm::byteLevel::charOfByte()[byte]] = next++;
    for (int byte = 0; byte < 256; ++byte)
        ids[wyvra::llm::byteLevel::charOfByte()[byte] + "</w>"] = next++;
    ids["<|startoftext|>"] = next++;
    ids["<|endoftext|>"] = next++;
    std::ofstream(folder + "/merges.txt") << "#version: 0.2\n";
    std::ofstream(folder + "/vocab.json") << ids.dump();
}

void writeTextEncoder(const std::string& folder, Flops& flops)
{
    std::filesystem::create_directories(folder);
    HalfWriter w;
    const int D = kTextWidth, F = kTextIntermediate;
    const std::string base = "text_model.";
    w.add(base + "embeddings.token_embedding.weight", {kTextVocabulary, D}, 0.5f);
    w.add(base + "embeddings.position_embedding.weight", {kTextTokens, D}, 0.2f);
    for (int i = 0; i < kTextLayers; ++i) {
        const std::string p = base + "encoder.layers." + std::to_string(i) + ".";
        w.norm(p + "layer_norm1", D);
        w.norm(p + "layer_norm2", D);
        for (const char* name : {"q_proj", "k_proj", "v_proj", "out_proj"})
            w.dense(p + "self_attn." + name, D, D, true);
        w.dense(p + "mlp.fc1", F, D, true);
        w.dense(p + "mlp.fc2", D, F, true);
    }
    w.norm(base + "final_layer_norm", D);
    w.write(folder + "/model.safetensors");
    // Two prompts (the negative one and the prompt) of 77 tokens.
    flops.text = 2.0 * kTextTokens * kTextLayers * 2.0 * (4.0 * D * D + 2.0 * D * F + 2.0 * kTextTokens * D);
    const nlohmann::json config = {{"architectures", {"CLIPTextModel"}}, {"vocab_size", kTextVocabulary},
                                   {"hidden_size", D}, {"intermediate_size", F}, {"num_attention_heads", kTextHeads},
                                   {"num_hidden_layers", kTextLayers}, {"max_position_embeddings", kTextTokens},
                                   {"layer_norm_eps", 1e-5}, {"hidden_act", "quick_gelu"}};
    std::ofstream(folder + "/config.json") << config.dump(2);
}

void writeScheduler(const std::string& folder)
{
    std::filesystem::create_directories(folder);
    const nlohmann::json config = {{"_class_name", "PNDMScheduler"}, {"beta_start", 0.00085}, {"beta_end", 0.012},
                                   {"beta_schedule", "scaled_linear"}, {"num_train_timesteps", 1000},
                                   {"set_alpha_to_one", false}, {"skip_prk_steps", true}, {"steps_offset", 1}};
    std::ofstream(folder + "/scheduler_config.json") << config.dump(2);
}

void writeUNet(const std::string& folder, Flops& flops)
{
    std::filesystem::create_directories(folder);
    HalfWriter w;
    const std::vector<int>& ch = kUNetChannels;
    const int n = int(ch.size()), timeWidth = 4 * ch[0];
    double& f = flops.unet;
    auto conv = [&](const std::string& p, int in, int out, int k, int size) {
        w.conv(p, in, out, k);
        f += 2.0 * size * size * out * in * k * k;
    };
    auto resnet = [&](const std::string& p, int in, int out, int size) {
        w.norm(p + ".norm1", in);
        conv(p + ".conv1", in, out, 3, size);
        w.dense(p + ".time_emb_proj", out, timeWidth, true);
        w.norm(p + ".norm2", out);
        conv(p + ".conv2", out, out, 3, size);
        if (in != out)
            conv(p + ".conv_shortcut", in, out, 1, size);
    };
    auto transformer = [&](const std::string& p, int c, int size) {
        const double tokens = double(size) * size;
        w.norm(p + ".norm", c);
        conv(p + ".proj_in", c, c, 1, size);
        conv(p + ".proj_out", c, c, 1, size);
        const std::string b = p + ".transformer_blocks.0.";
        for (const char* name : {"norm1", "norm2", "norm3"})
            w.norm(b + name, c);
        for (const char* attention : {"attn1", "attn2"}) {
            const bool self = std::string(attention) == "attn1";
            const int context = self ? c : kContext;
            const double keys = self ? tokens : kTextTokens;
            w.dense(b + attention + ".to_q", c, c, false);
            w.dense(b + attention + ".to_k", c, context, false);
            w.dense(b + attention + ".to_v", c, context, false);
            w.dense(b + attention + ".to_out.0", c, c, true);
            f += 2.0 * tokens * c * c * 2 + 2.0 * keys * c * context * 2; // projections
            f += 2.0 * 2.0 * tokens * keys * c;                           // scores and weighted values
        }
        w.dense(b + "ff.net.0.proj", 8 * c, c, true);
        w.dense(b + "ff.net.2", c, 4 * c, true);
        f += 2.0 * tokens * (8.0 * c * c + 4.0 * c * c);
    };
    int size = kLatent;
    conv("conv_in", 4, ch[0], 3, size);
    w.dense("time_embedding.linear_1", timeWidth, ch[0], true);
    w.dense("time_embedding.linear_2", timeWidth, timeWidth, true);
    nlohmann::json downTypes = nlohmann::json::array(), upTypes = nlohmann::json::array();
    for (int i = 0; i < n; ++i) {
        const bool attention = i + 1 < n;
        downTypes.push_back(attention ? "CrossAttnDownBlock2D" : "DownBlock2D");
        upTypes.insert(upTypes.begin(), attention ? "CrossAttnUpBlock2D" : "UpBlock2D");
        const std::string p = "down_blocks." + std::to_string(i) + ".";
        for (int j = 0; j < kLayers; ++j) {
            resnet(p + "resnets." + std::to_string(j), j == 0 ? ch[std::max(i - 1, 0)] : ch[i], ch[i], size);
            if (attention)
                transformer(p + "attentions." + std::to_string(j), ch[i], size);
        }
        if (i + 1 < n) {
            conv(p + "downsamplers.0.conv", ch[i], ch[i], 3, size / 2);
            size /= 2;
        }
    }
    resnet("mid_block.resnets.0", ch[n - 1], ch[n - 1], size);
    transformer("mid_block.attentions.0", ch[n - 1], size);
    resnet("mid_block.resnets.1", ch[n - 1], ch[n - 1], size);
    for (int i = 0; i < n; ++i) {
        const int output = ch[n - 1 - i], previous = ch[n - 1 - std::max(i - 1, 0)], input = ch[std::max(n - 2 - i, 0)];
        const bool attention = n - 1 - i + 1 < n;
        const std::string p = "up_blocks." + std::to_string(i) + ".";
        for (int j = 0; j <= kLayers; ++j) {
            resnet(p + "resnets." + std::to_string(j), (j == 0 ? previous : output) + (j == kLayers ? input : output), output, size);
            if (attention)
                transformer(p + "attentions." + std::to_string(j), output, size);
        }
        if (i + 1 < n) {
            size *= 2;
            conv(p + "upsamplers.0.conv", output, output, 3, size);
        }
    }
    w.norm("conv_norm_out", ch[0]);
    conv("conv_out", ch[0], 4, 3, size);
    w.write(folder + "/diffusion_pytorch_model.safetensors");
    const nlohmann::json config = {{"_class_name", "UNet2DConditionModel"}, {"in_channels", 4}, {"out_channels", 4},
                                   {"block_out_channels", ch}, {"down_block_types", downTypes}, {"up_block_types", upTypes},
                                   {"layers_per_block", kLayers}, {"cross_attention_dim", kContext},
                                   {"attention_head_dim", kHeads}, {"norm_num_groups", 32}, {"norm_eps", 1e-5},
                                   {"sample_size", kLatent}, {"flip_sin_to_cos", true}, {"freq_shift", 0}};
    std::ofstream(folder + "/config.json") << config.dump(2);
}

void writeVae(const std::string& folder, Flops& flops)
{
    std::filesystem::create_directories(folder);
    HalfWriter w;
    double& f = flops.vae;
    auto conv = [&](const std::string& p, int in, int out, int k, int size) {
        w.conv(p, in, out, k);
        f += 2.0 * size * size * out * in * k * k;
    };
    auto resnet = [&](const std::string& p, int in, int out, int size) {
        w.norm(p + ".norm1", in);
        conv(p + ".conv1", in, out, 3, size);
        w.norm(p + ".norm2", out);
        conv(p + ".conv2", out, out, 3, size);
        if (in != out)
            conv(p + ".conv_shortcut", in, out, 1, size);
    };
    const std::vector<int>& ch = kVaeChannels;
    const int n = int(ch.size()), top = ch[n - 1];
    int size = kLatent;
    conv("post_quant_conv", 4, 4, 1, size);
    conv("decoder.conv_in", 4, top, 3, size);
    resnet("decoder.mid_block.resnets.0", top, top, size);
    const std::string a = "decoder.mid_block.attentions.0.";
    w.norm(a + "group_norm", top);
    for (const char* name : {"to_q", "to_k", "to_v", "to_out.0"})
        w.dense(a + name, top, top, true);
    const double tokens = double(size) * size;
    f += 2.0 * tokens * top * top * 4 + 2.0 * 2.0 * tokens * tokens * top;
    resnet("decoder.mid_block.resnets.1", top, top, size);
    int previous = top;
    nlohmann::json types = nlohmann::json::array();
    for (int i = 0; i < n; ++i) {
        const int output = ch[n - 1 - i];
        types.push_back("UpDecoderBlock2D");
        for (int j = 0; j <= kLayers; ++j)
            resnet("decoder.up_blocks." + std::to_string(i) + ".resnets." + std::to_string(j), j == 0 ? previous : output, output,
                   size);
        if (i + 1 < n) {
            size *= 2;
            conv("decoder.up_blocks." + std::to_string(i) + ".upsamplers.0.conv", output, output, 3, size);
        }
        previous = output;
    }
    w.norm("decoder.conv_norm_out", ch[0]);
    conv("decoder.conv_out", ch[0], 3, 3, size);
    w.write(folder + "/diffusion_pytorch_model.safetensors");
    const nlohmann::json config = {{"_class_name", "AutoencoderKL"}, {"in_channels", 3}, {"out_channels", 3},
                                   {"latent_channels", 4}, {"block_out_channels", ch}, {"up_block_types", types},
                                   {"layers_per_block", kLayers}, {"norm_num_groups", 32}, {"scaling_factor", 0.18215},
                                   {"sample_size", 8 * kLatent}};
    std::ofstream(folder + "/config.json") << config.dump(2);
}

// Processor time of all the process's threads so far, in seconds.
double processorSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// FLOPs of `rounds` rounds of the widest chains the kernels use here.
double chainsOnce(int64_t rounds, float seed, double& flops)
{
    if (wyvra::llm::avx512Active()) {
        flops = double(rounds) * 12 * 32.0;
        return speechbench::fmaChains512(rounds, seed);
    }
    flops = double(rounds) * 12 * 16.0;
    return speechbench::fmaChains(rounds, seed);
}

// The pool's multiply-adds per second with the kernels' vector width, in GFLOP/s: the best of three.
double imagePeakGflops(wyvra::llm::ThreadPool& pool)
{
    constexpr int64_t kRounds = 2'500'000;
    std::atomic<int> sink{0};
    return speechbench::bestPoolRate(pool, [&](int64_t part) {
        double flops = 0;
        sink += chainsOnce(kRounds, float(part) * 1e-9f, flops) > 1e30f;
        return flops;
    });
}

// One core's multiply-adds per second of its own processor time (GFLOP): the peak that processor
// time is measured against, which other programs' use of the cores does not lower. A busy sibling
// on the host still lowers it for a moment, so each call measures again and answers the best seen
// in this process: a figure taken after its work is never set against a peak read at a bad moment.
double corePeakPerProcessorSecond()
{
    constexpr int64_t kRounds = 5'000'000;
    static double best = 0;
    for (int run = 0; run < 3; ++run) {
        timespec start{}, end{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        double flops = 0;
        volatile float sink = float(chainsOnce(kRounds, float(run) * 1e-9f, flops));
        (void)sink;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        const double elapsed = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) * 1e-9;
        best = std::max(best, flops / elapsed / 1e9);
    }
    return best;
}

// The process's peak resident memory (VmHWM), in bytes.
int64_t peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atoll(line.c_str() + 6) * 1024;
    return 0;
}

// A whole image through the pipeline as `wyvra-llm image` makes it: loading is not timed, the rest
// is, prompt to pixels.
void wholeImage(const std::string& root, const Flops& flops, int threads, int steps)
{
    using namespace wyvra::llm::diffusion;
    auto pipeline = ImagePipeline::load(root, {.threads = threads});
    // The pool's peak before and after the image, the higher counting: a peak measured while
    // another program took some of the cores would flatter the image's share of it.
    auto poolPeak = [&] {
        wyvra::llm::ThreadPool pool(pipeline->threadCount());
        return imagePeakGflops(pool);
    };
    const double peakBefore = poolPeak();
    const size_t evaluations = PndmScheduler(PndmScheduler::Config::fromFolder(root + "/scheduler"), steps).timesteps().size();
    const double total = flops.text + double(evaluations) * 2 * flops.unet + flops.vae;
    ImageRequest request;
    request.prompt = "a lighthouse on a cliff at dusk";
    request.steps = steps;
    // The UNet's steps after the first, between their progress calls: its share within the image.
    Clock::time_point firstStep;
    double firstStepProcessor = 0, stepsWall = 0, stepsProcessor = 0;
    const auto start = Clock::now();
    const double processorStart = processorSeconds();
    const GeneratedImage image = pipeline->generate(request, [&](int done, int) {
        if (done == 1) {
            firstStep = Clock::now();
            firstStepProcessor = processorSeconds();
        } else {
            stepsWall = seconds(firstStep);
            stepsProcessor = processorSeconds() - firstStepProcessor;
        }
        return true;
    });
    const double wall = seconds(start), processor = processorSeconds() - processorStart;
    const double peak = std::max(peakBefore, poolPeak());
    const double corePeak = corePeakPerProcessorSecond();
    const double rate = total / wall / 1e9, perProcessorSecond = total / processor / 1e9;
    std::printf("  a whole %d-step %d×%d image (%zu UNet evaluations, the text encoder and the decoder: %.0f GFLOP) on %d "
                "thread(s), %s kernels: %.1f s = %.0f GFLOP/s (%.0f %% of the pool's peak of %.0f GFLOP/s, the higher of before "
                "and after)\n"
                "    processor time %.0f s = %.0f GFLOP per processor-second (%.0f %% of a core's %.0f); on 8 idle cores "
                "≈ %.0f s\n",
                steps, image.width, image.height, evaluations, total / 1e9, pipeline->threadCount(),
                wyvra::llm::isaName(wyvra::llm::activeIsa()), wall, rate, 100 * rate / peak, peak, processor,
                perProcessorSecond, 100 * perProcessorSecond / corePeak, corePeak, processor / 8);
    if (evaluations > 1 && stepsWall > 0) {
        const double unet = double(evaluations - 1) * 2 * flops.unet, unetRate = unet / stepsWall / 1e9;
        const double unetPerProcessorSecond = unet / stepsProcessor / 1e9;
        std::printf("    the UNet's %zu steps after the first: %.1f s = %.0f GFLOP/s (%.0f %% of the pool's peak), %.0f "
                    "processor-s = %.0f GFLOP per processor-second (%.0f %% of a core's)\n",
                    evaluations - 1, stepsWall, unetRate, 100 * unetRate / peak, stepsProcessor, unetPerProcessorSecond,
                    100 * unetPerProcessorSecond / corePeak);
    }
    std::fflush(stdout);
}

int imageMain(const std::vector<int>& threadCounts, int wholeThreads, int steps)
{
    const std::string root = (std::filesystem::temp_directory_path() / ("wyvra-image-bench-" + std::to_string(getpid()))).string();
    Flops flops;
    writeUNet(root + "/unet", flops);
    writeVae(root + "/vae", flops);
    writeTextEncoder(root + "/text_encoder", flops);
    writeTokenizer(root + "/tokenizer");
    writeScheduler(root + "/scheduler");
    std::printf("Stable Diffusion 1.x shapes, random f16 weights: UNet %.1f GFLOP per evaluation of a batch of 2 at %d×%d "
                "latents, VAE decode %.1f GFLOP to %d×%d\n",
                2 * flops.unet / 1e9, kLatent, kLatent, flops.vae / 1e9, 8 * kLatent, 8 * kLatent);
    std::mt19937 random(3);
    std::normal_distribution<float> normal;
    // Guidance's batch, as the pipeline makes it: the same latents twice, one with the prompt.
    wyvra::llm::diffusion::FeatureMap one(1, kLatent, kLatent, 4);
    for (float& v : one.data)
        v = normal(random);
    const wyvra::llm::diffusion::FeatureMap latents = wyvra::llm::diffusion::repeated(one, 2);
    std::vector<float> context(size_t(2) * kTextTokens * kContext);
    for (float& v : context)
        v = normal(random);
    int64_t weights = 0;
    const double corePeak = corePeakPerProcessorSecond();
    std::printf("  kernels: %s; a core's multiply-add peak at their width (%d lanes): %.0f GFLOP per processor-second\n",
                wyvra::llm::isaName(wyvra::llm::activeIsa()), wyvra::llm::avx512Active() ? 16 : 8, corePeak);
    for (int threads : threadCounts) {
        wyvra::llm::ThreadPool pool(threads);
        const double peak = imagePeakGflops(pool);
        auto unet = wyvra::llm::diffusion::UNet::load(root + "/unet", pool);
        auto vae = wyvra::llm::diffusion::VaeDecoder::load(root + "/vae", pool);
        weights = unet->weightBytes() + vae->weightBytes();
        // A first evaluation faults the weights in; the second is timed.
        unet->predict(latents, 999, context.data(), kTextTokens);
        auto start = Clock::now();
        double processorStart = processorSeconds();
        unet->predict(latents, 981, context.data(), kTextTokens);
        const double unetSeconds = seconds(start), unetProcessor = processorSeconds() - processorStart;
        wyvra::llm::diffusion::releaseLargeBuffers(); // as the pipeline does between the UNet and the decoder
        start = Clock::now();
        processorStart = processorSeconds();
        vae->decode(one);
        wyvra::llm::diffusion::releaseLargeBuffers();
        const double vaeSeconds = seconds(start), vaeProcessor = processorSeconds() - processorStart;
        const double unetRate = 2 * flops.unet / unetSeconds / 1e9, vaeRate = flops.vae / vaeSeconds / 1e9;
        const double rowPeak = corePeakPerProcessorSecond();
        std::printf("  %d thread(s): UNet %.2f s = %.0f GFLOP/s (%.0f %% of a multiply-add peak of %.0f GFLOP/s); "
                    "VAE %.2f s = %.0f GFLOP/s (%.0f %%); a 20-step 512×512 image ≈ %.0f s\n"
                    "    processor time: UNet %.1f s = %.0f GFLOP per processor-second (%.0f %% of a core's), VAE %.1f s = "
                    "%.0f (%.0f %%)\n",
                    threads, unetSeconds, unetRate, 100 * unetRate / peak, peak, vaeSeconds, vaeRate, 100 * vaeRate / peak,
                    21 * unetSeconds + vaeSeconds, unetProcessor, 2 * flops.unet / unetProcessor / 1e9,
                    100 * 2 * flops.unet / unetProcessor / 1e9 / rowPeak, vaeProcessor, flops.vae / vaeProcessor / 1e9,
                    100 * flops.vae / vaeProcessor / 1e9 / rowPeak);
        std::fflush(stdout);
        if (threads == threadCounts.back()) {
            // Images of other sizes from the same weights: the layers' work grows with the pixels,
            // self-attention's with their square.
            for (int side : {kLatent / 2, 3 * kLatent / 4, kLatent}) {
                wyvra::llm::diffusion::FeatureMap first(1, side, side, 4);
                std::copy_n(one.data.begin(), first.data.size(), first.data.begin());
                const wyvra::llm::diffusion::FeatureMap sized = wyvra::llm::diffusion::repeated(first, 2);
                unet->predict(sized, 999, context.data(), kTextTokens);
                start = Clock::now();
                processorStart = processorSeconds();
                unet->predict(sized, 981, context.data(), kTextTokens);
                const double wall = seconds(start), processor = processorSeconds() - processorStart;
                std::printf("    UNet at %d×%d latents (a %d×%d image): %.2f s, %.1f processor-s = %.2f processor-ms per "
                            "latent pixel\n",
                            side, side, 8 * side, 8 * side, wall, processor, 1e3 * processor / (double(side) * side));
            }
            wyvra::llm::diffusion::releaseLargeBuffers();
            std::fflush(stdout);
        }
    }
    if (weights > 0)
        std::printf("  peak resident %.2f GB for %.2f GB of weights (%.2f GB above them)\n", peakResidentBytes() / 1e9,
                    weights / 1e9, (peakResidentBytes() - weights) / 1e9);
    if (steps > 0)
        wholeImage(root, flops, wholeThreads, steps);
    std::filesystem::remove_all(root);
    return 0;
}

// The large layers of both models alone on `threads` threads (those whose names contain one of
// `only`'s parts, when given): each the best of three runs, its FLOPs per processor-second beside
// a core's peak at the kernels' width.
int layersMain(int threads, const std::vector<std::string>& only)
{
    using namespace wyvra::llm::diffusion;
    const std::string root = (std::filesystem::temp_directory_path() / ("wyvra-layer-bench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(root);
    struct ConvCase {
        const char* name;
        int channels, batch, height, width;
        bool normed = false; // read through a GroupNorm and SiLU, as the residual blocks read theirs
    };
    // The decoder's maps are 512 pixels wide at most; a band of rows does the same work per pixel
    // from the last-level cache. The whole maps at 512² come from memory, as in the decoder.
    const ConvCase convs[] = {{"UNet 3×3 conv 320 at 64×64", 320, 2, 64, 64},   {"UNet 3×3 conv 640 at 32×32", 640, 2, 32, 32},
                              {"UNet 3×3 conv 1280 at 16×16", 1280, 2, 16, 16}, {"UNet 3×3 conv 1280 at 8×8", 1280, 2, 8, 8},
                              {"VAE 3×3 conv 512 at 128 wide", 512, 1, 16, 128}, {"VAE 3×3 conv 512 at 256 wide", 512, 1, 8, 256},
                              {"VAE 3×3 conv 256 at 512 wide", 256, 1, 8, 512},  {"VAE 3×3 conv 128 at 512 wide", 128, 1, 16, 512},
                              {"VAE 3×3 conv 256 at 512², normed", 256, 1, 512, 512, true},
                              {"VAE 3×3 conv 128 at 512², normed", 128, 1, 512, 512, true}};
    struct DenseCase {
        const char* name;
        int in, out, tokens;
    };
    const DenseCase denses[] = {{"GEGLU in 320→2560, 8192 tokens", 320, 2560, 8192},
                                {"GEGLU out 1280→320, 8192 tokens", 1280, 320, 8192},
                                {"GEGLU in 1280→10240, 512 tokens", 1280, 10240, 512},
                                {"GEGLU out 5120→1280, 512 tokens", 5120, 1280, 512},
                                {"1×1 640→640, 2048 tokens", 640, 640, 2048}};
    HalfWriter w;
    auto tensor = [](const char* kind, size_t i) { return std::string(kind) + std::to_string(i); };
    for (size_t i = 0; i < std::size(convs); ++i) {
        w.conv(tensor("conv", i), convs[i].channels, convs[i].channels, 3);
        w.norm(tensor("norm", i), convs[i].channels);
    }
    for (size_t i = 0; i < std::size(denses); ++i)
        w.dense(tensor("dense", i), denses[i].out, denses[i].in, true);
    for (const char* name : {"to_q", "to_k", "to_v", "to_out.0"})
        w.dense(std::string("attention.") + name, 320, 320, std::string(name) == "to_out.0");
    w.write(root + "/layers.safetensors");
    const TensorSet set(root);

    wyvra::llm::ThreadPool pool(threads);
    const double corePeak = corePeakPerProcessorSecond();
    std::printf("large layers on %d thread(s), %s kernels; a core's multiply-add peak at their width: %.0f GFLOP per "
                "processor-second\n", threads, wyvra::llm::isaName(wyvra::llm::activeIsa()), corePeak);
    std::mt19937 random(5);
    std::normal_distribution<float> normal;
    std::string last;
    auto report = [&](const char* name, double flops, const std::function<void()>& run) {
        // "  the same, …" rows follow the layer they repeat.
        const std::string label = name[0] == ' ' ? last + name : name;
        if (name[0] != ' ')
            last = name;
        if (!only.empty() && std::none_of(only.begin(), only.end(), [&](const std::string& part) {
                return label.find(part) != std::string::npos;
            }))
            return;
        run(); // faults in what it touches first
        double best = 1e30;
        for (int round = 0; round < 3; ++round) {
            const double start = processorSeconds();
            run();
            best = std::min(best, processorSeconds() - start);
        }
        const double rate = flops / best / 1e9;
        const double peak = corePeakPerProcessorSecond();
        std::printf("  %-36s %7.1f GFLOP  %6.3f processor-s  %5.1f GFLOP/processor-s = %3.0f %% of a peak of %.0f\n", name,
                    flops / 1e9, best, rate, 100 * rate / peak, peak);
        std::fflush(stdout);
    };
    for (size_t i = 0; i < std::size(convs); ++i) {
        const ConvCase& c = convs[i];
        const Conv2d conv = Conv2d::load(set, tensor("conv", i), c.channels, c.channels, 3);
        FeatureMap x(c.batch, c.height, c.width, c.channels);
        for (float& v : x.data)
            v = normal(random);
        const double flops = 2.0 * c.batch * c.height * c.width * c.channels * c.channels * 9;
        const GroupNorm norm = GroupNorm::load(set, tensor("norm", i), c.channels, 32, 1e-6f);
        const ConvInput input{c.normed ? &norm : nullptr, c.normed};
        report(c.name, flops, [&] { conv.run(pool, x, nullptr, nullptr, input); });
        if (wyvra::llm::winograd::available(c.channels, c.channels)) {
            // The other way beside it: direct where the layer goes by Winograd, and the other way round.
            Conv2d other = conv;
            const bool winograd = int64_t(c.batch) * c.height * c.width >= conv.winogradPixels;
            other.winogradPixels = winograd ? 0 : 1;
            report(winograd ? "  the same, direct" : "  the same, by Winograd", flops,
                   [&] { other.run(pool, x, nullptr, nullptr, input); });
        }
        if (conv.packed.depthBlock() < conv.packed.depth()) {
            Conv2d whole = conv; // the baseline: each panel read whole for every few pixels
            whole.packed.blockBytes = std::numeric_limits<int64_t>::max();
            report("  the same, panels whole", flops, [&] { whole.run(pool, x); });
        }
    }
    for (size_t i = 0; i < std::size(denses); ++i) {
        const DenseCase& d = denses[i];
        const Dense dense = Dense::load(set, tensor("dense", i), d.out, d.in, true, true);
        std::vector<float> x(size_t(d.tokens) * d.in), y(size_t(d.tokens) * d.out);
        for (float& v : x)
            v = normal(random);
        report(d.name, 2.0 * d.tokens * d.in * d.out, [&] { dense.run(pool, d.tokens, x.data(), y.data()); });
        if (dense.packed.depthBlock() < dense.packed.depth()) {
            Dense whole = dense;
            whole.packed.blockBytes = std::numeric_limits<int64_t>::max();
            report("  the same, panels whole", 2.0 * d.tokens * d.in * d.out,
                   [&] { whole.run(pool, d.tokens, x.data(), y.data()); });
        }
        if (dense.packed.panelsPerGroup() > 1) {
            Dense single = dense; // the baseline: panel by panel over all tokens
            single.packed.groupLimit = 1;
            report("  the same, panel by panel", 2.0 * d.tokens * d.in * d.out,
                   [&] { single.run(pool, d.tokens, x.data(), y.data()); });
        }
    }
    {
        constexpr int kTokens = 4096, kWidth = 320, kBatch = 2;
        const Attention attention = Attention::load(set, "attention", kWidth, kWidth, kHeads, false);
        std::vector<float> x(size_t(kBatch) * kTokens * kWidth), y(x.size());
        for (float& v : x)
            v = normal(random);
        const double flops = kBatch * (2.0 * kTokens * kWidth * kWidth * 4 + 2.0 * 2.0 * kTokens * kTokens * kWidth);
        report("self-attention 320, 2 × 4096 tokens", flops,
               [&] { attention.run(pool, kBatch, kTokens, x.data(), nullptr, 0, y.data()); });
    }
    std::filesystem::remove_all(root);
    return 0;
}

} // namespace imagebench
