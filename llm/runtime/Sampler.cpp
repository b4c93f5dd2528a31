#include "llm/runtime/Sampler.h"

#include "llm/kernels/PackedConv.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace wyvra::llm {

int mostLikelyToken(std::span<const float> logits)
{
    // Each block's largest along sixteen lanes, which the compiler puts on vectors, then the first
    // block that holds the largest of all, then its place there. std::max_element's one running
    // comparison waited on each before it: about 1 ms over gemma's 262,144 logits, 50 µs so.
    constexpr size_t kBlock = 1024, kLanes = 16;
    const size_t count = logits.size();
    if (count == 0 || std::isnan(logits[0]))
        return 0;
    const float* v = logits.data();
    float best = -std::numeric_limits<float>::infinity();
    size_t bestBlock = 0;
    for (size_t block = 0; block < count; block += kBlock) {
        const size_t end = std::min(count, block + kBlock);
        float lanes[kLanes];
        std::fill(lanes, lanes + kLanes, -std::numeric_limits<float>::infinity());
        size_t i = block;
        for (; i + kLanes <= end; i += kLanes)
            for (size_t j = 0; j < kLanes; ++j)
                lanes[j] = lanes[j] < v[i + j] ? v[i + j] : lanes[j];
        for (; i < end; ++i)
            lanes[0] = lanes[0] < v[i] ? v[i] : lanes[0];
        float largest = lanes[0];
        for (size_t j = 1; j < kLanes; ++j)
            largest = largest < lanes[j] ? lanes[j] : largest;
        if (best < largest) {
            best = largest;
            bestBlock = block;
        }
    }
    for (size_t i = bestBlock; i < count; ++i)
        if (v[i] == best)
            return int(i);
    return 0; // every logit -inf or NaN
}

Sampler::Sampler(const GenerateParameters& parameters)
    : m_parameters(parameters), m_random(parameters.seed ? *parameters.seed : std::random_device{}())
{
}

void Sampler::start(std::span<const int> prompt)
{
    m_recent.clear();
    const size_t keep = size_t(std::max(0, m_parameters.repetitionContextSize));
    const size_t from = prompt.size() > keep ? prompt.size() - keep : 0;
    m_recent.assign(prompt.begin() + from, prompt.end());
}

void Sampler::accept(int token)
{
    if (m_parameters.repetitionContextSize <= 0)
        return;
    m_recent.push_back(token);
    while (int(m_recent.size()) > m_parameters.repetitionContextSize)
        m_recent.pop_front();
}

int Sampler::next(std::vector<float>& logits)
{
    const int vocab = int(logits.size());
    if (m_parameters.repetitionPenalty && *m_parameters.repetitionPenalty != 1.f) {
        const float penalty = *m_parameters.repetitionPenalty;
        std::vector<int> seen(m_recent.begin(), m_recent.end());
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        for (int token : seen) {
            if (token < 0 || token >= vocab)
                continue;
            float& l = logits[token];
            l = l < 0 ? l * penalty : l / penalty;
        }
    }
    if (m_parameters.temperature <= 0.f)
        return mostLikelyToken(logits);

    // Every token's weight, on the vector paths: a plain exponential per token of gemma's 262,144
    // took about 2 ms of each step, with the pool's threads waiting.
    const double total = expRow(logits.data(), vocab, 1.f / m_parameters.temperature);
    if (m_parameters.topP > 0.f && m_parameters.topP < 1.f) {
        // Keep the most likely tokens until their share reaches top-p.
        m_order.resize(vocab);
        std::iota(m_order.begin(), m_order.end(), 0);
        std::sort(m_order.begin(), m_order.end(), [&](int a, int b) { return logits[a] > logits[b]; });
        double kept = 0;
        size_t count = 0;
        while (count < m_order.size() && kept < m_parameters.topP * total)
            kept += logits[m_order[count++]];
        m_order.resize(std::max<size_t>(count, 1));
        double pick = std::uniform_real_distribution<double>(0.0, kept)(m_random);
        for (int token : m_order) {
            pick -= logits[token];
            if (pick < 0)
                return token;
        }
        return m_order.back();
    }
    double pick = std::uniform_real_distribution<double>(0.0, total)(m_random);
    // Whole blocks the draw passes go by their sums: one running difference over gemma's 262,144
    // weights waits on each subtraction in turn (about 100 µs a draw here, 57 µs by blocks, the same
    // token in 2,000 of 2,000 draws), where eight partial sums go on vectors.
    int token = 0;
    for (; token + kPickBlock <= vocab; token += kPickBlock) {
        const double block = blockSum(logits.data() + token);
        if (pick - block >= 0)
            pick -= block;
        else
            break;
    }
    for (; token < vocab; ++token) {
        pick -= logits[token];
        if (pick < 0)
            return token;
    }
    // The total was summed in another order: a draw past the last weight takes the last token
    // that has one.
    for (token = vocab - 1; token > 0 && !(logits[token] > 0.f); --token) {
    }
    return token;
}

double Sampler::blockSum(const float* weights)
{
    double partial[8] = {};
    for (int i = 0; i < kPickBlock; i += 8)
        for (int j = 0; j < 8; ++j)
            partial[j] += weights[i + j];
    return ((partial[0] + partial[1]) + (partial[2] + partial[3])) + ((partial[4] + partial[5]) + (partial[6] + partial[7]));
}

} // namespace wyvra::llm
