#include "engine/Oversampler.h"

#include <algorithm>

namespace
{
    void design (HalfbandFir& filter, float transitionWidth, float attenuationDb)
    {
        // The design returns a reference-counted set of taps; we copy them and let it go.
        auto coefficients = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (transitionWidth,
                                                                                                       attenuationDb);
        filter.setCoefficients (*coefficients);
    }
}

void Oversampler::prepare (int order, int maximumBlockSize)
{
    stages.clear();
    stages.resize ((size_t) std::max (0, order));

    // The processor never hands over fewer than one sample, even when prepared with less.
    const size_t capacity = (size_t) std::max (1, maximumBlockSize);

    for (size_t i = 0; i < stages.size(); ++i)
    {
        auto& stage = stages[i];
        const float index = (float) i;

        // The first stage sees the full audio band next to its transition and needs the
        // narrower, deeper filters; the second only has to keep the first stage's images out.
        design (stage.up, i == 0 ? 0.05f : 0.1f, index * 10.0f - 90.0f);
        design (stage.down, (i == 0 ? 0.5f : 1.0f) * 0.12f, index * 10.0f - 75.0f);

        const size_t length = capacity << (i + 1);
        stage.buffers[0].assign (length, 0.0f);
        stage.buffers[1].assign (length, 0.0f);
    }

    // Each linear-phase filter delays by half its order at its stage's higher rate; in base-rate
    // samples that is divided by the stage's factor: 49 for stage 0, 10.5 for stage 1.
    latency = 0.0;
    double factor = 1.0;
    for (const auto& stage : stages)
    {
        factor = factor * 2.0;
        latency = (stage.up.numTaps + stage.down.numTaps - 2) * 0.5 / factor + latency;
    }

    reset();
}

void Oversampler::reset() noexcept
{
    for (auto& stage : stages)
    {
        stage.up.reset();
        stage.down.reset();
    }
}

std::array<float*, 2> Oversampler::processUp (float* left, float* right, int n) noexcept
{
    jassert (stages.empty() || (size_t) n * 2 <= stages[0].buffers[0].size());

    std::array<float*, 2> input { left, right };
    int count = n;

    for (auto& stage : stages)
    {
        for (int c = 0; c < 2; ++c)
            stage.up.upsample (c, input[(size_t) c], stage.buffers[c].data(), count);

        input = { stage.buffers[0].data(), stage.buffers[1].data() };
        count *= 2;
    }

    return input;
}

void Oversampler::processDown (float* left, float* right, int n) noexcept
{
    jassert (stages.empty() || (size_t) n * 2 <= stages[0].buffers[0].size());

    int count = n << stages.size();

    for (size_t s = stages.size(); s-- > 0;)
    {
        auto& stage = stages[s];
        count /= 2;

        float* destination[2] { left, right };
        if (s > 0)
        {
            destination[0] = stages[s - 1].buffers[0].data();
            destination[1] = stages[s - 1].buffers[1].data();
        }

        for (int c = 0; c < 2; ++c)
            stage.down.downsample (c, stage.buffers[c].data(), destination[c], count);
    }
}
