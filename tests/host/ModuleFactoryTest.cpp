// The module as a VST3 host first meets it: the exported functions, the class factory and the class
// descriptions, read byte by byte through the raw SDK interfaces.

#include "HostAllocations.h"
#include "Vst3Module.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h> // JUCE_MAJOR_VERSION: the plug-in is built on the same JUCE as this program
#include <pluginterfaces/vst/vsttypes.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <thread>

using namespace Steinberg;

namespace
{
    /** The text of a fixed-size field, and whether everything after its terminator is zero. */
    template <typename Char, size_t N>
    ::testing::AssertionResult holdsText (const Char (&field)[N], const char* expected)
    {
        const auto length = std::strlen (expected);

        if (length >= N)
            return ::testing::AssertionFailure() << "\"" << expected << "\" does not fit a field of " << N;

        for (size_t i = 0; i < N; ++i)
        {
            const auto want = i < length ? static_cast<unsigned> (static_cast<unsigned char> (expected[i])) : 0u;
            const auto got = static_cast<unsigned> (static_cast<std::make_unsigned_t<Char>> (field[i]));

            if (got != want)
                return ::testing::AssertionFailure() << "expected \"" << expected << "\" zero-padded to " << N
                                                     << " characters; character " << i << " is " << got
                                                     << " instead of " << want;
        }

        return ::testing::AssertionSuccess();
    }

    std::string hex (const char* bytes, size_t n)
    {
        static const char digits[] = "0123456789ABCDEF";
        std::string s;

        for (size_t i = 0; i < n; ++i)
        {
            const auto b = static_cast<unsigned char> (bytes[i]);
            if (i > 0)
                s += ' ';
            s += digits[b >> 4];
            s += digits[b & 15];
        }

        return s;
    }

    IPtr<IPluginFactory> newFactory()
    {
        auto* f = Vst3Module::get().getPluginFactory();
        return f != nullptr ? owned (f) : IPtr<IPluginFactory> {};
    }

    template <typename Interface>
    IPtr<Interface> factoryAs (IPluginFactory& factory, const TUID iid)
    {
        void* p = nullptr;
        if (factory.queryInterface (iid, &p) != kResultOk || p == nullptr)
            return {};
        return owned (static_cast<Interface*> (p));
    }

    /** The reference count of a COM object, read without changing it. */
    uint32 referenceCount (FUnknown& object)
    {
        object.addRef();
        return object.release();
    }

    struct ClassExpectation
    {
        int32 index;
        ClassIdWords words;
        const char* category;
    };

    const ClassExpectation classes[] {
        { 0, componentClassId, "Audio Module Class" },
        { 1, controllerClassId, "Component Controller Class" },
    };
}

//==============================================================================
TEST (ModuleFile, exportsTheLinuxEntryPointsAndTheFactoryFunction)
{
    auto& module = Vst3Module::get();
    ASSERT_NE (module.handle, nullptr) << "dlopen " << Vst3Module::modulePath() << ": " << module.loadError;

    EXPECT_NE (module.getPluginFactory, nullptr) << "GetPluginFactory is not exported";
    ASSERT_NE (module.moduleEntry, nullptr) << "ModuleEntry is not exported";
    ASSERT_NE (module.moduleExit, nullptr) << "ModuleExit is not exported";

    // On Linux the module entry points take the place of InitDll/ExitDll, which exist only on Windows.
    EXPECT_EQ (dlsym (module.handle, "InitDll"), nullptr);
    EXPECT_EQ (dlsym (module.handle, "ExitDll"), nullptr);

    // Nested entry and exit calls are counted and each answers true (the module stays entered once,
    // from its loading, so these never take it down).
    EXPECT_TRUE (module.moduleEntry (module.handle));
    EXPECT_TRUE (module.moduleExit());
    EXPECT_TRUE (module.moduleEntry (module.handle));
    EXPECT_TRUE (module.moduleExit());
}

TEST (ModuleFile, exportsNothingElseOfItsOwnCode)
{
    // The module is built with hidden visibility: its JUCE copy and our classes stay private, so two
    // plug-ins built on different JUCE versions can live in one host process.
    auto& module = Vst3Module::get();
    ASSERT_NE (module.handle, nullptr) << module.loadError;
    EXPECT_EQ (dlsym (module.handle, "_ZN15QuorelProcessorC1Ev"), nullptr) << "QuorelProcessor's constructor is exported";
    EXPECT_EQ (dlsym (module.handle, "createPluginFilter"), nullptr);
    EXPECT_EQ (dlsym (module.handle, "_Z18createPluginFilterv"), nullptr);
}

