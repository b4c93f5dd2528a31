#pragma once

#include "llm/runtime/GenerateParameters.h"

#include <deque>
#include <random>
#include <span>
#include <vector>

namespace wyvra::llm {

// The index of the largest logit, the first of equals, as std::max_element finds it (a NaN first
// logit is taken, as there; other NaNs are passed over).
int mostLikelyToken(std::span<const float> logits);

// Picks the next token from a step's logits: repetition penalty over the recent tokens, then
// temperature and top-p sampling (or the most likely token at temperature 0).
class Sampler {
public:
    explicit Sampler(const GenerateParameters& parameters);

    // Starts a generation: the prompt's last tokens fill the repetition window.
    void start(std::span<const int> prompt);
    // `logits` is modified in place.
    int next(std::vector<float>& logits);
    // Records a token that was generated (the window moves on).
    void accept(int token);

private:
    // A drawn token is looked for in blocks of this many weights first, by their sums.
    static constexpr int kPickBlock = 1024;
    static double blockSum(const float* weights);

    GenerateParameters m_parameters;
    std::mt19937_64 m_random;
    std::deque<int> m_recent;
    std::vector<int> m_order;
};

} // namespace wyvra::llm
