#include "llm/runtime/Sampler.h"

#include "llm/kernels/PackedConv.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace wyvra::llm {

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
        return int(std::max_element(logits.begin(), logits.end()) - logits.begin());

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
