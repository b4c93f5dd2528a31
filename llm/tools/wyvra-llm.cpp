// Checks a model folder by hand or from the tests: token ids, prompts, logits, continuations.

#include "llm/diffusion/ImagePipeline.h"
#include "llm/diffusion/PngFile.h"
#include "llm/model/Transformer.h"
#include "llm/runtime/ChatPrompt.h"
#include "llm/runtime/KVCache.h"
#include "llm/runtime/ModelContainer.h"
#include "llm/speech/Transcriber.h"
#include "llm/speech/WavFile.h"
#include "llm/tokenizer/Tokenizer.h"
#include "llm/tools/Npy.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Returns 2 so that main can end with it directly, which keeps a wrong command line apart from a
// command that failed (1).
int usage()
{
    std::fprintf(stderr,
                 "usage: wyvra-llm tokens MODEL_DIR TEXT|-              token ids of a text (- reads standard input)\n"
                 "       wyvra-llm prompt MODEL_DIR [--ids] < CHAT.json  the chat prompt of a conversation\n"
                 "       wyvra-llm logits MODEL_DIR ID,ID,... OUT.npy   last-position logits of the token ids\n"
                 "       wyvra-llm generate MODEL_DIR ID,ID,... [N]     greedy continuation of N tokens (default 32)\n"
                 "       wyvra-llm chat MODEL_DIR [N] < CHAT.json       greedy reply of N tokens (default 256), as text\n"
                 "       wyvra-llm transcribe MODEL_DIR FILE.wav        the text of a recording (speech models)\n"
                 "       wyvra-llm image MODEL_DIR PROMPT OUT.png       an image from a Stable Diffusion 1.x folder\n"
                 "CHAT.json: [{\"role\": \"user\", \"content\": \"...\"}, ...] or {\"messages\": [...]}\n"
                 "options: --threads N (default: the cores other programs leave free)\n"
                 "         --cache N   tokens the key-value cache keeps (default 2048, as the app's runs)\n"
                 "         --language CODE  transcribe: the spoken language (default: detected)\n"
                 "         --prompt TEXT    transcribe: earlier text or words to expect\n"
                 "         --steps N        image: sampler steps (default 20)\n"
                 "         --seed N         image: the 32-bit seed of the starting noise (default 0)\n"
                 "         --negative TEXT  image: what the image should not show\n"
                 "         --guidance X     image: how closely to follow the prompt (default 7.5)\n");
    return 2;
}

// Empty parts are skipped, so "5,,7," gives 5 and 7. A part that does not start with a number
// makes std::stoi throw, which ends in main's catch.
std::vector<int> parseIds(const std::string& text)
{
    std::vector<int> ids;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ','))
        if (!part.empty())
            ids.push_back(std::stoi(part));
    // Reached for "" or ",", so the callers hand on at least one token.
    if (ids.empty())
        throw std::runtime_error("no token ids given");
    return ids;
}

// Reads to the end of the input and skips no whitespace, so a final newline becomes part of the
// text and is encoded with it.
std::string readStandardInput()
{
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

std::vector<wyvra::llm::ChatMessage> readConversation()
{
    nlohmann::json input;
    try {
        input = nlohmann::json::parse(readStandardInput());
    } catch (const nlohmann::json::exception&) {
        throw std::runtime_error("the conversation on standard input is not JSON");
    }
    // value() throws on anything but an object, hence the test first. An object without "messages"
    // yields null, which the array check below refuses. The result is a temporary that the const
    // reference keeps alive to the end of the function.
    const nlohmann::json& list = input.is_object() ? input.value("messages", nlohmann::json()) : input;
    if (!list.is_array())
        throw std::runtime_error("the conversation is not a list of messages");
    std::vector<wyvra::llm::ChatMessage> messages;
    for (const auto& message : list) {
        // The null default makes a missing key and a value of another type fail alike, so content
        // given as a list of parts is refused. Empty strings pass.
        if (!message.is_object() || !message.value("role", nlohmann::json()).is_string() ||
            !message.value("content", nlohmann::json()).is_string())
            throw std::runtime_error("each message needs a text \"role\" and \"content\"");
        // The list is const, where operator[] on a missing key is undefined, so both keys must
        // have been checked before this.
        messages.push_back({message["role"].get<std::string>(), message["content"].get<std::string>()});
    }
    return messages;
}

// Writes the form that parseIds reads, such as 1,2,3, so the output can be passed to logits or
// generate. An empty list prints a bare newline.
void printIds(const std::vector<int32_t>& ids)
{
    const char* separator = "";
    for (const int id : ids) {
        std::cout << separator << id;
        separator = ",";
    }
    std::cout << "\n";
}

// Shared by generate and chat. The folder path doubles as the configuration's id.
std::unique_ptr<wyvra::llm::ModelContainer> loadContainer(const std::string& folder, int threads)
{
    wyvra::llm::ModelConfiguration configuration;
    configuration.id = folder;
    return wyvra::llm::ModelContainer::load(folder, configuration, {.threads = threads});
}

wyvra::llm::GenerateParameters greedy(int maxTokens, int cacheLimit)
{
    wyvra::llm::GenerateParameters parameters;
    parameters.temperature = 0.f;
    parameters.maxTokens = maxTokens;
    parameters.maxKVSize = cacheLimit;
    return parameters;
}

} // namespace