TEST (PluginFactory, describesTheVendor)
{
    auto factory = newFactory();
    ASSERT_NE (factory, nullptr);

    PFactoryInfo info;
    std::memset (static_cast<void*> (&info), 0x55, sizeof (info));
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);

    EXPECT_TRUE (holdsText (info.vendor, "Darvik"));
    EXPECT_TRUE (holdsText (info.url, ""));
    EXPECT_TRUE (holdsText (info.email, ""));
    EXPECT_EQ (info.flags, 16) << "expected only kUnicode";
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);

    EXPECT_EQ (factory->getFactoryInfo (nullptr), kInvalidArgument);
}

TEST (PluginFactory, offersTheThirdFactoryInterfaceAndTwoClasses)
{
    auto factory = newFactory();
    ASSERT_NE (factory, nullptr);

    EXPECT_NE (factoryAs<IPluginFactory2> (*factory, IPluginFactory2_iid), nullptr);
    EXPECT_NE (factoryAs<IPluginFactory3> (*factory, IPluginFactory3_iid), nullptr);
    EXPECT_EQ (factory->countClasses(), 2);
}

TEST (PluginFactory, classIdsAreTheFourWordsInThisPlatformsLayout)
{
    // The SDK forms a class ID from four 32-bit words. On Windows (COM-compatible layout) the
    // first word and the halves of the second are stored little-endian; on Linux every word is
    // stored big-endian, first byte first. Both layouts carry the same four words.
    const int8 componentBytes[16] = { int8 (0xAB), int8 (0xCD), int8 (0xEF), int8 (0x01),
                                      int8 (0x91), int8 (0x82), int8 (0xFA), int8 (0xEB),
                                      'Z', 'o', 'f', 't', 'Q', 'm', 'y', 'x' };
    const int8 controllerBytes[16] = { int8 (0xAB), int8 (0xCD), int8 (0xEF), int8 (0x01),
                                       int8 (0x12), int8 (0x34), int8 (0xAB), int8 (0xCD),
                                       'Z', 'o', 'f', 't', 'Q', 'm', 'y', 'x' };

   #if COM_COMPATIBLE
    GTEST_SKIP() << "this test states the non-COM layout of the SDK on Linux";
   #endif

    auto factory = newFactory();
    ASSERT_NE (factory, nullptr);

    for (const auto& [index, expectedBytes, words] : { std::tuple { 0, componentBytes, componentClassId },
                                                        std::tuple { 1, controllerBytes, controllerClassId } })
    {
        PClassInfo info;
        ASSERT_EQ (factory->getClassInfo (index, &info), kResultOk);

        EXPECT_EQ (std::memcmp (info.cid, expectedBytes, 16), 0)
            << "class " << index << ": ID bytes " << hex (info.cid, 16) << ", expected " << hex ((const char*) expectedBytes, 16);

        // The same bytes through the SDK's own FUID: the four words come back unchanged.
        const auto fuid = FUID::fromTUID (info.cid);
        EXPECT_EQ (fuid.getLong1(), words[0]) << "class " << index;
        EXPECT_EQ (fuid.getLong2(), words[1]) << "class " << index;
        EXPECT_EQ (fuid.getLong3(), words[2]) << "class " << index << ": expected 'Zoft'";
        EXPECT_EQ (fuid.getLong4(), words[3]) << "class " << index << ": expected 'Qmyx'";

        const auto built = classIdBytes (words);
        EXPECT_EQ (std::memcmp (info.cid, built.data(), 16), 0) << "class " << index;
    }
}

