#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** Gives a format manager JUCE's VST3 format, the only one this program hosts. */
inline void addVst3Format (juce::AudioPluginFormatManager& formats)
{
   #if JUCE_VERSION >= 0x8000b
    // JUCE 8.0.11 takes ownership through a unique_ptr and deprecates the raw-pointer form.
    formats.addFormat (std::make_unique<juce::VST3PluginFormat>());
   #else
    formats.addFormat (new juce::VST3PluginFormat());
   #endif
}
