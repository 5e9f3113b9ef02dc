// The editor's timer: mode changes from any thread, the meter feed and the MATCH readout.
// The tests call timerCallback directly, one call per tick: the test programs are built without
// modal loops, and JUCE has no public call that runs its message loop for a while without them.

#include "EditorFixture.h"

#include <cstddef>
#include <memory>
#include <new>
#include <thread>

using editortest::EditorFixture;
using editortest::RepaintProbe;

TEST_F (EditorFixture, ModeChangeFromAnotherThreadAppliesAtTheNextTick)
{
    auto& e = open();
    ASSERT_FALSE (e.isAdvanced);

    // The editor ticks from the moment it opens.
    EXPECT_TRUE (e.isTimerRunning());
    EXPECT_EQ (e.getTimerInterval(), 33);

    // Host automation on a thread of its own: the notification only raises the flag.
    std::thread automation ([this] { processor.apvts.getParameter ("advanced")->setValueNotifyingHost (1.0f); });
    automation.join();

    EXPECT_TRUE (e.advancedChanged.load());
    EXPECT_FALSE (e.isAdvanced) << "the layout must not change inside the notification";
    EXPECT_EQ (e.getHeight(), 420);

    e.timerCallback();

    EXPECT_FALSE (e.advancedChanged.load());
    EXPECT_TRUE (e.isAdvanced);
    EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 640, 596));
    EXPECT_TRUE (e.grBar.isVisible());
}

TEST_F (EditorFixture, OnAndOffBetweenTicksAppliesTheSameModeAgain)
{
    auto& e = open();

    setParameter ("advanced", 1.0f);
    setParameter ("advanced", 0.0f);
    ASSERT_TRUE (e.advancedChanged.load());

    // Mark the stored width so that the layout pass of the tick shows in it.
    setStoredWidth (1);

    e.timerCallback();

    EXPECT_FALSE (e.isAdvanced);
    EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 640, 420));
    EXPECT_DOUBLE_EQ (e.getConstrainer()->getFixedAspectRatio(), 640.0 / 420.0);
    EXPECT_EQ (static_cast<int> (storedWidth()), 640) << "the tick must lay the window out once more";
    EXPECT_FALSE (e.grBar.isVisible());
}

TEST_F (EditorFixture, AMissedNotificationIsCaughtByComparingTheParameter)
{
    auto& e = open();

    setParameter ("advanced", 1.0f);
    e.advancedChanged.store (false); // as if the flag had been consumed before the value moved

    e.timerCallback();
    EXPECT_TRUE (e.isAdvanced);
    EXPECT_EQ (e.getHeight(), 596);

    // With the flag clear and the mode unchanged, a tick leaves the layout alone.
    setStoredWidth (1);
    e.timerCallback();
    EXPECT_EQ (static_cast<int> (storedWidth()), 1);
}

TEST_F (EditorFixture, MeterIsFedOnlyInTheAdvancedMode)
{
    auto& e = open();

    processor.engine.maxGainReductionDb.store (6.0f);
    e.timerCallback();
    EXPECT_FLOAT_EQ (e.grBar.grDb, 0.0f) << "the basic mode must not feed the meter";

    // The tick that switches the layout also takes the first reading.
    setParameter ("advanced", 1.0f);
    e.timerCallback();
    EXPECT_FLOAT_EQ (e.grBar.grDb, 6.0f);
    EXPECT_FLOAT_EQ (e.grBar.holdDb, 6.0f);

    processor.engine.maxGainReductionDb.store (0.0f);
    e.timerCallback();
    EXPECT_FLOAT_EQ (e.grBar.grDb, 5.4f);

    // Back in the basic mode the meter keeps its values ...
    setParameter ("advanced", 0.0f);
    e.timerCallback();
    e.timerCallback();
    EXPECT_FLOAT_EQ (e.grBar.grDb, 5.4f);

    // ... and resumes from them when the advanced mode returns.
    setParameter ("advanced", 1.0f);
    e.timerCallback();
    EXPECT_NEAR (e.grBar.grDb, 4.8f, 1.0e-5f);
    EXPECT_FLOAT_EQ (e.grBar.holdDb, 6.0f);
}

TEST_F (EditorFixture, MatchReadoutRoundsToATenthOfADecibel)
{
    auto& e = open();
    setParameter ("match", 1.0f);

    struct Case { float gainDb, shown; };
    const Case cases[] = {
        { -3.25f, -3.3f }, // halves go away from zero
        { -3.24f, -3.2f },
        { 3.25f, 3.3f },
        { 0.04f, 0.0f },
        { -0.05f, -0.1f },
        { -60.0f, -60.0f }, // outside the OUTPUT range: passed on unchanged
        { 11.96f, 12.0f },
    };

    for (const auto& c : cases)
    {
        processor.gainDb.store (c.gainDb);
        e.timerCallback();
        ASSERT_TRUE (e.outputKnob.valueOverride.has_value()) << c.gainDb;

        // Exactly equal values: roundf and the division by 10 give the float nearest the tenth.
        EXPECT_EQ (*e.outputKnob.valueOverride, c.shown) << "gainDb " << c.gainDb << ": expected " << c.shown
                                                          << ", got " << *e.outputKnob.valueOverride;
    }
}

