// The plug-in driven through the raw VST3 interfaces as a DAW's audio engine drives it, with every
// process call checked for heap allocations (and, in the sanitizer build, for locks and other
// blocking calls): stereo and mono input, host automation arriving inside the process calls,
// BYPASS and MATCH toggled, block sizes from 1 to 4096 and sample rates from 44.1 to 192 kHz.

#include "HostAllocations.h"
#include "RealtimeContext.h"
#include "Vst3Module.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

using namespace Steinberg;

namespace
{
    bool sameIid (const TUID a, const TUID b) noexcept { return std::memcmp (a, b, sizeof (TUID)) == 0; }

    /** One parameter's automation points for one block; fixed storage, owned by the host. */
    class ParameterQueue final : public Vst::IParamValueQueue
    {
    public:
        void reset (Vst::ParamID id) noexcept
        {
            paramId = id;
            numPoints = 0;
        }

        Vst::ParamID PLUGIN_API getParameterId() override { return paramId; }
        int32 PLUGIN_API getPointCount() override { return numPoints; }

        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
        {
            if (index < 0 || index >= numPoints)
                return kResultFalse;

            sampleOffset = points[(size_t) index].offset;
            value = points[(size_t) index].value;
            return kResultTrue;
        }

        tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override
        {
            if (numPoints >= (int32) points.size())
                return kResultFalse;

            points[(size_t) numPoints] = { sampleOffset, value };
            index = numPoints++;
            return kResultTrue;
        }

        tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
        {
            if (sameIid (queried, Vst::IParamValueQueue_iid) || sameIid (queried, FUnknown_iid))
            {
                *obj = this;
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        // Lives as long as the host's process data; the plug-in never owns it.
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

    private:
        struct Point { int32 offset; Vst::ParamValue value; };
        std::array<Point, 16> points {};
        Vst::ParamID paramId = 0;
        int32 numPoints = 0;
    };

    /** The parameter changes of one block (input from the host, or output from the plug-in). */
    class ParameterChanges final : public Vst::IParameterChanges
    {
    public:
        void clear() noexcept { numQueues = 0; }

        /** Queues a change of a parameter at a sample offset of the coming block. */
        void add (Vst::ParamID id, int32 offset, double value) noexcept
        {
            int32 queueIndex = 0, pointIndex = 0;
            if (auto* queue = addParameterData (id, queueIndex))
                queue->addPoint (offset, value, pointIndex);
        }

        int32 PLUGIN_API getParameterCount() override { return numQueues; }

        Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
        {
            return index >= 0 && index < numQueues ? &queues[(size_t) index] : nullptr;
        }

        Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
        {
            for (int32 i = 0; i < numQueues; ++i)
            {
                if (queues[(size_t) i].getParameterId() == id)
                {
                    index = i;
                    return &queues[(size_t) i];
                }
            }

            if (numQueues >= (int32) queues.size())
                return nullptr;

            index = numQueues;
            queues[(size_t) numQueues].reset (id);
            return &queues[(size_t) numQueues++];
        }

        tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
        {
            if (sameIid (queried, Vst::IParameterChanges_iid) || sameIid (queried, FUnknown_iid))
            {
                *obj = this;
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

    private:
        std::array<ParameterQueue, 32> queues;
        int32 numQueues = 0;
    };

    struct DriveSetup
    {
        double sampleRate;
        int32 blockSize;
    };

    std::string describe (const DriveSetup& s, int32 inputChannels, const char* phase)
    {
        std::ostringstream text;
        text << (inputChannels == 1 ? "mono" : "stereo") << " input, " << s.sampleRate << " Hz, blocks of "
             << s.blockSize << ", " << phase;
        return text.str();
    }

    /** A DAW's audio engine around one plug-in instance: fixed buffers and parameter queues, and
        an allocation count over nothing but the plug-in's process calls. */
    class AudioEngine
    {
    public:
        AudioEngine (RawPluginInstance& p, int32 channelsIn) : plugin (p), inputChannels (channelsIn) {}

        /** The host's set-up for a new sample rate or block size: deactivate, arrange the buses,
            announce the processing setup, activate and start processing. */
        ::testing::AssertionResult start (const DriveSetup& s)
        {
            setup = s;
            stop();

            Vst::SpeakerArrangement in = inputChannels == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;
            Vst::SpeakerArrangement out = Vst::SpeakerArr::kStereo;

            if (plugin.processor->setBusArrangements (&in, 1, &out, 1) != kResultTrue)
                return ::testing::AssertionFailure() << "the plug-in refused " << inputChannels << " input channel(s)";

            plugin.component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
            plugin.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);

            Vst::ProcessSetup processSetup { Vst::kRealtime, Vst::kSample32, s.blockSize, s.sampleRate };

            if (plugin.processor->setupProcessing (processSetup) != kResultTrue)
                return ::testing::AssertionFailure() << "setupProcessing refused " << s.sampleRate << " Hz, " << s.blockSize;

            if (plugin.component->setActive (true) != kResultOk)
                return ::testing::AssertionFailure() << "setActive (true) failed";

            active = true;
            plugin.processor->setProcessing (true);

            for (int ch = 0; ch < 2; ++ch)
            {
                input[ch].assign ((size_t) s.blockSize, 0.0f);
                output[ch].assign ((size_t) s.blockSize, 0.0f);
                inputPointers[ch] = input[ch].data();
                outputPointers[ch] = output[ch].data();
            }

            inputBus.numChannels = inputChannels;
            inputBus.silenceFlags = 0;
            inputBus.channelBuffers32 = inputPointers;
            outputBus.numChannels = 2;
            outputBus.silenceFlags = 0;
            outputBus.channelBuffers32 = outputPointers;

            context = {};
            context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid | Vst::ProcessContext::kTimeSigValid;
            context.sampleRate = s.sampleRate;
            context.tempo = 120.0;
            context.timeSigNumerator = 4;
            context.timeSigDenominator = 4;

            return ::testing::AssertionSuccess();
        }

        void stop()
        {
            if (active)
            {
                plugin.processor->setProcessing (false);
                plugin.component->setActive (false);
                active = false;
            }
        }

        /** Runs about `milliseconds` of audio in blocks of the announced size; `automate` fills
            the input parameter changes of each block (block index, block length, queue). */
        template <typename Automation>
        void run (double milliseconds, Automation&& automate)
        {
            const auto total = static_cast<int64> (std::ceil (milliseconds * 0.001 * setup.sampleRate));

            for (int64 done = 0, block = 0; done < total; ++block)
            {
                const auto length = static_cast<int32> (std::min<int64> (setup.blockSize, total - done));

                fillInput (length);
                inputChanges.clear();
                outputChanges.clear();
                automate (block, length, inputChanges);
                process (length, 1, 1);

                checkOutput (length);
                done += length;
            }
        }

        void run (double milliseconds)
        {
            run (milliseconds, [] (int64, int32, ParameterChanges&) {});
        }

        /** A call without audio that only delivers parameter changes, as hosts send while the
            transport is stopped. */
        void flushParameters (Vst::ParamID id, double value)
        {
            inputChanges.clear();
            outputChanges.clear();
            inputChanges.add (id, 0, value);
            process (0, 0, 0);
        }

        size_t allocations = 0;
        size_t processCalls = 0;
        size_t nonFiniteSamples = 0;
        float outputPeak = 0.0f;

    private:
        void process (int32 numSamples, int32 numInputs, int32 numOutputs)
        {
            Vst::ProcessData data;
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = numSamples;
            data.numInputs = numInputs;
            data.numOutputs = numOutputs;
            data.inputs = numInputs > 0 ? &inputBus : nullptr;
            data.outputs = numOutputs > 0 ? &outputBus : nullptr;
            data.inputParameterChanges = &inputChanges;
            data.outputParameterChanges = &outputChanges;
            data.processContext = &context;

            {
                HostAllocations::ThreadScope scope;
                {
                    ScopedRealtimeContext realtime;
                    plugin.processor->process (data);
                }
                allocations += scope.allocations();
            }

            ++processCalls;
            context.projectTimeSamples += numSamples;
            context.continousTimeSamples += numSamples;
        }

        void fillInput (int32 length)
        {
            for (int32 i = 0; i < length; ++i, ++phase)
            {
                // A 220 Hz sine with a little noise, loud enough to drive the compressor and limiter.
                const auto s = 0.6f * static_cast<float> (std::sin (6.283185307179586 * 220.0 * (double) phase / setup.sampleRate));
                seed = seed * 1664525u + 1013904223u;
                const auto noise = static_cast<float> (seed >> 8) * (1.0f / 16777216.0f) - 0.5f;

                input[0][(size_t) i] = s + 0.1f * noise;
                input[1][(size_t) i] = 0.8f * s - 0.1f * noise;
            }
        }

        void checkOutput (int32 length)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int32 i = 0; i < length; ++i)
                    if (! std::isfinite (output[ch][(size_t) i]))
                        ++nonFiniteSamples;
                    else
                        outputPeak = std::max (outputPeak, std::abs (output[ch][(size_t) i]));
        }

        RawPluginInstance& plugin;
        int32 inputChannels;
        DriveSetup setup {};
        bool active = false;

        std::vector<float> input[2], output[2];
        float* inputPointers[2] {};
        float* outputPointers[2] {};
        Vst::AudioBusBuffers inputBus, outputBus;
        ParameterChanges inputChanges, outputChanges;
        Vst::ProcessContext context {};
        uint32 seed = 20261217u;
        int64 phase = 0;
    };