TEST (PluginFactory, describesBothClassesInEightBitForm)
{
    auto factory = newFactory();
    ASSERT_NE (factory, nullptr);
    auto factory2 = factoryAs<IPluginFactory2> (*factory, IPluginFactory2_iid);
    ASSERT_NE (factory2, nullptr);

    for (const auto& c : classes)
    {
        SCOPED_TRACE ("class index " + std::to_string (c.index));
        const auto cid = classIdBytes (c.words);

        PClassInfo info;
        std::memset (static_cast<void*> (&info), 0x55, sizeof (info));
        ASSERT_EQ (factory->getClassInfo (c.index, &info), kResultOk);
        EXPECT_EQ (std::memcmp (info.cid, cid.data(), 16), 0) << hex (info.cid, 16);
        EXPECT_EQ (info.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (info.cardinality, PClassInfo::kManyInstances);
        EXPECT_TRUE (holdsText (info.category, c.category));
        EXPECT_TRUE (holdsText (info.name, "Quorel"));

        PClassInfo2 info2;
        std::memset (static_cast<void*> (&info2), 0x55, sizeof (info2));
        ASSERT_EQ (factory2->getClassInfo2 (c.index, &info2), kResultOk);
        EXPECT_EQ (std::memcmp (info2.cid, cid.data(), 16), 0) << hex (info2.cid, 16);
        EXPECT_EQ (info2.cardinality, PClassInfo::kManyInstances);
        EXPECT_TRUE (holdsText (info2.category, c.category));
        EXPECT_TRUE (holdsText (info2.name, "Quorel"));
        EXPECT_EQ (info2.classFlags, 0u);
        EXPECT_TRUE (holdsText (info2.subCategories, "Fx|Dynamics|Distortion"));
        EXPECT_TRUE (holdsText (info2.vendor, "Darvik"));
        EXPECT_TRUE (holdsText (info2.version, "0.7.1"));
        // The SDK version is the bundled SDK's own string.
        EXPECT_TRUE (holdsText (info2.sdkVersion, kVstVersionString));
    }

    EXPECT_EQ (factory->getClassInfo (0, nullptr), kInvalidArgument);
    EXPECT_EQ (factory2->getClassInfo2 (1, nullptr), kInvalidArgument);
}

TEST (PluginFactory, describesBothClassesInUtf16Form)
{
    auto factory = newFactory();
    ASSERT_NE (factory, nullptr);
    auto factory3 = factoryAs<IPluginFactory3> (*factory, IPluginFactory3_iid);
    ASSERT_NE (factory3, nullptr);

    for (const auto& c : classes)
    {
        SCOPED_TRACE ("class index " + std::to_string (c.index));
        const auto cid = classIdBytes (c.words);

        PClassInfoW info;
        std::memset (static_cast<void*> (&info), 0x55, sizeof (info));
        ASSERT_EQ (factory3->getClassInfoUnicode (c.index, &info), kResultOk);

        EXPECT_EQ (std::memcmp (info.cid, cid.data(), 16), 0) << hex (info.cid, 16);
        EXPECT_EQ (info.cardinality, PClassInfo::kManyInstances);
        EXPECT_TRUE (holdsText (info.category, c.category)) << "the category stays 8-bit";
        EXPECT_TRUE (holdsText (info.name, "Quorel"));
        EXPECT_EQ (info.classFlags, 0u);
        EXPECT_TRUE (holdsText (info.subCategories, "Fx|Dynamics|Distortion")) << "the sub-categories stay 8-bit";
        EXPECT_TRUE (holdsText (info.vendor, "Darvik"));
        EXPECT_TRUE (holdsText (info.version, "0.7.1"));
        EXPECT_TRUE (holdsText (info.sdkVersion, kVstVersionString));
    }

    EXPECT_EQ (factory3->getClassInfoUnicode (0, nullptr), kInvalidArgument);
}

TEST (PluginFactory, componentNamesTheEditControllerClass)
{
    RawPluginInstance instance;
    ASSERT_TRUE (instance.isValid());

    TUID controllerId {};
    ASSERT_EQ (instance.component->getControllerClassId (controllerId), kResultOk);
    const auto expected = classIdBytes (controllerClassId);
    EXPECT_EQ (std::memcmp (controllerId, expected.data(), 16), 0) << hex (controllerId, 16);
}

//==============================================================================
TEST (PluginFactory, createInstanceRefusesUnknownClassesAndMissingInterfaces)
{
    auto factory = newFactory();
    ASSERT_NE (factory, nullptr);

    const auto component = classIdBytes (componentClassId);
    const auto* componentCid = reinterpret_cast<const char*> (component.data());
    auto* const sentinel = reinterpret_cast<void*> (std::uintptr_t { 0x1234 });

    // A class ID of neither class: the first word differs.
    auto unknown = classIdBytes ({ 0xABCDEF02u, 0x9182FAEBu, fourCharCode ("Zoft"), fourCharCode ("Qmyx") });
    void* out = sentinel;
    EXPECT_EQ (factory->createInstance (reinterpret_cast<const char*> (unknown.data()),
                                        reinterpret_cast<FIDString> (Vst::IComponent_iid), &out), kNoInterface);
    EXPECT_EQ (out, nullptr) << "the out pointer must be cleared";

    // An interface ID of sixteen zero bytes.
    const TUID zero {};
    out = sentinel;
    EXPECT_EQ (factory->createInstance (componentCid, reinterpret_cast<FIDString> (zero), &out), kInvalidArgument);
    EXPECT_EQ (out, nullptr);

    // A missing class ID.
    out = sentinel;
    EXPECT_EQ (factory->createInstance (nullptr, reinterpret_cast<FIDString> (Vst::IComponent_iid), &out), kInvalidArgument);
    EXPECT_EQ (out, nullptr);

    // The component's class with an interface that the component does not have.
    out = sentinel;
    EXPECT_EQ (factory->createInstance (componentCid, reinterpret_cast<FIDString> (Vst::IEditController_iid), &out), kNoInterface);
    EXPECT_EQ (out, nullptr);

    // ... and the object made for that question is gone again: the process holds exactly the
    // heap it held before, once the module's message thread has dropped what was posted to it.
    if (! HostAllocations::available())
        return;

    // One instance stays alive meanwhile, so that the module's per-process resources (its JUCE
    // initialisation and message thread) exist before and after and do not count.
    RawPluginInstance keepAlive;
    ASSERT_TRUE (keepAlive.isValid());

    // What one component holds while it is alive (before preparation): the yardstick.
    long long componentBytes = 0;
    {
        const auto before = HostAllocations::liveBytes();
        out = nullptr;
        ASSERT_EQ (factory->createInstance (componentCid, reinterpret_cast<FIDString> (Vst::IComponent_iid), &out), kResultOk);
        componentBytes = HostAllocations::liveBytes() - before;
        static_cast<FUnknown*> (out)->release();
    }
    ASSERT_GT (componentBytes, 4096) << "a live component was expected to hold kilobytes";

    // The first refusal may build what the module keeps once per process; it is not counted.
    factory->createInstance (componentCid, reinterpret_cast<FIDString> (Vst::IEditController_iid), &out);

    // Other threads (the module's message thread among them) free and allocate small blocks at
    // their own pace, so the heap is compared within an eighth of one component.
    const auto tolerance = componentBytes / 8;

    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto before = HostAllocations::liveBytes();
        out = nullptr;
        EXPECT_EQ (factory->createInstance (componentCid, reinterpret_cast<FIDString> (Vst::IEditController_iid), &out), kNoInterface);

        auto growth = HostAllocations::liveBytes() - before;

        for (int i = 0; i < 100 && std::llabs (growth) >= tolerance; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            growth = HostAllocations::liveBytes() - before;
        }

        EXPECT_LT (std::llabs (growth), tolerance)
            << "the refused component left " << growth << " bytes alive (attempt " << attempt << "); one component holds "
            << componentBytes;
    }
}

