// Checks a model folder by hand or from the tests: token ids, prompts, logits, continuations.

#include "llm/model/Transformer.h"
#include "llm/runtime/KVCache.h"
#include "llm/runtime/ModelContainer.h"
#include "llm/tools/Npy.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: wyvra-llm logits MODEL_DIR ID,ID,... OUT.npy   last-position logits of the token ids\n"
                 "       wyvra-llm generate MODEL_DIR ID,ID,... [N]     greedy continuation of N tokens (default 32)\n"
                 "options: --threads N (default: one per core)\n");
    return 2;
}

std::vector<int> parseIds(const std::string& text)
{
    std::vector<int> ids;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ','))
        if (!part.empty())
            ids.push_back(std::stoi(part));
    if (ids.empty())
        throw std::runtime_error("no token ids given");
    return ids;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args;
    int threads = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else
            args.emplace_back(argv[i]);
    }
    if (args.size() < 3)
        return usage();
    try {
        const std::string& command = args[0];
        const std::string& folder = args[1];
        if (command == "logits" && args.size() == 4) {
            auto model = wyvra::llm::Transformer::load(folder, {.threads = threads});
            auto cache = model->newCache();
            std::vector<float> logits(model->vocabSize());
            model->forward(*cache, parseIds(args[2]), logits.data());
            wyvra::llm::tools::writeNpy(args[3], {int64_t(logits.size())}, logits.data());
            return 0;
        }
        if (command == "generate" && (args.size() == 3 || args.size() == 4)) {
            wyvra::llm::ModelConfiguration configuration;
            configuration.id = folder;
            auto container = wyvra::llm::ModelContainer::load(folder, configuration, {.threads = threads});
            wyvra::llm::GenerateParameters parameters;
            parameters.temperature = 0.f;
            parameters.maxTokens = args.size() == 4 ? std::stoi(args[3]) : 32;
            const std::vector<int> prompt = parseIds(args[2]);
            std::string separator;
            container->generate(prompt, parameters, [&](int token) {
                std::cout << separator << token << std::flush;
                separator = ",";
                return true;
            });
            std::cout << "\n";
            return 0;
        }
        return usage();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "wyvra-llm: %s\n", error.what());
        return 1;
    }
}
