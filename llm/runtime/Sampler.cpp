#include "llm/runtime/Sampler.h"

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

    const float maxLogit = *std::max_element(logits.begin(), logits.end());
    double total = 0;
    for (float& l : logits) {
        l = std::exp((l - maxLogit) / m_parameters.temperature);
        total += l;
    }
    double mass = total;
    m_order.resize(vocab);
    if (m_parameters.topP > 0.f && m_parameters.topP < 1.f) {
        // Keep the most likely tokens until their share reaches top-p.
        std::iota(m_order.begin(), m_order.end(), 0);
        std::sort(m_order.begin(), m_order.end(), [&](int a, int b) { return logits[a] > logits[b]; });
        double kept = 0;
        size_t count = 0;
        while (count < m_order.size() && kept < m_parameters.topP * total)
            kept += logits[m_order[count++]];
        m_order.resize(std::max<size_t>(count, 1));
        mass = kept;
    } else {
        std::iota(m_order.begin(), m_order.end(), 0);
    }
    double pick = std::uniform_real_distribution<double>(0.0, mass)(m_random);
    for (int token : m_order) {
        pick -= logits[token];
        if (pick < 0)
            return token;
    }
    return m_order.back();
}

} // namespace wyvra::llm
