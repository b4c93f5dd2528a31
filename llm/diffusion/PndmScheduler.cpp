/*
 * Turns a network's noise predictions into successively cleaner latents. The constructor derives
 * two tables from the configuration: the running products of 1 - beta and the descending list of
 * times to run the network at. The caller runs the network at each listed time and hands the
 * prediction to step(), which blends it with earlier ones and lets previousSample() move the
 * latents. The history, the saved first sample and the counter carry over between calls, so one
 * object serves one image run, in order.
 */
#include "llm/diffusion/PndmScheduler.h"

#include "llm/diffusion/ModelFolder.h"
#include "llm/model/ModelFileError.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace wyvra::llm::diffusion {

// Without a file the struct's defaults stand. With a file, a missing key does not always mean that
// default: an absent steps_offset gives 0 instead of 1, and an absent beta_schedule means linear
// betas.
PndmScheduler::Config PndmScheduler::Config::fromFolder(const std::string& folder)
{
    Config c;
    const std::string path = folder + "/scheduler_config.json";
    if (!std::filesystem::exists(path))
        return c;
    const nlohmann::json root = readJsonFile(path);
    // The range test is written as a negated "inside", so a NaN fails it too.
    auto number = [&](const char* key, double fallback, double min, double max) {
        const auto it = root.find(key);
        if (it == root.end())
            return fallback;
        if (!it->is_number() || !(it->get<double>() >= min && it->get<double>() <= max))
            throw ModelFileError(path + "'s \"" + key + "\" is out of range");
        return it->get<double>();
    };
    c.trainSteps = root.contains("num_train_timesteps") ? requiredInt(root, "num_train_timesteps", 2, 100000, path)
                                                         : c.trainSteps;
    c.betaStart = number("beta_start", c.betaStart, 1e-8, 0.5);
    // The start value is this one's lower bound, so it has to be read first.
    c.betaEnd = number("beta_end", c.betaEnd, c.betaStart, 0.999);
    c.stepsOffset = root.contains("steps_offset") ? requiredInt(root, "steps_offset", 0, 1000, path) : 0;
    c.alphaToOne = root.value("set_alpha_to_one", false);
    const std::string schedule = root.value("beta_schedule", std::string("linear"));
    if (schedule != "scaled_linear" && schedule != "linear")
        throw ModelFileError(path + ": the schedule \"" + schedule + "\" is not one this runtime runs");
    c.scaledLinear = schedule == "scaled_linear";
    if (!root.value("skip_prk_steps", true))
        throw ModelFileError(path + ": the Runge–Kutta warm-up is not one this runtime runs");
    if (root.value("prediction_type", std::string("epsilon")) != "epsilon")
        throw ModelFileError(path + ": the model does not predict the noise");
    return c;
}

PndmScheduler::PndmScheduler(const Config& config, int steps) : m_config(config), m_steps(steps)
{
    const int T = config.trainSteps;
    // Half the training steps as the limit keeps the spacing below at 2 or more, and T at 2 or
    // more, so that T - 1 can divide.
    if (steps < 1 || steps > T / 2)
        throw std::invalid_argument("the number of steps is out of range");
    double cumulative = 1.0;
    for (int i = 0; i < T; ++i) {
        double beta;
        if (config.scaledLinear) {
            const double root = std::sqrt(config.betaStart)
                                + (std::sqrt(config.betaEnd) - std::sqrt(config.betaStart)) * i / (T - 1);
            beta = root * root;
        } else {
            beta = config.betaStart + (config.betaEnd - config.betaStart) * i / (T - 1);
        }
        cumulative *= 1.0 - beta;
        m_alphasCumulative.push_back(cumulative);
    }
    // The division rounds down: 1000 training steps in 30 give a spacing of 33, and with offset 1
    // the times 1, 34, ... 958.
    const int ratio = T / steps;
    std::vector<int> even;
    for (int i = 0; i < steps; ++i)
        even.push_back(i * ratio + config.stepsOffset);
    // The second-to-last time repeats: its first visit starts the method, its second finishes it.
    std::vector<int> times(even.begin(), even.end() - 1);
    // For 4 steps of 1000 with offset 1, even is 1, 251, 501, 751 and times becomes 1, 251, 501,
    // 501, 751, which is reversed below to start at the noisiest. A single step has nothing to
    // repeat.
    if (steps >= 2)
        times.push_back(even[size_t(steps) - 2]);
    times.push_back(even.back());
    m_timesteps.assign(times.rbegin(), times.rend());
}

