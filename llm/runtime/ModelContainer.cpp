/*
 * Turns a model folder into a ready generator and runs prompts through it, one generation at a
 * time. Text generation wraps the token-level loop and decodes what comes out of it. That loop
 * waits for its turn, feeds the prompt in steps into a fresh cache, then alternates between
 * sampling a token, handing it out and running it through the model. One logits buffer carries the
 * result of each forward pass to the next sampling.
 */
#include "llm/runtime/ModelContainer.h"

#include "llm/runtime/KVCache.h"
#include "llm/runtime/Sampler.h"
#include "llm/tokenizer/Tokenizer.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace wyvra::llm {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Tells the turn observer that a generation holds the model, and that it let go.
class TurnReport {
public:
    explicit TurnReport(const std::function<void(ModelContainer::TurnEvent)>& observer)
        : m_observer(observer)
    {
        if (m_observer)
            m_observer(ModelContainer::TurnEvent::started);
    }
    ~TurnReport()
    {
        if (m_observer)
            m_observer(ModelContainer::TurnEvent::ended);
    }
    TurnReport(const TurnReport&) = delete;
    TurnReport& operator=(const TurnReport&) = delete;

private:
    // Kept by reference, so the observer must outlive the report; here it is a member of the
    // container.
    const std::function<void(ModelContainer::TurnEvent)>& m_observer;
};

} // namespace

std::unique_ptr<ModelContainer> ModelContainer::load(const std::string& folder, const ModelConfiguration& configuration,
                                                     const LoadOptions& options,
                                                     const std::function<void(double)>& progress)
{
    // The constructor is private, which std::make_unique could not reach.
    std::unique_ptr<ModelContainer> container(new ModelContainer);
    container->m_configuration = configuration;
    container->m_folder = folder;
    // The small files first: a broken tokenizer or template fails before gigabytes are mapped.
    container->m_tokenizer = Tokenizer::load(folder);
    container->m_prompt = std::make_unique<ChatPrompt>(*container->m_tokenizer);
    container->m_model = Transformer::load(folder, {.threads = options.threads}, progress);
    for (int token : container->m_model->config().eosTokenIds)
        container->addEndToken(token);
    if (const auto eos = container->m_tokenizer->eosTokenId())
        container->addEndToken(*eos);
    for (const std::string& text : configuration.extraEOSTokens)
        if (const auto token = container->m_tokenizer->idOf(text))
            container->addEndToken(*token);
    return container;
}

// Defaulted here and not in the header, where Tokenizer is only declared: unique_ptr needs the
// full type to delete it.
ModelContainer::~ModelContainer() = default;

void ModelContainer::addEndToken(int token)
{
    // The same id can come from the model's config, the tokenizer and the extra tokens, so
    // duplicates are dropped; the list is searched for every generated token.
    if (std::find(m_endTokens.begin(), m_endTokens.end(), token) == m_endTokens.end())
        m_endTokens.push_back(token);
}

std::vector<int> ModelContainer::prepare(const std::vector<ChatMessage>& messages) const
{
    return m_prompt->tokens(messages);
}

GenerationInfo ModelContainer::generateText(std::span<const int> prompt, const GenerateParameters& parameters,
                                            const std::function<bool(std::string_view)>& onText,
                                            const std::atomic<bool>* cancelled)
{
    // Special tokens other than the end tokens stay in the text, so a caller can see a model
    // that starts writing the next turn itself.
    Tokenizer::StreamDecoder decoder = m_tokenizer->streamDecoder(false);
    bool stoppedByCaller = false;
    const GenerationInfo info = generate(prompt, parameters, [&](int token) {
        const std::string piece = decoder.push(token);
        // An empty piece means the decoder is still holding bytes of an unfinished character; the
        // caller is not bothered and generation goes on.
        if (!piece.empty() && !onText(piece))
            stoppedByCaller = true;
        return !stoppedByCaller;
    }, cancelled);
    // Writes out what the decoder still holds after an end token or the token limit. A caller that
    // stopped gets no further text. The return value no longer matters, as there is nothing left
    // to stop.
    if (!stoppedByCaller && info.stop != StopReason::Cancelled) {
        const std::string rest = decoder.finish();
        if (!rest.empty())
            onText(rest);
    }
    return info;
}

GenerationInfo ModelContainer::generate(std::span<const int> prompt, const GenerateParameters& parameters,
                                        const std::function<bool(int)>& onToken, const std::atomic<bool>* cancelled)
{
    if (prompt.empty())
        throw std::invalid_argument("the prompt has no tokens");
    if (m_turnObserver)
        m_turnObserver(TurnEvent::waiting);
    // Held until the function returns by whatever path, exceptions included, so the next caller in
    // the queue is let through even after a failure.
    TurnQueue::Turn turn(m_turns, cancelled);
    auto isCancelled = [&] { return cancelled && cancelled->load(std::memory_order_relaxed); };

    GenerationInfo info;
    info.promptTokens = int(prompt.size());
    // A turn can be granted although the flag is already set, because the queue looks at the flag
    // only when its wait times out. Checking again avoids making a cache for nothing.
    if (!turn.granted() || isCancelled()) {
        info.stop = StopReason::Cancelled;
        return info;
    }
    // Ends before `turn` gives the model back.
    const TurnReport report(m_turnObserver);
    // A fresh cache per generation: its memory goes back to the system when the generation ends.
    auto cache = m_model->newCache(std::max(parameters.maxKVSize, KVCache::kKeep + 1));
    Sampler sampler(parameters);
    sampler.start(prompt);
    std::vector<float> logits(m_model->vocabSize());

    const auto prefillStart = std::chrono::steady_clock::now();
    // A step of zero or less becomes 1, so the loop below always advances. If the clamp leaves
    // 512, a prompt of 1,200 tokens goes in as 512, 512 and 176.
    const size_t step = size_t(std::clamp(parameters.prefillStepSize, 1, Transformer::kPrefillStep));
    for (size_t begin = 0; begin < prompt.size(); begin += step) {
        if (isCancelled()) {
            info.stop = StopReason::Cancelled;
            return info;
        }
        m_model->forward(*cache, prompt.subspan(begin, std::min(step, prompt.size() - begin)), logits.data(),
                         int(prompt.size()));
    }
    info.prefillSeconds = secondsSince(prefillStart);

    const auto generateStart = std::chrono::steady_clock::now();
    // Stands unless the loop finds another reason; a maxTokens of zero or less skips the loop and
    // reports this too.
    info.stop = StopReason::MaxTokens;
    while (info.generatedTokens < parameters.maxTokens) {
        if (isCancelled()) {
            info.stop = StopReason::Cancelled;
            break;
        }
        const int token = sampler.next(logits);
        // Tested before the token is accepted, counted or handed out, so an end token appears in
        // neither the count nor the output.
        if (std::find(m_endTokens.begin(), m_endTokens.end(), token) != m_endTokens.end()) {
            info.stop = StopReason::EndToken;
            break;
        }
        sampler.accept(token);
        ++info.generatedTokens;
        // A callback that returns false and a set flag both report Cancelled; the token just
        // handed out is already counted.
        if (!onToken(token) || isCancelled()) {
            info.stop = StopReason::Cancelled;
            break;
        }
        // Leaves before a forward pass whose logits would never be sampled: with maxTokens 3,
        // three tokens are sampled but only two are fed back.
        if (info.generatedTokens == parameters.maxTokens)
            break;
        const int single[] = {token};
        m_model->forward(*cache, single, logits.data());
    }
    info.generateSeconds = secondsSince(generateStart);
    return info;
}

} // namespace wyvra::llm
