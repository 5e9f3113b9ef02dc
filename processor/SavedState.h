#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** Reading the saved-state block ('V' 'C' '2' '!', a little-endian text length, the state tree as
    XML text, a zero byte) back into XML, without trusting what it holds.

    JUCE's XML parser expands the entities of a document type definition (recursively, without a
    limit), re-reads the name of an undeclared reference as markup, and descends nested elements by
    recursion: a damaged or hostile block could exhaust the stack or the memory of the host that
    restores it. The text is therefore checked before it is parsed. A block this plug-in writes
    nests two levels deep and holds nothing but elements, quoted attributes and the five predefined
    references; the check passes that, comments, processing instructions, character data and
    character references, at most maximumDepth levels of elements, and nothing else: no document
    type, no entity declaration or other reference, no markup it cannot follow exactly as the
    parser would. */
namespace SavedState
{
    /** The deepest element nesting the restore accepts; the root element is level 1. */
    inline constexpr int maximumDepth = 16;

    /** The block's XML, read as juce::AudioProcessor::getXmlFromBinary reads it (the same header
        checks and the same text), or nullptr when the block is unreadable or its text is refused. */
    std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes);

    /** True when JUCE's parser may be given this text: see above. Everything after the end of the
        root element is ignored, as the parser ignores it. */
    bool isSafeToParse (const juce::String& text);
}
