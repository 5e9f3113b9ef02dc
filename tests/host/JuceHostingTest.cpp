// The built bundle loaded through JUCE's own VST3 hosting, the way a JUCE-based DAW scans it,
// creates instances, automates them and saves their state.

#include "JuceHostFormats.h"
#include "Vst3Module.h"
#include "engine/ExactFloat.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace
{
    // One parameter as the host should see it, with rows listed in the plug-in's own order.
    // defaultNormalised is checked against both the default and the current value of a new
    // instance. For a row marked isSwitch, the test also expects two steps and the text "On" at 1.
    struct ParameterRow
    {
        const char* id;
        const char* name;
        const char* label;
        const char* defaultText;
        float defaultNormalised;
        bool isSwitch;
    };

    // Normalised position of a value on a skewed range: ((v - start) / (end - start))^skew.
    float skewed (float value, float start, float end, float skew)
    {
        // The ends of the range map to 0 and 1 whatever the skew; for example, skewed (1000, 2,
        // 1000, s) is 1, which matches the "1000" text expected for Release at 1.0.
        return std::pow ((value - start) / (end - start), skew);
    }

    const std::vector<ParameterRow>& parameterTable()
    {
        // The position of each row is the parameter index it must have; the bypass row is index
        // 11, which the bypass test checks separately.
        static const std::vector<ParameterRow> rows {
            { "heat",      "Heat",              "%",   "0",     0.0f,                                     false },
            { "glue",      "Glue",              "%",   "0",     0.0f,                                     false },
            { "puff",      "Puff",              "%",   "0",     0.0f,                                     false },
            { "input",     "Input",             "dB",  "0.0",   0.5f,                                     false },
            { "multiband", "Multiband",         "",    "Off",   0.0f,                                     true },
            { "advanced",  "Advanced",          "",    "Off",   0.0f,                                     true },
            { "threshold", "Threshold",         "dB",  "-30.0", 18.0f / 48.0f,                            false },
            { "ratio",     "Ratio",             ":1",  "2.0",   skewed (2.0f, 1.0f, 20.0f, 0.3755213f),   false },
            { "attack",    "Attack",            "ms",  "80",    skewed (80.0f, 0.1f, 200.0f, 0.3004412f), false },
            { "release",   "Release",           "ms",  "10",    skewed (10.0f, 2.0f, 1000.0f, 0.2986692f), false },
            { "output",    "Output",            "dB",  "0.0",   0.5f,                                     false },
            { "bypass",    "Bypass",            "",    "Off",   0.0f,                                     true },
            { "match",     "Match Input Level", "",    "Off",   0.0f,                                     true },
        };
        // The table is a function-local static, built once on the first call and shared by every
        // test afterwards.
        return rows;
    }

    /** JUCE's VST3 wrapper numbers a parameter by the hash of its ID string, top bit cleared. */
    juce::String vst3IdFor (const char* parameterId)
    {
        // String::hashCode returns a signed int; after the cast to uint32, the mask clears the top
        // bit so the number is non-negative, and it is compared as a string because getParameterID
        // returns one.
        const auto hash = static_cast<juce::uint32> (juce::String (parameterId).hashCode()) & 0x7fffffffu;
        return juce::String (hash);
    }

    std::unique_ptr<juce::PluginDescription> scanBundle()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, juce::String (Vst3Module::bundlePath()));

        // Any count other than one records a failure and returns null; the fixture's ASSERT then
        // stops the test before its body runs.
        if (types.size() != 1)
        {
            ADD_FAILURE() << "scanning " << Vst3Module::bundlePath() << " found " << types.size() << " plug-ins, expected 1";
            return {};
        }

        // The description is copied out because the OwnedArray deletes its entries when the
        // function returns.
        return std::make_unique<juce::PluginDescription> (*types[0]);
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::PluginDescription& description,
                                                               double sampleRate = 44100.0, int blockSize = 512)
    {
        // Each call builds its own format manager with only the VST3 format in it.
        juce::AudioPluginFormatManager formats;
        addVst3Format (formats);

        juce::String error;
        auto instance = formats.createPluginInstance (description, sampleRate, blockSize, error);

        // The failure is recorded but null is still returned, and callers stop the test with their
        // own ASSERT_NE.
        if (instance == nullptr)
            ADD_FAILURE() << "creating the instance failed: " << error;

        return instance;
    }

    // Returns the first parameter whose display name matches, or null together with a recorded
    // test failure, so callers that only skip on null still fail the test.
    juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* p : instance.getParameters())
            if (p->getName (1024) == name)
                return p;

        ADD_FAILURE() << "no parameter named " << name;
        return nullptr;
    }

    /** Deterministic test signal: a 997 Hz sine plus noise, around -12 dBFS. */
    void fillSignal (juce::AudioBuffer<float>& buffer, juce::Random& random, int& phase, double sampleRate)
    {
        // phase keeps counting across calls, so the sine continues from one block into the next
        // without a jump; with the same Random seed the whole sequence of blocks comes out the
        // same on every run.
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++phase)
        {
            // The sine is the same on both channels, but each sample of each channel takes its own
            // noise value, so the two channels differ.
            const auto s = 0.2f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 997.0 * phase / sampleRate));

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, s + 0.05f * (random.nextFloat() * 2.0f - 1.0f));
        }
    }

    /** Prepares an instance as a JUCE host does, then lets the host's message loop run until the
        plug-in's latency report has arrived. The plug-in reports its latency from its preparation,
        which JUCE's host asks for before it activates the plug-in; the report then comes back as
        a component restart, posted through the plug-in's message thread and then the host's. */
    void prepareAndSettle (juce::AudioPluginInstance& instance, double sampleRate, int blockSize)
    {
        // The rate and block size are set before prepareToPlay, as a JUCE host does before it
        // activates the plug-in.
        instance.setRateAndBufferSizeDetails (sampleRate, blockSize);
        instance.prepareToPlay (sampleRate, blockSize);

        // Up to 200 rounds of about 10 ms, roughly two seconds, stopping at the first non-zero
        // latency; on timeout it just returns, and the caller's latency check reports the failure.
        for (int i = 0; i < 200 && instance.getLatencySamples() == 0; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    // Each test scans the bundle again in SetUp, and a failed scan ends the test before its body
    // runs.
    struct Fixture : public ::testing::Test
    {
        void SetUp() override
        {
            description = scanBundle();
            ASSERT_NE (description, nullptr);
        }

        std::unique_ptr<juce::PluginDescription> description;
    };

    using JuceHosting = Fixture;
}

//==============================================================================
TEST_F (JuceHosting, scanFindsOneStereoEffectByDarvik)
{
    // Each field is checked on its own, so one run reports every mismatch rather than stopping at
    // the first.
    const auto& d = *description;
    EXPECT_EQ (d.name, "Quorel");
    EXPECT_EQ (d.descriptiveName, "Quorel");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.manufacturerName, "Darvik");
    EXPECT_EQ (d.version, "0.7.1");
    EXPECT_EQ (d.category, "Fx|Dynamics|Distortion");
    EXPECT_FALSE (d.isInstrument);

    // From JUCE 7.0.6 on, JUCE's build writes a moduleinfo.json into every VST3 bundle, and its scan
    // describes a bundle that has one from that file alone, without loading the module. The file
    // lists no buses, so such a description reports no channels, for any plug-in. Older JUCE
    // creates the component and counts the channels of its buses that are active by default.
    const auto moduleInfo = juce::File (Vst3Module::bundlePath()).getChildFile ("Contents/Resources/moduleinfo.json");
    const bool describedFromModuleInfo = moduleInfo.existsAsFile();
    EXPECT_EQ (describedFromModuleInfo, JUCE_VERSION >= 0x70006) << moduleInfo.getFullPathName();

    // A description read from moduleinfo.json reports zero channels; a scan that loads the module
    // reports the two of the stereo buses.
    const auto scannedChannels = describedFromModuleInfo ? 0 : 2;
    EXPECT_EQ (d.numInputChannels, scannedChannels);
    EXPECT_EQ (d.numOutputChannels, scannedChannels);

    // An instance shows the stereo effect either way.
    auto instance = createInstance (d);
    ASSERT_NE (instance, nullptr);
    // These counts come from the created instance's buses, so they are two whichever way the scan
    // described the bundle.
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
}

