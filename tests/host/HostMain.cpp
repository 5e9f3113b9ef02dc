#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The host program runs with JUCE initialised and this thread as its message thread, as a DAW's
// user-interface thread would be. The plug-in module has its own copy of JUCE and its own message
// thread; the two share nothing but the VST3 interfaces.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