TEST (PluginFactory, createInstanceBuildsBothClasses)
{
    auto factory = newFactory();
    ASSERT_NE (factory, nullptr);

    for (const auto& [words, iid] : { std::pair { componentClassId, Vst::IComponent_iid },
                                      std::pair { controllerClassId, Vst::IEditController_iid } })
    {
        const auto cid = classIdBytes (words);
        void* out = nullptr;
        ASSERT_EQ (factory->createInstance (reinterpret_cast<const char*> (cid.data()), reinterpret_cast<FIDString> (iid), &out), kResultOk);
        ASSERT_NE (out, nullptr);
        auto object = owned (static_cast<FUnknown*> (out));
        EXPECT_EQ (referenceCount (*object), 1u) << "the host must hold the only reference";
    }
}

TEST (PluginFactory, eachGetPluginFactoryCallHandsTheCallerOneReference)
{
    auto& module = Vst3Module::get();
    ASSERT_NE (module.getPluginFactory, nullptr);

    // Other parts of this program (JUCE's own hosting code) may still hold a factory of the module.
    auto* first = module.getPluginFactory();
    ASSERT_NE (first, nullptr);
    const auto held = referenceCount (*first);
    ASSERT_GE (held, 1u);

    auto* second = module.getPluginFactory();
    ASSERT_NE (second, nullptr);

   #if JUCE_MAJOR_VERSION >= 8
    // Every call makes a new factory.
    EXPECT_NE (first, second);
    EXPECT_EQ (referenceCount (*first), 1u);
    EXPECT_EQ (referenceCount (*second), 1u);
    second->release();
   #else
    // JUCE 7 keeps one factory per process and hands each caller one more reference to it.
    EXPECT_EQ (first, second);
    EXPECT_EQ (referenceCount (*second), held + 1);
    EXPECT_EQ (second->release(), held);
   #endif

    EXPECT_EQ (first->release(), held - 1);

    if (held == 1)
    {
        // Every reference is gone: the next call starts afresh with one reference.
        auto* third = module.getPluginFactory();
        ASSERT_NE (third, nullptr);
        EXPECT_EQ (referenceCount (*third), 1u);
        EXPECT_EQ (third->countClasses(), 2);
        EXPECT_EQ (third->release(), 0u);
    }
}

TEST (ModuleFile, theModuleBindsToThisProgramsAllocator)
{
    // Without this the allocation checks of the process calls would see nothing of the module.
    if (! HostAllocations::available())
        GTEST_SKIP() << "allocation counting is not compiled into this build";

    HostAllocations::ThreadScope scope;
    {
        RawPluginInstance instance;
        ASSERT_TRUE (instance.isValid());
    }
    EXPECT_GT (scope.allocations(), 100u) << "creating a component and an edit controller must allocate inside the module";
}
