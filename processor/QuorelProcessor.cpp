#include "processor/QuorelProcessor.h"

#include "editor/QuorelEditor.h"
#include "processor/Parameters.h"
#include "processor/SavedState.h"

#include <cmath>

QuorelProcessor::QuorelProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createParameterLayout())
{
}

QuorelProcessor::~QuorelProcessor() = default;

const juce::String QuorelProcessor::getName() const { return "Quorel"; }

//==============================================================================
namespace
{
    bool isOn (float rawValue) noexcept { return rawValue > 0.5f; }

    bool statesAreFinite (const KWeighting& w) noexcept
    {
        // A sum of the four state words is finite exactly when each of them is.
        return std::isfinite (w.shelf.s1 + w.shelf.s2 + w.highPass.s1 + w.highPass.s2);
    }

    void clearStates (KWeighting& w) noexcept
    {
        w.shelf.reset();
        w.highPass.reset();
    }

    /** A non-finite dry sample counts as silence wherever the processed signal is heard: in the
        crossfade (where 0 x NaN would still be NaN) and in the level measurement. */
    float finiteOrSilent (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

    /** A mono input bus fills only channel 0; the second channel gets the same signal. */
    void copyMonoInput (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer) noexcept
    {
        if (processor.getTotalNumInputChannels() == 1)
            buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
    }
}

void QuorelProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const auto subBlockLength = juce::jmax (1, maximumExpectedSamplesPerBlock);

    updateParameters();
    engine.prepare (sampleRate, subBlockLength);

    // Tells the host only when the value differs from the one reported before.
    setLatencySamples (engine.latencySamples);

    // The dry copy must line up with the processed signal at every rate the engine runs at, so the
    // line grows when the latency passes its capacity (above 256 kHz the latency is fs / 1000).
    if (engine.latencySamples > dryDelay.getMaximumDelayInSamples())
        dryDelay.setMaximumDelayInSamples (engine.latencySamples);

    dryDelay.prepare ({ sampleRate, static_cast<juce::uint32> (subBlockLength), 2 });
    dryDelay.setDelay (static_cast<float> (engine.latencySamples));
    dryDelay.reset();
    dryBuffer.setSize (2, subBlockLength);

    bypassMix.reset (sampleRate, 0.03);
    bypassMix.setCurrentAndTargetValue (isOn (readParameter (apvts, ParameterIds::bypass)) ? 1.0f : 0.0f);

    outputGain.reset (sampleRate, 0.02);
    outputGain.setCurrentAndTargetValue (juce::Decibels::decibelsToGain (readParameter (apvts, ParameterIds::output)));

    for (auto* w : { &dryWeighting[0], &dryWeighting[1], &wetWeighting[0], &wetWeighting[1] })
        w->prepare (sampleRate);

    // Two cascaded one-pole stages with a 0.5 s time constant each.
    matchEnergy[dryFirst] = matchEnergy[wetFirst] = matchEnergy[drySecond] = matchEnergy[wetSecond] = 0.0;
    matchEnergy[matchCoeff] = std::exp (-1.0 / (0.5 * sampleRate));
    appliedGainCoeff = static_cast<float> (std::exp (-1.0 / (0.05 * sampleRate)));
    appliedGain = outputGain.getCurrentValue();
}

void QuorelProcessor::releaseResources() {}

void QuorelProcessor::processEngine (float* left, float* right, int numSamples) noexcept
{
    engine.process (left, right, numSamples);
}

void QuorelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    copyMonoInput (*this, buffer);

    // Before the first preparation there is no sub-block length to walk with and no prepared
    // engine: such a block passes as it is.
    const auto subBlockLength = dryBuffer.getNumSamples();

    if (subBlockLength == 0)
        return;

    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();

    updateParameters();

    bypassMix.setTargetValue (isOn (readParameter (apvts, ParameterIds::bypass)) ? 1.0f : 0.0f);
    outputGain.setTargetValue (juce::Decibels::decibelsToGain (readParameter (apvts, ParameterIds::output)));

    auto* dryL = dryBuffer.getWritePointer (0);
    auto* dryR = dryBuffer.getWritePointer (1);
    const auto c = matchEnergy[matchCoeff];

    for (int start = 0; start < numSamples; start += subBlockLength)
    {
        const auto len = juce::jmin (subBlockLength, numSamples - start);
        auto* left = buffer.getWritePointer (0, start);
        auto* right = buffer.getWritePointer (1, start);

        // The dry copy, delayed by the latency so that it lines up with the engine's output.
        std::copy (left, left + len, dryL);
        std::copy (right, right + len, dryR);

        for (int ch = 0; ch < 2; ++ch)
        {
            auto* dry = ch == 0 ? dryL : dryR;

            for (int i = 0; i < len; ++i)
            {
                dryDelay.pushSample (ch, dry[i]);
                dry[i] = dryDelay.popSample (ch);
            }
        }

        if (bypassMix.getCurrentValue() >= 1.0f && ! bypassMix.isSmoothing())
        {
            std::copy (dryL, dryL + len, left);
            std::copy (dryR, dryR + len, right);
            continue;
        }

        processEngine (left, right, len);

        const bool match = isOn (readParameter (apvts, ParameterIds::match));

        for (int i = 0; i < len; ++i)
        {
            // The engine's output is always finite; the dry copy is the host's input as it came.
            const auto dl = finiteOrSilent (dryL[i]);
            const auto dr = finiteOrSilent (dryR[i]);

            // Mean-square of the K-weighted stereo pair, dry (aligned input) and wet (engine output).
            const auto wdL = static_cast<double> (dryWeighting[0].process (dl));
            const auto wdR = static_cast<double> (dryWeighting[1].process (dr));
            const auto wwL = static_cast<double> (wetWeighting[0].process (left[i]));
            const auto wwR = static_cast<double> (wetWeighting[1].process (right[i]));

            const auto ed = wdL * wdL + wdR * wdR;
            const auto ew = wwL * wwL + wwR * wwR;

            // Silence neither decays nor feeds the measurement, so the gain holds through pauses.
            if (ed > 1e-12 || ew > 1e-12)
            {
                matchEnergy[dryFirst] = (matchEnergy[dryFirst] - ed) * c + ed;
                matchEnergy[wetFirst] = (matchEnergy[wetFirst] - ew) * c + ew;
                matchEnergy[drySecond] = (matchEnergy[drySecond] - matchEnergy[dryFirst]) * c + matchEnergy[dryFirst];
                matchEnergy[wetSecond] = (matchEnergy[wetSecond] - matchEnergy[wetFirst]) * c + matchEnergy[wetFirst];
            }

            auto g = outputGain.getNextValue();

            if (match)
            {
                // The amplitude ratio that brings the wet loudness to the dry one, -24 .. +12 dB.
                if (matchEnergy[drySecond] > 1e-14 && matchEnergy[wetSecond] > 1e-14)
                    g = juce::jlimit (0.0631f, 3.98f, static_cast<float> (std::sqrt (matchEnergy[drySecond] / matchEnergy[wetSecond])));
                else
                    g = appliedGain;
            }

            appliedGain = (appliedGain - g) * appliedGainCoeff + g;

            const auto y = bypassMix.getNextValue();
            left[i] = (appliedGain * left[i]) * (1.0f - y) + y * dl;

            if (i == len - 1)
                gainDb.store (juce::Decibels::gainToDecibels (appliedGain, -60.0f));

            right[i] = (appliedGain * right[i]) * (1.0f - y) + y * dr;
        }

        recoverNonFiniteMatchState();
    }
}

void QuorelProcessor::recoverNonFiniteMatchState() noexcept
{
    // Finite but absurd input (around 1e30 and beyond) overflows the weighted energies to infinity,
    // and the next step's inf - inf is NaN, which would stay in the recursive states for good (NaN
    // compares false with every gate, so nothing would ever flush it). The measurement restarts
    // from silence, and the gain from the OUTPUT value, as after a preparation.
    const auto energySum = matchEnergy[dryFirst] + matchEnergy[wetFirst] + matchEnergy[drySecond] + matchEnergy[wetSecond];

    if (std::isfinite (energySum) && std::isfinite (appliedGain)
        && statesAreFinite (dryWeighting[0]) && statesAreFinite (dryWeighting[1])
        && statesAreFinite (wetWeighting[0]) && statesAreFinite (wetWeighting[1]))
        return;

    for (auto* w : { &dryWeighting[0], &dryWeighting[1], &wetWeighting[0], &wetWeighting[1] })
        clearStates (*w);

    matchEnergy[dryFirst] = matchEnergy[wetFirst] = matchEnergy[drySecond] = matchEnergy[wetSecond] = 0.0;

    if (! std::isfinite (appliedGain))
        appliedGain = outputGain.getCurrentValue();
}

void QuorelProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    copyMonoInput (*this, buffer);

    if (dryBuffer.getNumSamples() == 0)
        return;

    // Only the latency: the host's delay compensation stays right while the effect is off.
    juce::dsp::AudioBlock<float> block (buffer);
    dryDelay.process (juce::dsp::ProcessContextReplacing<float> (block));
}

void QuorelProcessor::updateParameters() noexcept
{
    // 0 .. 100 % to 0 .. 1; 0.01f is the float 0.0099999998.
    const auto amount = [] (float percent) noexcept
    {
        const float x = percent * 0.01f;
        return x < 0.0f ? 0.0f : juce::jmin (1.0f, x);
    };

    const float heat = readParameter (apvts, ParameterIds::heat);
    const float glue = readParameter (apvts, ParameterIds::glue);
    const float puff = readParameter (apvts, ParameterIds::puff);
    const float input = readParameter (apvts, ParameterIds::input);
    const float advanced = readParameter (apvts, ParameterIds::advanced);
    const float threshold = readParameter (apvts, ParameterIds::threshold);
    const float ratio = readParameter (apvts, ParameterIds::ratio);
    const float attack = readParameter (apvts, ParameterIds::attack);
    const float release = readParameter (apvts, ParameterIds::release);
    const float multiband = readParameter (apvts, ParameterIds::multiband);

    // h = 0.3 u^4 + 0.5 u: 0 .. 0.8, passing 0.5 (where the second tube stage starts) near 77.9 %.
    const float u = amount (heat);
    engine.heatTarget = (((0.3f * u) * u) * u) * u + 0.5f * u;
    engine.heatSmoothed.setTargetValue (engine.heatTarget);

    engine.glueTarget = amount (glue);
    engine.glueSmoothed.setTargetValue (engine.glueTarget);

    // The curve's shape follows PUFF at once, its mix ramps.
    const float p = amount (puff);
    engine.puffTarget = p;
    engine.puffSmoothed.setTargetValue (static_cast<double> (p));
    engine.inflatorCurve.setAmount (p);

    engine.inputGain.setTargetValue (std::exp (input * 0.115129255f)); // 10^(dB / 20)

    engine.advancedSettings.enabled = isOn (advanced);
    engine.advancedSettings.thresholdDb = threshold;
    engine.advancedSettings.ratio = ratio;
    engine.advancedSettings.attackMs = attack;
    engine.advancedSettings.releaseMs = release;

    engine.multiband = isOn (multiband);
}

//==============================================================================
double QuorelProcessor::getTailLengthSeconds() const { return 0.0; }
bool QuorelProcessor::acceptsMidi() const { return false; }
bool QuorelProcessor::producesMidi() const { return false; }

juce::AudioProcessorParameter* QuorelProcessor::getBypassParameter() const
{
    return apvts.getParameter (ParameterIds::bypass);
}

juce::AudioProcessorEditor* QuorelProcessor::createEditor()
{
    return new QuorelEditor (*this);
}

bool QuorelProcessor::hasEditor() const { return true; }

int QuorelProcessor::getNumPrograms() { return 1; }
int QuorelProcessor::getCurrentProgram() { return 0; }
void QuorelProcessor::setCurrentProgram (int) {}
const juce::String QuorelProcessor::getProgramName (int) { return {}; }
void QuorelProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void QuorelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The flush and deep copy happen under the value-tree state's lock; the XML work does not.
    juce::ValueTree state;
    {
        const juce::ScopedLock lock (stateTreeLock);
        state = apvts.copyState();
    }

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void QuorelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Anything that is not a readable block, or whose text is not safe to parse, is ignored and
    // leaves the state as it was.
    auto xml = SavedState::readXml (data, sizeInBytes);
    if (xml == nullptr)
        return;

    auto tree = juce::ValueTree::fromXml (*xml);

    // A "value" that reads as NaN ("nan" in a damaged or hand-edited block) would pass through
    // the parameter's range limits and reach the audio path; drop it so that parameter takes its
    // default, as for a block that does not mention it. Infinities are limited by the range.
    for (auto child : tree)
        if (child.hasProperty ("value") && std::isnan (static_cast<float> (child.getProperty ("value"))))
            child.removeProperty ("value", nullptr);

    const juce::ScopedLock lock (stateTreeLock);
    apvts.replaceState (tree);
}

//==============================================================================
bool QuorelProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    const auto input = layouts.getMainInputChannelSet();

    return output == juce::AudioChannelSet::stereo()
        && (input == juce::AudioChannelSet::stereo() || input == juce::AudioChannelSet::mono());
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuorelProcessor();
}