// Options may stand anywhere; the words left over are the command, the folder and the operands in
// that order. A command runs only when both its name and the count of words match: "--threads 4
// logits DIR 1,2 out.npy" leaves four words and runs logits.
int main(int argc, char** argv)
{
    std::vector<std::string> args;
    // Stays 0 without --threads, and a value that is not a number also gives 0 through atoi.
    int threads = 0;
    // --cache cannot set this below KVCache::kKeep + 1: 0, a negative number or a word all end up
    // at that smallest limit.
    int cacheLimit = 2048;
    // Only the prompt command looks at this; the others accept --ids without effect.
    bool ids = false;
    wyvra::llm::speech::Transcriber::Options speechOptions;
    // Options are read before the command is known, so this is filled for every command, and the
    // image command adds the prompt later.
    wyvra::llm::diffusion::ImageRequest imageRequest;
    for (int i = 1; i < argc; ++i) {
        // An option takes the next word whatever it looks like, so "--prompt --ids" makes "--ids"
        // the prompt. One that stands last without a value joins the ordinary words and counts as
        // an operand.
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--cache") == 0 && i + 1 < argc)
            cacheLimit = std::max(wyvra::llm::KVCache::kKeep + 1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--language") == 0 && i + 1 < argc)
            speechOptions.language = argv[++i];
        else if (std::strcmp(argv[i], "--prompt") == 0 && i + 1 < argc)
            speechOptions.prompt = argv[++i];
        else if (std::strcmp(argv[i], "--steps") == 0 && i + 1 < argc)
            imageRequest.steps = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            imageRequest.seed = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        else if (std::strcmp(argv[i], "--negative") == 0 && i + 1 < argc)
            imageRequest.negativePrompt = argv[++i];
        else if (std::strcmp(argv[i], "--guidance") == 0 && i + 1 < argc)
            imageRequest.guidance = std::strtof(argv[++i], nullptr);
        else if (std::strcmp(argv[i], "--ids") == 0)
            ids = true;
        else
            args.emplace_back(argv[i]);
    }
    // Both args[0] and args[1] are read below without another check.
    if (args.size() < 2)
        return usage();
    try {
        const std::string& command = args[0];
        const std::string& folder = args[1];
        if (command == "tokens" && args.size() == 3) {
            const auto tokenizer = wyvra::llm::Tokenizer::load(folder);
            // Only a lone "-" switches to standard input.
            printIds(tokenizer->encode(args[2] == "-" ? readStandardInput() : args[2]));
            return 0;
        }
        if (command == "prompt" && args.size() == 2) {
            const auto tokenizer = wyvra::llm::Tokenizer::load(folder);
            const wyvra::llm::ChatPrompt prompt(*tokenizer);
            const auto messages = readConversation();
            // The rendered prompt gets no newline of its own, so the output is exactly the prompt
            // text.
            if (ids)
                printIds(prompt.tokens(messages));
            else
                std::cout << prompt.render(messages);
            return 0;
        }
        if (command == "logits" && args.size() == 4) {
            auto model = wyvra::llm::Transformer::load(folder, {.threads = threads});
            auto cache = model->newCache(cacheLimit);
            // forward gets a bare pointer, so the buffer must have its full size beforehand: one
            // float per vocabulary entry, for the last position only.
            std::vector<float> logits(model->vocabSize());
            model->forward(*cache, parseIds(args[2]), logits.data());
            wyvra::llm::tools::writeNpy(args[3], {int64_t(logits.size())}, logits.data());
            return 0;
        }
        if (command == "generate" && (args.size() == 3 || args.size() == 4)) {
            auto container = loadContainer(folder, threads);
            std::vector<int32_t> tokens;
            // The ids go in as given, with no chat prompt around them. The callback returns true
            // for each token, so it never asks for an early end.
            container->generate(parseIds(args[2]), greedy(args.size() == 4 ? std::stoi(args[3]) : 32, cacheLimit), [&](int token) {
                tokens.push_back(token);
                return true;
            });
            printIds(tokens);
            return 0;
        }
        if (command == "chat" && (args.size() == 2 || args.size() == 3)) {
            // Read before the model is loaded, so a malformed conversation fails without that
            // wait.
            const auto messages = readConversation();
            auto container = loadContainer(folder, threads);
            const auto info = container->generateText(container->prepare(messages),
                                                      greedy(args.size() == 3 ? std::stoi(args[2]) : 256, cacheLimit),
                                                      [](std::string_view piece) {
                                                          // Flushed piece by piece so that the reply appears
                                                          // while it is being generated.
                                                          std::cout << piece << std::flush;
                                                          return true;
                                                      });
            std::cout << "\n";
            // The figures go to standard error, which leaves only the reply on standard output.
            std::fprintf(stderr, "%d prompt tokens at %.1f tokens/s, %d generated at %.1f tokens/s\n", info.promptTokens,
                         info.promptTokensPerSecond(), info.generatedTokens, info.tokensPerSecond());
            return 0;
        }
        if (command == "transcribe" && args.size() == 3) {
            namespace speech = wyvra::llm::speech;
            auto model = speech::WhisperModel::load(folder, {.threads = threads});
            const auto tokenizer = wyvra::llm::Tokenizer::load(folder);
            speech::Transcriber transcriber(*model, *tokenizer);
            // The file is read a window at a time and each window's text written as it is done.
            speech::WavStream audio(args[2]);
            // Cleared only after a window with text, so empty windows add no spaces: "", "a", "",
            // "b" prints "a b".
            bool first = true;
            const auto result = transcriber.transcribeStream(
                [&audio](float* out, size_t count) { return audio.read(out, count); }, speechOptions,
                [&first](const speech::Transcriber::Result& window) {
                    if (window.text.empty())
                        return;
                    std::cout << (first ? "" : " ") << window.text << std::flush;
                    first = false;
                });
            std::cout << "\n";
            std::fprintf(stderr, "language %s, %zu tokens, temperature %.1f, average log-probability %.2f\n",
                         result.language.c_str(), result.tokens.size(), double(result.temperature),
                         result.averageLogProbability);
            return 0;
        }
        if (command == "image" && args.size() == 4) {
            namespace diffusion = wyvra::llm::diffusion;
            auto pipeline = diffusion::ImagePipeline::load(folder, {.threads = threads});
            imageRequest.prompt = args[2];
            // The carriage return rewrites one progress line on standard error; the newline after
            // the call ends it.
            const auto image = pipeline->generate(imageRequest, [](int done, int total) {
                std::fprintf(stderr, "\rstep %d of %d", done, total);
                return true;
            });
            std::fprintf(stderr, "\n");
            // Written only once generate has returned, so an exception there leaves OUT.png
            // untouched.
            diffusion::writePng(args[3], image.rgb, image.width, image.height);
            return 0;
        }
        // Reached by an unknown command or a wrong number of operands, such as logits without
        // OUT.npy.
        return usage();
    } catch (const std::exception& error) {
        // Whatever was already printed to standard output stays there, so callers should go by the
        // exit code.
        std::fprintf(stderr, "wyvra-llm: %s\n", error.what());
        return 1;
    }
}
