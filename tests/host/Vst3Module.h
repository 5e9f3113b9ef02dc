#pragma once

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <array>
#include <string>
#include <vector>

/** The built plug-in module, loaded with dlopen once for the whole program and never unloaded (as
    most hosts keep a module loaded once they have scanned it). */
struct Vst3Module
{
    using GetPluginFactoryFunction = Steinberg::IPluginFactory* (PLUGIN_API*)();
    using ModuleEntryFunction = bool (*) (void*);
    using ModuleExitFunction = bool (*)();

    static Vst3Module& get();

    /** The shared object inside the bundle (Quorel.vst3/Contents/x86_64-linux/Quorel.so). */
    static const char* modulePath() noexcept { return QUOREL_VST3_MODULE; }
    /** The bundle folder that a host scans (.../Quorel.vst3). */
    static std::string bundlePath();

    void* handle = nullptr;
    GetPluginFactoryFunction getPluginFactory = nullptr;
    ModuleEntryFunction moduleEntry = nullptr;
    ModuleExitFunction moduleExit = nullptr;
    std::string loadError;

private:
    Vst3Module();
};

/** The four 32-bit words of a class ID, as the SDK's FUID holds them. */
using ClassIdWords = std::array<Steinberg::uint32, 4>;

/** 'Zoft' and 'Qmyx' as big-endian words, first character in the top byte. */
constexpr Steinberg::uint32 fourCharCode (const char (&code)[5]) noexcept
{
    return (Steinberg::uint32 (Steinberg::uint8 (code[0])) << 24) | (Steinberg::uint32 (Steinberg::uint8 (code[1])) << 16)
         | (Steinberg::uint32 (Steinberg::uint8 (code[2])) << 8) | Steinberg::uint32 (Steinberg::uint8 (code[3]));
}

inline constexpr ClassIdWords componentClassId { 0xABCDEF01u, 0x9182FAEBu, fourCharCode ("Zoft"), fourCharCode ("Qmyx") };
inline constexpr ClassIdWords controllerClassId { 0xABCDEF01u, 0x1234ABCDu, fourCharCode ("Zoft"), fourCharCode ("Qmyx") };

/** The sixteen bytes this platform's SDK makes of four words (its INLINE_UID layout). */
std::array<Steinberg::int8, 16> classIdBytes (const ClassIdWords& words);

/** One parameter as the edit controller describes it. */
struct HostParameter
{
    Steinberg::Vst::ParamID id = 0;
    std::string title;
    std::string units;
    Steinberg::int32 flags = 0;
    Steinberg::Vst::ParamValue defaultNormalised = 0.0;
};

/** One plug-in instance as a DAW sets it up: the component (with its audio processor) and the edit
    controller from the same factory, initialised and connected to each other. */
class RawPluginInstance
{
public:
    RawPluginInstance();
    ~RawPluginInstance();

    bool isValid() const noexcept { return component != nullptr && processor != nullptr && controller != nullptr; }

    /** The parameter with this title; fails the current test when there is none. */
    const HostParameter& parameter (const std::string& title) const;

    Steinberg::IPtr<Steinberg::IPluginFactory> factory;
    Steinberg::IPtr<Steinberg::Vst::IComponent> component;
    Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> processor;
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller;
    std::vector<HostParameter> parameters;

private:
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> componentConnection, controllerConnection;
};

/** A UTF-16 VST3 string as UTF-8 (the texts here are ASCII). */
std::string toAscii (const Steinberg::Vst::TChar* text);
