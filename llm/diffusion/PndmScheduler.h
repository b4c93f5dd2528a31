#pragma once

#include <string>
#include <vector>

namespace wyvra::llm::diffusion {

// The pseudo-numerical (PLMS) sampler Stable Diffusion's pipeline runs by default, without its
// Runge–Kutta warm-up: each step combines the last noise predictions linearly and moves the
// latents to the previous step.
class PndmScheduler {
public:
    struct Config {
        int trainSteps = 1000;
        double betaStart = 0.00085, betaEnd = 0.012;
        bool scaledLinear = true; // betas evenly spaced in their square roots
        bool alphaToOne = false;
        int stepsOffset = 1;

        // Reads scheduler/scheduler_config.json when there is one; throws ModelFileError for values
        // out of range or a kind of schedule or prediction this runtime does not run.
        static Config fromFolder(const std::string& folder);
    };

    // Throws std::invalid_argument for steps outside 1 to the training steps.
    PndmScheduler(const Config& config, int steps);

    // The steps the UNet runs at, in order: one more than asked, the second step's time twice.
    const std::vector<int>& timesteps() const { return m_timesteps; }

    // The latents for the next step from those of this one and the UNet's noise prediction for the
    // timesteps()[index], called once per step in order.
    void step(const std::vector<float>& noise, std::vector<float>& sample);

private:
    std::vector<float> previousSample(const std::vector<float>& sample, int timestep, int previous,
                                      const std::vector<float>& noise) const;

    Config m_config;
    int m_steps = 0;
    std::vector<double> m_alphasCumulative;
    std::vector<int> m_timesteps;
    std::vector<std::vector<float>> m_history; // the last noise predictions, oldest first
    std::vector<float> m_firstSample;
    int m_counter = 0;
};

} // namespace wyvra::llm::diffusion
