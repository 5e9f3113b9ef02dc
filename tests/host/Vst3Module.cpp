/*
 * Loads the built plug-in module once per program and sets up instances the way a host does.
 * Vst3Module::get builds one function-local instance, which opens the shared object, looks up its
 * entry points and calls ModuleEntry. RawPluginInstance takes that module's factory, creates and
 * initialises the component, gets its audio processor, then creates and initialises the edit
 * controller that the component names. It connects the two when both expose connection points and
 * reads the controller's parameter list. Any failing step returns early and leaves the members
 * after it empty.
 */
#include "Vst3Module.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace Steinberg;

Vst3Module::Vst3Module()
{
    // RTLD_LOCAL: the module's own symbols stay its own; it still resolves the allocator and the
    // C++ runtime from the global scope, which is where this program's replacements are.
    handle = dlopen (modulePath(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
    {
        // dlerror can return null, and loadError then stays empty.
        if (const auto* error = dlerror())
            loadError = error;
        return;
    }

    // A missing symbol leaves its pointer null; nothing after this requires all three.
    getPluginFactory = reinterpret_cast<GetPluginFactoryFunction> (dlsym (handle, "GetPluginFactory"));
    moduleEntry = reinterpret_cast<ModuleEntryFunction> (dlsym (handle, "ModuleEntry"));
    moduleExit = reinterpret_cast<ModuleExitFunction> (dlsym (handle, "ModuleExit"));

    // A Linux host calls ModuleEntry once after loading, before anything else.
    if (moduleEntry != nullptr)
        moduleEntry (handle);
}

std::string Vst3Module::bundlePath()
{
    const std::string module = modulePath();
    const auto end = module.rfind (".vst3/");
    // Keeps ".vst3" and drops the slash: for ".../Quorel.vst3/Contents/x86_64-linux/Quorel.so",
    // end + 5 cuts just after "vst3". A path with no bundle folder is returned whole.
    return end == std::string::npos ? module : module.substr (0, end + 5);
}

Vst3Module& Vst3Module::get()
{
    // Built on the first call only; nothing closes the handle afterwards.
    static Vst3Module module;
    return module;
}

std::array<int8, 16> classIdBytes (const ClassIdWords& words)
{
    // INLINE_UID orders the words' bytes as this platform's SDK expects, so the bytes match what
    // the factory compares against.
    const TUID bytes = INLINE_UID (words[0], words[1], words[2], words[3]);
    std::array<int8, 16> result {};
    std::copy (std::begin (bytes), std::end (bytes), result.begin());
    return result;
}

std::string toAscii (const Vst::TChar* text)
{
    std::string result;

    // Each UTF-16 unit outside ASCII becomes one '?', so a surrogate pair gives two. Null text
    // gives an empty string.
    for (; text != nullptr && *text != 0; ++text)
        result += *text < 0x80 ? static_cast<char> (*text) : '?';

    return result;
}

//==============================================================================
namespace
{
    template <typename Interface>
    IPtr<Interface> queryInterface (FUnknown* object, const TUID iid)
    {
        void* result = nullptr;

        if (object == nullptr || object->queryInterface (iid, &result) != kResultOk || result == nullptr)
            return {};

        // owned adopts the reference the query already added, so releasing the IPtr balances it.
        return owned (static_cast<Interface*> (result));
    }

    template <typename Interface>
    IPtr<Interface> createInstance (IPluginFactory& factory, const char* classId, const TUID iid)
    {
        void* result = nullptr;

        if (factory.createInstance (classId, reinterpret_cast<FIDString> (iid), &result) != kResultOk || result == nullptr)
            return {};

        return owned (static_cast<Interface*> (result));
    }
}

RawPluginInstance::RawPluginInstance()
{
    auto& module = Vst3Module::get();

    if (module.getPluginFactory == nullptr)
        return;

    // The factory comes back with a reference held, which owned adopts.
    factory = owned (module.getPluginFactory());

    if (factory == nullptr)
        return;

    const auto componentId = classIdBytes (componentClassId);
    component = createInstance<Vst::IComponent> (*factory, reinterpret_cast<const char*> (componentId.data()), Vst::IComponent_iid);

    if (component == nullptr || component->initialize (nullptr) != kResultOk)
        return;

    processor = queryInterface<Vst::IAudioProcessor> (component, Vst::IAudioProcessor_iid);

    TUID controllerId {};

    // The controller's class ID is the one the component reports, not controllerClassId.
    if (component->getControllerClassId (controllerId) != kResultOk)
        return;

    controller = createInstance<Vst::IEditController> (*factory, reinterpret_cast<const char*> (controllerId), Vst::IEditController_iid);

    if (controller == nullptr || controller->initialize (nullptr) != kResultOk)
        return;

    componentConnection = queryInterface<Vst::IConnectionPoint> (component, Vst::IConnectionPoint_iid);
    controllerConnection = queryInterface<Vst::IConnectionPoint> (controller, Vst::IConnectionPoint_iid);

    // Messages can go either way, so each side is connected to the other.
    if (componentConnection != nullptr && controllerConnection != nullptr)
    {
        componentConnection->connect (controllerConnection);
        controllerConnection->connect (componentConnection);
    }

    for (int32 i = 0, n = controller->getParameterCount(); i < n; ++i)
    {
        Vst::ParameterInfo info {};

        // Indexes that fail are skipped, so a position in parameters need not match the
        // controller's index.
        if (controller->getParameterInfo (i, info) != kResultOk)
            continue;

        HostParameter p;
        p.id = info.id;
        p.title = toAscii (info.title);
        p.units = toAscii (info.units);
        p.flags = info.flags;
        p.defaultNormalised = info.defaultNormalizedValue;
        parameters.push_back (p);
    }
}

RawPluginInstance::~RawPluginInstance()
{
    // Disconnected before terminate, while both are still initialised.
    if (componentConnection != nullptr && controllerConnection != nullptr)
    {
        componentConnection->disconnect (controllerConnection);
        controllerConnection->disconnect (componentConnection);
    }

    if (controller != nullptr)
        controller->terminate();

    if (component != nullptr)
        component->terminate();
}

const HostParameter& RawPluginInstance::parameter (const std::string& title) const
{
    for (auto& p : parameters)
        if (p.title == title)
            return p;

    // The test is marked failed but keeps running, so a static default is returned with id 0 and
    // an empty title.
    ADD_FAILURE() << "the edit controller lists no parameter titled \"" << title << "\"";
    static const HostParameter none;
    return none;
}
