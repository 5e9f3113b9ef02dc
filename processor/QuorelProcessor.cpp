#include "processor/QuorelProcessor.h"

#include "processor/Parameters.h"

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
void QuorelProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    updateParameters();
    engine.prepare (sampleRate, maximumExpectedSamplesPerBlock);
    setLatencySamples (engine.latencySamples);

    dryDelay.prepare ({ sampleRate, static_cast<juce::uint32> (juce::jmax (1, maximumExpectedSamplesPerBlock)), 2 });
    dryDelay.setDelay (static_cast<float> (engine.latencySamples));
    dryDelay.reset();
    dryBuffer.setSize (2, juce::jmax (1, maximumExpectedSamplesPerBlock));
}

void QuorelProcessor::releaseResources() {}

void QuorelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // A block that arrives before preparation is left as it is.
    if (dryBuffer.getNumSamples() == 0)
        return;

    if (getTotalNumInputChannels() == 1)
        buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());

    updateParameters();
}

void QuorelProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (dryBuffer.getNumSamples() == 0)
        return;

    if (getTotalNumInputChannels() == 1)
        buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());

    juce::dsp::AudioBlock<float> block (buffer);
    dryDelay.process (juce::dsp::ProcessContextReplacing<float> (block));
}

void QuorelProcessor::updateParameters() noexcept
{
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
    return new juce::GenericAudioProcessorEditor (*this);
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
    const auto state = apvts.copyState();

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void QuorelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Anything that is not a readable block is ignored and leaves the state as it was.
    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;

    auto tree = juce::ValueTree::fromXml (*xml);

    // A "value" that reads as NaN ("nan" in a damaged or hand-edited block) would pass through
    // the parameter's range limits and reach the audio path; drop it so that parameter takes its
    // default, as for a block that does not mention it. Infinities are limited by the range.
    for (auto child : tree)
        if (child.hasProperty ("value") && std::isnan (static_cast<float> (child.getProperty ("value"))))
            child.removeProperty ("value", nullptr);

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