TEST_F (JuceHosting, listsTheThirteenParametersInOrderWithTheirDefaults)
{
    auto instance = createInstance (*description);
    ASSERT_NE (instance, nullptr);

    const auto& params = instance->getParameters();
    const auto& table = parameterTable();
    // The count is checked with ASSERT first, because the loop below indexes params by the table's
    // positions.
    ASSERT_EQ (params.size(), static_cast<int> (table.size())) << "expected exactly the thirteen parameters, no extra bypass";

    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& row = table[i];
        auto* p = params[static_cast<int> (i)];
        // Every failure inside this iteration carries the parameter's index and ID.
        SCOPED_TRACE (juce::String ("parameter ") + juce::String (static_cast<int> (i)) + " \"" + row.id + "\"");

        EXPECT_EQ (p->getName (1024), row.name);
        EXPECT_EQ (p->getLabel(), row.label);
        EXPECT_EQ (p->getCurrentValueAsText(), row.defaultText);
        EXPECT_NEAR (p->getDefaultValue(), row.defaultNormalised, 1.0e-6f);
        EXPECT_NEAR (p->getValue(), row.defaultNormalised, 1.0e-6f);
        EXPECT_TRUE (p->isAutomatable());

        // The host's number for a parameter comes from its ID string alone.
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
        {
            EXPECT_EQ (hosted->getParameterID(), vst3IdFor (row.id));
        }
        else
        {
            ADD_FAILURE() << "not a hosted parameter";
        }

        if (row.isSwitch)
        {
            EXPECT_EQ (p->getNumSteps(), 2);
            // Only the "On" text at 1 is checked here; the "Off" text at 0 is each switch's
            // defaultText from the table.
            EXPECT_EQ (p->getText (1.0f, 1024), "On");
        }
    }
}