TEST_F (EditorFixture, MatchReadoutRepaintsOnlyWhenTheShownValueChanges)
{
    auto& e = open();
    auto& probe = RepaintProbe::attach (e.outputKnob);

    processor.gainDb.store (-3.25f);
    ASSERT_FALSE (e.advancedChanged.load());
    e.timerCallback();
    EXPECT_TRUE (probe.areas.empty()) << "MATCH is off: nothing to show, nothing to repaint";
    EXPECT_FALSE (e.outputKnob.valueOverride.has_value());

    setParameter ("match", 1.0f);
    probe.areas.clear(); // the toggle's own repaint is not the knob's

    e.timerCallback();
    EXPECT_EQ (probe.areas.size(), 1u);

    // -3.26 rounds to the same -3.3: neither stored again nor repainted.
    processor.gainDb.store (-3.26f);
    e.timerCallback();
    EXPECT_EQ (probe.areas.size(), 1u);

    processor.gainDb.store (-3.36f);
    e.timerCallback();
    EXPECT_EQ (probe.areas.size(), 2u);
    EXPECT_FLOAT_EQ (*e.outputKnob.valueOverride, -3.4f);

    // MATCH off: the override is emptied and the knob repainted once.
    setParameter ("match", 0.0f);
    e.timerCallback();
    e.timerCallback();
    EXPECT_FALSE (e.outputKnob.valueOverride.has_value());
    EXPECT_EQ (probe.areas.size(), 3u);
}

TEST_F (EditorFixture, AQuietTickRepaintsNothing)
{
    auto& e = open();
    auto& probe = RepaintProbe::attach (e);

    processor.engine.maxGainReductionDb.store (3.0f);
    processor.gainDb.store (-2.0f);

    e.timerCallback();
    e.timerCallback();
    EXPECT_TRUE (probe.areas.empty()) << probe.areas.size() << " repaints, the first "
                                      << editortest::describe (probe.areas.front());

    // In the advanced mode a tick repaints the meter when its reading moves what it shows, and
    // only the meter.
    setParameter ("advanced", 1.0f);
    e.timerCallback();
    probe.areas.clear();

    processor.engine.maxGainReductionDb.store (4.0f);
    e.timerCallback();
    ASSERT_FALSE (probe.areas.empty()) << "a new reading must show";
    for (auto& area : probe.areas)
        EXPECT_TRUE (e.grBar.getBounds().contains (area)) << editortest::describe (area);

    // The same reading again changes nothing that is shown: the tick repaints nothing.
    probe.areas.clear();
    e.timerCallback();
    e.timerCallback();
    EXPECT_TRUE (probe.areas.empty()) << probe.areas.size() << " repaints, the first "
                                      << editortest::describe (probe.areas.front());
}

TEST_F (EditorFixture, ClosingTheEditorStopsListeningToTheParameter)
{
    using Listener = juce::AudioProcessorValueTreeState::Listener;

    // A listener left registered by a closed editor points into freed memory, and a notification
    // through it may well pass unnoticed. So the editor is built in storage the test keeps, and
    // once it is destroyed a recording listener is built exactly where its listener part was: a
    // notification that still goes to that address lands in the recorder.
    struct Recorder : Listener
    {
        int calls = 0;
        void parameterChanged (const juce::String&, float) override { ++calls; }
    };

    struct alignas (QuorelEditor) Storage { std::byte bytes[sizeof (QuorelEditor)]; };
    auto storage = std::make_unique<Storage>();

    auto* closed = new (storage->bytes) QuorelEditor (processor);
    Listener* const listenerPart = closed;
    closed->~QuorelEditor();

    auto* const place = reinterpret_cast<std::byte*> (listenerPart);
    ASSERT_LE (place + sizeof (Recorder), storage->bytes + sizeof (Storage::bytes));
    auto* recorder = new (place) Recorder();

    std::thread automation ([this] { processor.apvts.getParameter ("advanced")->setValueNotifyingHost (1.0f); });
    automation.join();

    EXPECT_EQ (recorder->calls, 0) << "the closed editor was still listening to \"advanced\"";

    processor.apvts.removeParameterListener ("advanced", recorder); // a failed run leaves nothing behind
    recorder->~Recorder();

    // A new editor opens in the new mode, bound to the same processor.
    auto& e = open();
    EXPECT_TRUE (e.isAdvanced);
    EXPECT_EQ (e.getHeight(), 596);
}
