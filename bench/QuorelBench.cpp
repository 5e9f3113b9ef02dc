// Cost of the engine and of the whole block path on stereo noise, as a real-time factor: seconds
// of audio processed per second of CPU time ("realtime" counter; 60 means 60x faster than real
// time on one core).
//
//   build/test/bench/quorel_bench --benchmark_counters_tabular=true
//
// Arguments of every case: sample rate in Hz, block size, settings (see Settings below).

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

#include "engine/LookaheadLimiter.h"
#include "engine/Oversampler.h"
#include "processor/Parameters.h"
#include "processor/QuorelProcessor.h"

namespace
{
    enum Settings
    {
        allOff,        // HEAT, GLUE and PUFF at 0: oversampling, limiter and clamp only
        allOn,         // HEAT, GLUE and PUFF at 100 %, MULTIBAND on
        heatOnly,      // HEAT at 100 %
        glueOnly,      // GLUE at 100 %
        puffOnly,      // PUFF at 100 %, one band
        puffMultiband, // PUFF at 100 %, three bands
        allAutomated   // as allOn, with HEAT, GLUE and PUFF moved every block: their ramps never end
    };

    void setParameter (QuorelProcessor& p, const char* id, float value)
    {
        auto* parameter = p.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void applySettings (QuorelProcessor& p, int settings)
    {
        const bool all = settings == allOn || settings == allAutomated;
        const bool heat = all || settings == heatOnly;
        const bool glue = all || settings == glueOnly;
        const bool puff = all || settings == puffOnly || settings == puffMultiband;
        const bool multiband = all || settings == puffMultiband;

        setParameter (p, ParameterIds::heat, heat ? 100.0f : 0.0f);
        setParameter (p, ParameterIds::glue, glue ? 100.0f : 0.0f);
        setParameter (p, ParameterIds::puff, puff ? 100.0f : 0.0f);
        setParameter (p, ParameterIds::multiband, multiband ? 1.0f : 0.0f);
    }

    /** One second of stereo noise at -6 dBFS peak, walked through in blocks. */
    struct NoiseSource
    {
        explicit NoiseSource (int numSamples)
            : left ((size_t) numSamples), right ((size_t) numSamples)
        {
            juce::Random random (1234);

            for (size_t i = 0; i < left.size(); ++i)
            {
                left[i] = 0.5f * (2.0f * random.nextFloat() - 1.0f);
                right[i] = 0.5f * (2.0f * random.nextFloat() - 1.0f);
            }
        }

        void fill (juce::AudioBuffer<float>& block)
        {
            const auto n = block.getNumSamples();

            if (position + n > static_cast<int> (left.size()))
                position = 0;

            block.copyFrom (0, 0, left.data() + position, n);
            block.copyFrom (1, 0, right.data() + position, n);
            position += n;
        }

        std::vector<float> left, right;
        int position = 0;
    };

    int orderFor (double sampleRate) { return sampleRate < 60000.0 ? 2 : (sampleRate < 120000.0 ? 1 : 0); }

    void realTimeCounter (benchmark::State& state, int blockSize, double sampleRate)
    {
        state.counters["realtime"] = benchmark::Counter (
            static_cast<double> (state.iterations()) * blockSize / sampleRate, benchmark::Counter::kIsRate);
    }

    template <bool wholeBlockPath>
    void run (benchmark::State& state)
    {
        const auto sampleRate = static_cast<double> (state.range (0));
        const auto blockSize = static_cast<int> (state.range (1));
        const auto settings = static_cast<int> (state.range (2));

        QuorelProcessor p;
        applySettings (p, settings);
        p.prepareToPlay (sampleRate, blockSize);

        NoiseSource source (static_cast<int> (sampleRate));
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;

        // Past the smoothers' ramps and the compressor's first attack.
        for (int i = 0; i < static_cast<int> (sampleRate) / blockSize; ++i)
        {
            source.fill (block);
            p.processBlock (block, midi);
        }

        bool high = true;

        for (auto _ : state)
        {
            source.fill (block); // a copy of at most 512 samples, small next to the processing

            if (settings == allAutomated)
            {
                // Between 100 % and 85 % (HEAT's second stage stays in), a new target each block.
                high = ! high;
                setParameter (p, ParameterIds::heat, high ? 100.0f : 85.0f);
                setParameter (p, ParameterIds::glue, high ? 100.0f : 85.0f);
                setParameter (p, ParameterIds::puff, high ? 100.0f : 85.0f);

                if constexpr (! wholeBlockPath)
                    p.updateParameters();
            }

            if constexpr (wholeBlockPath)
            {
                p.processBlock (block, midi);
            }
            else
            {
                juce::ScopedNoDenormals noDenormals;
                p.engine.process (block.getWritePointer (0), block.getWritePointer (1), blockSize);
            }

            benchmark::DoNotOptimize (block.getReadPointer (0));
            benchmark::ClobberMemory();
        }

        realTimeCounter (state, blockSize, sampleRate);
    }

    /** The oversampler's round trip alone: up, then straight back down. */
    void oversampler (benchmark::State& state)
    {
        const auto sampleRate = static_cast<double> (state.range (0));
        const auto blockSize = static_cast<int> (state.range (1));

        Oversampler o;
        o.prepare (orderFor (sampleRate), blockSize);

        NoiseSource source (static_cast<int> (sampleRate));
        juce::AudioBuffer<float> block (2, blockSize);

        for (auto _ : state)
        {
            source.fill (block);
            auto* left = block.getWritePointer (0);
            auto* right = block.getWritePointer (1);
            o.processUp (left, right, blockSize);
            o.processDown (left, right, blockSize);
            benchmark::DoNotOptimize (left);
            benchmark::ClobberMemory();
        }

        realTimeCounter (state, blockSize, sampleRate);
    }

    /** The look-ahead limiter alone, on as many sample pairs as the oversampled rate gives, with
        peaks that make it work. */
    void limiter (benchmark::State& state)
    {
        const auto sampleRate = static_cast<double> (state.range (0));
        const auto blockSize = static_cast<int> (state.range (1));
        const auto factor = 1 << orderFor (sampleRate);

        LookaheadLimiter l;
        l.prepare (sampleRate, orderFor (sampleRate));

        NoiseSource source (static_cast<int> (sampleRate) * factor);
        juce::AudioBuffer<float> block (2, blockSize * factor);
        for (auto _ : state)
        {
            // Noise at +6 dBFS peak: every few samples asks for a reduction.
            source.fill (block);
            block.applyGain (4.0f);
            auto* left = block.getWritePointer (0);
            auto* right = block.getWritePointer (1);

            // The block form, as the engine runs it.
            l.process (left, right, blockSize * factor);

            benchmark::DoNotOptimize (left);
            benchmark::ClobberMemory();
        }

        realTimeCounter (state, blockSize, sampleRate);
    }

    void engine (benchmark::State& state) { run<false> (state); }
    void processBlock (benchmark::State& state) { run<true> (state); }

    void ratesAndBlocks (benchmark::internal::Benchmark* b)
    {
        b->ArgNames ({ "rate", "block", "settings" });
        b->ArgsProduct ({ { 44100, 48000, 96000, 192000 }, { 64, 512 }, { allOff, allOn, allAutomated } });
        b->Unit (benchmark::kMicrosecond);
    }

    void eachStage (benchmark::internal::Benchmark* b)
    {
        b->ArgNames ({ "rate", "block", "settings" });
        b->ArgsProduct ({ { 48000 }, { 512 }, { allOff, heatOnly, glueOnly, puffOnly, puffMultiband, allOn, allAutomated } });
        b->Unit (benchmark::kMicrosecond);
    }
}

BENCHMARK (engine)->Apply (ratesAndBlocks);
BENCHMARK (processBlock)->Apply (ratesAndBlocks);

// One stage at a time on top of the frame (oversampling and limiter, settings 0): the difference
// to the first row is that stage's own cost.
BENCHMARK (engine)->Name ("engineStage")->Apply (eachStage);

// The frame's two fixed parts on their own.
BENCHMARK (oversampler)->ArgNames ({ "rate", "block" })->ArgsProduct ({ { 48000, 96000 }, { 512 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (limiter)->ArgNames ({ "rate", "block" })->ArgsProduct ({ { 48000, 96000, 192000 }, { 512 } })->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    // The parameter state starts a timer, which needs JUCE's message machinery to exist.
    juce::ScopedJuceInitialiser_GUI juce;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