std::vector<float> PndmScheduler::previousSample(const std::vector<float>& sample, int timestep, int previous,
                                                 const std::vector<float>& noise) const
{
    const int T = m_config.trainSteps;
    // A time below 0 lies past the last step, as 1 - 20 = -19 does with 50 steps. An offset can
    // push a time beyond the table, which then reads its last entry.
    auto alpha = [&](int t) {
        if (t < 0)
            return m_config.alphaToOne ? 1.0 : m_alphasCumulative[0];
        return m_alphasCumulative[size_t(std::min(t, T - 1))];
    };
    // Moves the sample from noise level `at` to `ap` for a given noise. When both are equal the
    // noise scale is 0 and the sample stays as it is.
    const double at = alpha(timestep), ap = alpha(previous);
    const double sampleScale = std::sqrt(ap / at);
    const double denominator = at * std::sqrt(1 - ap) + std::sqrt(at * (1 - at) * ap);
    const double noiseScale = (ap - at) / denominator;
    std::vector<float> out(sample.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = float(sampleScale * sample[i] - noiseScale * noise[i]);
    return out;
}

void PndmScheduler::step(const std::vector<float>& noise, std::vector<float>& sample)
{
    const int ratio = m_config.trainSteps / m_steps;
    if (size_t(m_counter) >= m_timesteps.size())
        throw std::logic_error("the sampler has run all its steps");
    int timestep = m_timesteps[size_t(m_counter)];
    int previous = timestep - ratio;
    // The second call redoes the first move: with times 751, 501, 501 it goes from 751 to 501
    // again. Its prediction stays out of the history, which therefore still holds one entry.
    if (m_counter != 1) {
        // Trimming to three before adding one keeps at most the four predictions the longest
        // formula reads.
        if (m_history.size() > 3)
            m_history.erase(m_history.begin(), m_history.end() - 3);
        m_history.push_back(noise);
    } else {
        previous = timestep;
        timestep += ratio;
    }
    std::vector<float> combined(noise.size());
    const size_t n = m_history.size();
    const auto& h = m_history;
    // Each formula's weights add up to 1, as in (23 - 16 + 5) / 12, so equal predictions pass
    // through unchanged.
    for (size_t i = 0; i < combined.size(); ++i) {
        if (n == 1 && m_counter == 0)
            combined[i] = noise[i];
        else if (n == 1 && m_counter == 1)
            combined[i] = (noise[i] + h[0][i]) / 2.f;
        else if (n == 2)
            combined[i] = (3.f * h[1][i] - h[0][i]) / 2.f;
        else if (n == 3)
            combined[i] = (23.f * h[2][i] - 16.f * h[1][i] + 5.f * h[0][i]) / 12.f;
        else
            combined[i] = (55.f * h[n - 1][i] - 59.f * h[n - 2][i] + 37.f * h[n - 3][i] - 9.f * h[n - 4][i]) / 24.f;
    }
    // The first call saves its input before it is overwritten. The second drops the latents it is
    // given and starts again from that input, with the mean of both predictions.
    if (n == 1 && m_counter == 0) {
        m_firstSample = sample;
    } else if (n == 1 && m_counter == 1) {
        sample = m_firstSample;
        m_firstSample.clear();
    }
    sample = previousSample(sample, timestep, previous, combined);
    ++m_counter;
}

} // namespace wyvra::llm::diffusion
