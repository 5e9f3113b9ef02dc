# JUCE's VST3 wrapper remaps the host's channel buffers on every process call. In JUCE 7.0.5,
# ClientBufferMapperData::setUpInputChannels (juce_audio_processors/format_types/juce_VST3Common.h)
# copies each bus's channel mapping by value, and a mapping holds a std::vector: one allocation
# and one free per bus on the audio thread, before the processor runs. JUCE 7.0.6 and later take
# the mapping by reference.
#
# JUCE's package stays untouched. When the JUCE found still has the copy, a copy of that one header
# with the reference is generated into the build tree and put ahead of JUCE's modules on the
# include path of our plug-in targets. The wrapper includes the header with angle brackets
# (<juce_audio_processors/format_types/juce_VST3Common.h>), so it picks up the fixed copy; JUCE's
# hosting code includes it with quotes from its own folder and is not affected. With a JUCE that
# already has the fix, nothing is generated and nothing changes.

option(QUOREL_PATCH_JUCE_VST3_COMMON "Use a fixed copy of JUCE 7.0.5's juce_VST3Common.h in the plug-in" ON)

function(_quorel_patch_juce_vst3_common)
    get_target_property(modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    set(header_path juce_audio_processors/format_types/juce_VST3Common.h)
    set(original "${modules}/${header_path}")

    if(NOT EXISTS "${original}")
        return()
    endif()

    # Re-run the check when the package's header changes (a JUCE upgrade).
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}")

    file(READ "${original}" content)
    set(by_value "const auto mapping = map[busIndex];")
    string(FIND "${content}" "${by_value}" position)

    if(position EQUAL -1)
        message(STATUS "JUCE's juce_VST3Common.h takes channel mappings by reference: no patch needed")
        return()
    endif()

    string(REPLACE "${by_value}" "const auto& mapping = map[busIndex];" patched "${content}")

    set(include_root "${CMAKE_BINARY_DIR}/juce_patched")
    set(destination "${include_root}/${header_path}")

    # Write only when the text differs, so that re-configuring does not rebuild the plug-in.
    set(current "")
    if(EXISTS "${destination}")
        file(READ "${destination}" current)
    endif()

    if(NOT current STREQUAL patched)
        file(WRITE "${destination}" "${patched}")
    endif()

    # Ahead of JUCE's modules for the shared code; the bundle target and the test programs
    # inherit the shared code's include directories.
    target_include_directories(Quorel BEFORE PRIVATE "${include_root}")
    message(STATUS "Using a fixed copy of JUCE's juce_VST3Common.h (channel mapping by reference): ${destination}")
endfunction()

if(QUOREL_PATCH_JUCE_VST3_COMMON)
    if(TARGET Quorel)
        _quorel_patch_juce_vst3_common()
    else()
        # Included before the plug-in target exists: apply once this directory has been read.
        cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _quorel_patch_juce_vst3_common)
    endif()
endif()