    struct DriveCase
    {
        int32 inputChannels;
        const char* name;
    };

    class RealtimeDrive : public ::testing::TestWithParam<DriveCase> {};

    // The sanitizer unwinds and records the stack of every blocking call it intercepts, also of
    // JUCE's own locks that are let pass, which makes each process call costly there: it runs a
    // tenth of the audio (but always the whole bypass crossfade) and automates every 16th block.
    constexpr double driveScale = QUOREL_HOST_REALTIME_SANITIZER ? 0.1 : 1.0;
    constexpr int64 automationInterval = QUOREL_HOST_REALTIME_SANITIZER ? 16 : 1;
}

//==============================================================================
TEST_P (RealtimeDrive, processCallsNeitherAllocateNorBlock)
{
    if (! HostAllocations::available() && ! QUOREL_HOST_REALTIME_SANITIZER)
        GTEST_SKIP() << "neither allocation counting nor the sanitizer is in this build";

    RawPluginInstance plugin;
    ASSERT_TRUE (plugin.isValid());

    const auto inputChannels = GetParam().inputChannels;
    AudioEngine engine (plugin, inputChannels);

    const auto id = [&plugin] (const char* title) { return plugin.parameter (title).id; };
    const auto heat = id ("Heat"), glue = id ("Glue"), puff = id ("Puff"), inputGain = id ("Input"),
               multiband = id ("Multiband"), advanced = id ("Advanced"), threshold = id ("Threshold"),
               ratio = id ("Ratio"), attack = id ("Attack"), release = id ("Release"), outputGain = id ("Output"),
               bypass = id ("Bypass"), match = id ("Match Input Level");

    // The latency the processor reports at each rate: the oversampler's whole samples plus the
    // limiter's 1 ms look-ahead.
    const std::pair<double, uint32> rates[] { { 44100.0, 105 }, { 48000.0, 108 }, { 96000.0, 145 }, { 192000.0, 192 } };

    for (const auto& [sampleRate, latency] : rates)
    {
        for (const int32 blockSize : { 1, 17, 512, 4096 })
        {
            const DriveSetup setup { sampleRate, blockSize };
            ASSERT_TRUE (engine.start (setup)) << describe (setup, inputChannels, "set-up");
            EXPECT_EQ (plugin.processor->getLatencySamples(), latency) << describe (setup, inputChannels, "latency");

            struct Phase
            {
                const char* name;
                double milliseconds;
                std::function<void (int64, int32, ParameterChanges&)> automate;
                bool wholeCrossfade = false; // runs past the 30 ms crossfade in every build
            };

            // Settings that arrive at the start of a phase, then plain audio.
            const auto atStart = [] (std::vector<std::pair<Vst::ParamID, double>> changes)
            {
                return [changes] (int64 block, int32, ParameterChanges& queue)
                {
                    if (block == 0)
                        for (const auto& [paramId, value] : changes)
                            queue.add (paramId, 0, value);
                };
            };

            // Every control moving within every block, several points per block, as drawn
            // automation arrives.
            const auto sweep = [=] (int64 block, int32 length, ParameterChanges& queue)
            {
                if (block % automationInterval != 0)
                    return;

                const auto position = 0.5 + 0.5 * std::sin (0.05 * (double) block);

                for (const auto paramId : { heat, glue, puff, inputGain, threshold, ratio, attack, release, outputGain })
                {
                    queue.add (paramId, 0, position);
                    queue.add (paramId, length / 2, 1.0 - position);
                    queue.add (paramId, length - 1, position);
                }
            };

            const Phase phases[] {
                { "plain audio at the defaults", 30.0, {} },
                { "HEAT, GLUE and PUFF up", 30.0, atStart ({ { heat, 0.7 }, { glue, 0.8 }, { puff, 0.6 } }) },
                { "automation of every control", 60.0, sweep },
                { "MULTIBAND and ADVANCED on", 30.0, atStart ({ { multiband, 1.0 }, { advanced, 1.0 } }) },
                { "automation in the advanced mode", 40.0, sweep },
                { "BYPASS on, through the crossfade", 50.0, atStart ({ { bypass, 1.0 } }), true },
                { "fully bypassed, with automation", 20.0, sweep },
                { "BYPASS off again", 50.0, atStart ({ { bypass, 0.0 } }), true },
                { "MATCH on", 40.0, atStart ({ { match, 1.0 } }) },
                { "MATCH on with automation", 30.0, sweep },
                { "MATCH off, MULTIBAND and ADVANCED off", 30.0, atStart ({ { match, 0.0 }, { multiband, 0.0 }, { advanced, 0.0 } }) },
            };

            for (const auto& phase : phases)
            {
                const auto before = engine.allocations;
                const auto milliseconds = phase.wholeCrossfade ? std::max (35.0, phase.milliseconds * driveScale)
                                                               : phase.milliseconds * driveScale;

                if (phase.automate)
                    engine.run (milliseconds, phase.automate);
                else
                    engine.run (milliseconds);

                EXPECT_EQ (engine.allocations - before, 0u)
                    << "expected no heap allocation inside process calls; " << describe (setup, inputChannels, phase.name);
            }

            // Parameter changes without audio (a stopped transport).
            const auto before = engine.allocations;
            engine.flushParameters (heat, 0.25);
            engine.flushParameters (bypass, 1.0);
            engine.flushParameters (bypass, 0.0);
            EXPECT_EQ (engine.allocations - before, 0u) << describe (setup, inputChannels, "parameter flush without audio");

            EXPECT_EQ (engine.nonFiniteSamples, 0u) << describe (setup, inputChannels, "output");
        }
    }

    engine.stop();
    EXPECT_GT (static_cast<double> (engine.processCalls), 100000.0 * driveScale);
    EXPECT_GT (engine.outputPeak, 0.3f) << "the plug-in was expected to pass the 0.6-peak input on";
}

// A block longer than the announced maximum is not driven here: the VST3 contract forbids it, and
// JUCE 7's wrapper copies every input into scratch channels sized to that maximum before the
// processor sees the block. The processor's own sub-block walk is tested on the processor.

INSTANTIATE_TEST_SUITE_P (Inputs, RealtimeDrive,
                          ::testing::Values (DriveCase { 2, "stereo" }, DriveCase { 1, "mono" }),
                          [] (const ::testing::TestParamInfo<DriveCase>& caseInfo) { return std::string (caseInfo.param.name); });
