#pragma once

#include "llm/chat/ChatTemplate.h"
#include "llm/model/Transformer.h"
#include "llm/runtime/ChatPrompt.h"
#include "llm/runtime/GenerateParameters.h"
#include "llm/runtime/ModelConfiguration.h"
#include "llm/runtime/TurnQueue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wyvra::llm {

class Tokenizer;

enum class StopReason { EndToken, MaxTokens, Cancelled };

struct GenerationInfo {
    int promptTokens = 0;
    int generatedTokens = 0;
    double prefillSeconds = 0;
    double generateSeconds = 0;
    StopReason stop = StopReason::MaxTokens;

    double promptTokensPerSecond() const { return prefillSeconds > 0 ? promptTokens / prefillSeconds : 0; }
    double tokensPerSecond() const { return generateSeconds > 0 ? generatedTokens / generateSeconds : 0; }
};

struct LoadOptions {
    int threads = 0; // 0: one per core
};

// A loaded model with everything generation needs: weights, tokenizer, chat template and end
// tokens. Generations run one at a time; a second caller waits until the first is done, in the
// order they came. Safe to share between threads.
//
// Text in and out, the way an application uses it:
//
//     auto container = ModelContainer::load(folder, *ModelConfiguration::registered(repo));
//     std::vector<int> prompt = container->prepare({{"user", "Hello!"}}); // throws on a bad template
//     std::atomic<bool> cancelled{false};
//     GenerationInfo info = container->generateText(prompt, parameters, [&](std::string_view piece) {
//         reply += piece; // whole UTF-8 characters only
//         return true;    // false stops the generation
//     }, &cancelled);
//
// load() and generateText() block for seconds: call them off the UI thread. The pieces arrive on
// the generating thread. The key-value cache lives only as long as its generation, so memory goes
// back to the system when generateText() returns; there is no buffer cache to clear.
class ModelContainer {
public:
    // Reads the model folder (config.json, the .safetensors files, tokenizer.json,
    // tokenizer_config.json, chat_template.jinja) and resolves the configuration's extra end tokens,
    // given as text, to ids; one the tokenizer does not know is left out. `progress` gets fractions
    // up to 1. Throws std::runtime_error with a readable reason.
    static std::unique_ptr<ModelContainer> load(const std::string& folder, const ModelConfiguration& configuration,
                                                const LoadOptions& options = {},
                                                const std::function<void(double)>& progress = {});

    const ModelConfiguration& configuration() const { return m_configuration; }
    const std::string& folder() const { return m_folder; }
    Transformer& model() { return *m_model; }
    const Tokenizer& tokenizer() const { return *m_tokenizer; }
    const ChatPrompt& chatPrompt() const { return *m_prompt; }
    // config.json's and generation_config.json's end tokens, the tokenizer's EOS and the
    // configuration's extra ones.
    const std::vector<int>& endTokens() const { return m_endTokens; }
    void addEndToken(int token);

    // The prompt of a conversation (roles "system", "user", "assistant"): the model's chat template
    // with the generation prompt, tokenised. Throws std::runtime_error (ChatTemplateError) when the
    // model has no template or it fails on these messages.
    std::vector<int> prepare(const std::vector<ChatMessage>& messages) const;

    // Generates after `prompt` and hands out the text as it grows: each piece holds only whole
    // UTF-8 characters (bytes of a character split over tokens wait for the rest), end tokens
    // are not written, other special tokens are written as their text. onText returns false to
    // stop. `cancelled` is checked between tokens and between prefill steps, and while the
    // generation waits for an earlier one to finish. Throws std::invalid_argument for an empty
    // prompt.
    GenerationInfo generateText(std::span<const int> prompt, const GenerateParameters& parameters,
                                const std::function<bool(std::string_view piece)>& onText,
                                const std::atomic<bool>* cancelled = nullptr);

    // The same by token id: onToken gets each new token (end tokens are not passed on).
    GenerationInfo generate(std::span<const int> prompt, const GenerateParameters& parameters,
                            const std::function<bool(int token)>& onToken,
                            const std::atomic<bool>* cancelled = nullptr);

    // For tests: told on the generating thread when a generation asks for its turn on the model,
    // when it starts using it and when it gives it back, so that runs that overlap can be seen.
    // Set before any generation runs.
    enum class TurnEvent { waiting, started, ended };
    void setTurnObserver(std::function<void(TurnEvent)> observer) { m_turnObserver = std::move(observer); }

    ~ModelContainer();

private:
    ModelContainer() = default;

    ModelConfiguration m_configuration;
    std::string m_folder;
    std::unique_ptr<Transformer> m_model;
    std::unique_ptr<Tokenizer> m_tokenizer;
    std::unique_ptr<ChatPrompt> m_prompt;
    std::vector<int> m_endTokens;
    TurnQueue m_turns;
    std::function<void(TurnEvent)> m_turnObserver;
};

} // namespace wyvra::llm
