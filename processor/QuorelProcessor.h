#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/Engine.h"
#include "engine/KWeighting.h"

/** The plug-in's audio processor: parameters, state, block path and the engine. */
class QuorelProcessor : public juce::AudioProcessor
{
public:
    QuorelProcessor();
    ~QuorelProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using AudioProcessor::processBlock;         // the double-precision forms keep JUCE's defaults
    using AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Reads the parameters the engine needs into its settings and smoother targets. */
    void updateParameters() noexcept;

    juce::AudioProcessorValueTreeState apvts;
    Engine engine;

    /** Serialises whole-tree copies and replacements of apvts.state (state save and restore) with
        the editor's access to its "uiWidth" property. Taken only on the message thread and on
        threads that save or restore the state, never on the audio thread. */
    juce::CriticalSection stateTreeLock;

protected:
    /** Runs the engine on one sub-block of both channels in place; the block path's only call
        into the engine. */
    virtual void processEngine (float* left, float* right, int numSamples) noexcept;

    // Positions in matchEnergy.
    enum MatchEnergyIndex { dryFirst, wetFirst, drySecond, wetSecond, matchCoeff };

    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> dryDelay { 256 };
    juce::AudioBuffer<float> dryBuffer;                                       // dry copy of one sub-block
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bypassMix { 0.0f };          // 0 wet .. 1 dry
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> outputGain { 1.0f }; // linear
    KWeighting dryWeighting[2];          // left, right: loudness weighting of the aligned dry signal
    KWeighting wetWeighting[2];          // left, right: loudness weighting of the processed signal
    double matchEnergy[5] {};            // weighted energies (two one-pole stages, dry and wet), coefficient
    float appliedGain = 1.0f;            // linear, the gain applied to the processed signal
    float appliedGainCoeff = 0.0f;       // one-pole coefficient of appliedGain (50 ms)

public:
    std::atomic<float> gainDb { 0.0f }; // dB, the gain applied at the output; floor -60

private:
    /** Clears the matching filters and energies (and a non-finite applied gain) once any of them
        has stopped being finite. */
    void recoverNonFiniteMatchState() noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorelProcessor)
};