TEST_F (JuceHosting, valueTextsComeFromThePlugIn)
{
    auto instance = createInstance (*description);
    ASSERT_NE (instance, nullptr);

    struct TextCase { const char* name; float normalised; const char* text; };
    // Heat's 0.427 reads as 42.7 % and shows as the whole number "43"; Input's two ends show -12.0
    // and 12.0.
    const TextCase cases[] {
        { "Heat", 0.427f, "43" },          // 42.7 %
        { "Input", 0.0f, "-12.0" },
        { "Input", 1.0f, "12.0" },
        { "Threshold", 0.0f, "-48.0" },
        { "Ratio", 0.5f, "4.0" },          // half travel is the centre value
        { "Attack", 0.5f, "20" },
        { "Release", 0.5f, "100" },
        { "Release", 1.0f, "1000" },
        { "Bypass", 1.0f, "On" },
    };

    for (const auto& c : cases)
    {
        // A missing name has already been recorded as a failure by parameterNamed, so the case is
        // only skipped here.
        if (auto* p = parameterNamed (*instance, c.name))
        {
            EXPECT_EQ (p->getText (c.normalised, 1024), c.text) << c.name << " at " << c.normalised;
        }
    }
}

TEST_F (JuceHosting, bypassIsThePlugInsOwnParameter)
{
    auto instance = createInstance (*description);
    ASSERT_NE (instance, nullptr);

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr) << "the host sees no bypass parameter";
    EXPECT_EQ (bypass->getName (1024), "Bypass");
    // Index 11 is the twelfth row of the parameter table, so the bypass the host uses is the same
    // one it lists.
    EXPECT_EQ (bypass->getParameterIndex(), 11);

    auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (bypass);
    ASSERT_NE (hosted, nullptr);
    EXPECT_EQ (hosted->getParameterID(), vst3IdFor ("bypass"));
}

TEST_F (JuceHosting, processesBlocksAndRestoresItsStateIntoAnotherInstance)
{
    auto first = createInstance (*description);
    ASSERT_NE (first, nullptr);

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    first->setRateAndBufferSizeDetails (sampleRate, blockSize);
    // The first instance is prepared before processBlock is called on it.
    first->prepareToPlay (sampleRate, blockSize);

    // Bypass is left out, so the 40 blocks below are processed rather than passed through, and
    // every other parameter moves away from its default.
    const std::pair<const char*, float> settings[] {
        { "Heat", 0.37f }, { "Glue", 0.81f }, { "Puff", 0.5f }, { "Input", 0.25f }, { "Multiband", 1.0f },
        { "Advanced", 1.0f }, { "Threshold", 0.625f }, { "Ratio", 0.4f }, { "Attack", 0.2f },
        { "Release", 0.9f }, { "Output", 0.75f }, { "Match Input Level", 1.0f },
    };

    for (const auto& [name, value] : settings)
        if (auto* p = parameterNamed (*first, name))
            p->setValueNotifyingHost (value);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (1234);
    int phase = 0;

    // 40 blocks of 256 samples come to 10240 samples, about 213 ms at 48 kHz.
    for (int block = 0; block < 40; ++block)
    {
        fillSignal (buffer, random, phase, sampleRate);
        first->processBlock (buffer, midi);

        // The first non-finite sample ends the test and names its block, channel and index.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "block " << block << " channel " << ch << " sample " << i;
    }

    juce::MemoryBlock state;
    first->getStateInformation (state);
    EXPECT_GT (state.getSize(), 0u);

    auto second = createInstance (*description);
    ASSERT_NE (second, nullptr);
    // The second instance is never prepared; only the restore of its parameter values is checked.
    second->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    const auto& a = first->getParameters();
    const auto& b = second->getParameters();
    ASSERT_EQ (a.size(), b.size());

    // All parameters are compared by index, including any the settings list leaves out, as both
    // normalised values and display texts.
    for (int i = 0; i < a.size(); ++i)
    {
        EXPECT_NEAR (b[i]->getValue(), a[i]->getValue(), 1.0e-6f) << a[i]->getName (1024);
        EXPECT_EQ (b[i]->getCurrentValueAsText(), a[i]->getCurrentValueAsText()) << a[i]->getName (1024);
    }

    // The restored values must also match what the host set, not just agree with the first
    // instance.
    for (const auto& [name, value] : settings)
    {
        if (auto* p = parameterNamed (*second, name))
        {
            EXPECT_NEAR (p->getValue(), value, 1.0e-6f) << name;
        }
    }

    first->releaseResources();
}
//==============================================================================
TEST_F (JuceHosting, reportsTheEngineLatencyPerSampleRate)
{
    // Expected latency in samples at each sample rate.
    struct LatencyCase { double sampleRate; int latency; };

    for (const auto& c : { LatencyCase { 44100.0, 105 }, LatencyCase { 48000.0, 108 } })
    {
        // The same rate is given at creation and again in prepareAndSettle.
        auto instance = createInstance (*description, c.sampleRate, 512);
        ASSERT_NE (instance, nullptr);
        prepareAndSettle (*instance, c.sampleRate, 512);
        EXPECT_EQ (instance->getLatencySamples(), c.latency) << "at " << c.sampleRate << " Hz";
        instance->releaseResources();
    }
}

TEST_F (JuceHosting, bypassedOutputIsTheInputDelayedByTheLatency)
{
    struct RateCase { double sampleRate; int latency; };

    for (const auto& [sampleRate, expectedLatency] : { RateCase { 44100.0, 105 }, RateCase { 48000.0, 108 } })
    {
        SCOPED_TRACE (juce::String (sampleRate) + " Hz");
        constexpr int blockSize = 480;

        auto instance = createInstance (*description, sampleRate, blockSize);
        ASSERT_NE (instance, nullptr);
        prepareAndSettle (*instance, sampleRate, blockSize);

        const auto latency = instance->getLatencySamples();
        ASSERT_EQ (latency, expectedLatency);

        // Heat is raised from its default of 0 before bypassing, so the plug-in is set to do
        // processing when the switch reaches it.
        if (auto* p = parameterNamed (*instance, "Heat"))
            p->setValueNotifyingHost (0.8f);

        auto* bypass = instance->getBypassParameter();
        ASSERT_NE (bypass, nullptr);
        // The switch is set before the first block, so it reaches the plug-in with the first
        // processed block.
        bypass->setValueNotifyingHost (1.0f);

        // Keep the whole input so that the delayed copy can be compared sample by sample.
        const int numBlocks = 20; // 200 ms at 48 kHz: the 30 ms crossfade is long over by the end
        // processBlock overwrites the buffer in place, so the input is copied out before the call
        // and the output after it.
        std::vector<float> input[2], output[2];
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (99);
        int phase = 0;

        for (int block = 0; block < numBlocks; ++block)
        {
            fillSignal (buffer, random, phase, sampleRate);

            for (int ch = 0; ch < 2; ++ch)
                input[ch].insert (input[ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);

            instance->processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                output[ch].insert (output[ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
        }

        // Compare the last half, well after the crossfade (and the block that delivered the switch).
        // The delayed input comes back unchanged, compared as values (+0 and -0 count as equal).
        const int start = numBlocks * blockSize / 2;
        int mismatches = 0;

        for (int ch = 0; ch < 2; ++ch)
            for (int n = start; n < numBlocks * blockSize; ++n)
                if (! ExactFloat::sameValue (output[ch][(size_t) n], input[ch][(size_t) (n - latency)]) && ++mismatches <= 5)
                    ADD_FAILURE() << "channel " << ch << " sample " << n << ": output " << output[ch][(size_t) n]
                                  << ", expected the input of " << latency << " samples earlier, "
                                  << input[ch][(size_t) (n - latency)];

        // This catches mismatches beyond the first five, which were counted but not reported one
        // by one.
        EXPECT_EQ (mismatches, 0);
        instance->releaseResources();
    }
}
