// The built module's registration: its event source and its class, created by its ProgID as
// the speech block creates it, answering the engine's interfaces and its event point.
#include "Components/ServiceBlocks/SpeechEngine/SpeechEngine.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeEventRegistrar.h"

#include <gtest/gtest.h>

namespace KELvo::SpeechEngine::Tests {
namespace {

namespace Reg = Platform::Registry;
using Platform::ComPtr;

// A key that does not open leaves the text empty, which is how the test later checks that entries
// are gone. An empty value name asks for the key's default value.
std::string Text(const std::string& path, const char* value = "")
{
    Reg::Key key;
    std::string text;
    if (Reg::Key::Root(Reg::RootKey::ClassesRoot).Open(path, key, Reg::KEY_READ) == 0) key.QueryString(value, text);
    return text;
}

// Runs one full cycle: register, read the entries back, create the engine through its ProgID, then
// unregister and look for what is left. The order matters, since each stage relies on the registry
// as the one before left it.
TEST(SpeechEngineRegistrationTest, TheModuleRegistersItsSourceAndAClassTheBlockCanCreate)
{
    // Must come before registration, which writes the event source first and stops if that fails.
    ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_EVENT_REGISTRAR));
    ASSERT_EQ(Platform::RegisterModule(KELVO_SPEECH_ENGINE_MODULE), Platform::S_OK);
    std::string eventFile;
    Testing::RegisteredEventSource(kEventSource).QueryString("EventMessageFile", eventFile);
    EXPECT_EQ(eventFile, KELVO_SPEECH_ENGINE_MODULE);
    // Spelled out rather than built from kSpeechEngineClsid, so that a changed constant fails the
    // test.
    const std::string clsid = "CLSID\\{54E57A92-6EB4-4983-938C-7641C0D45B20}";
    EXPECT_EQ(Text("KELvo.SpeechEngine\\CLSID"), "{54E57A92-6EB4-4983-938C-7641C0D45B20}");
    EXPECT_EQ(Text(clsid + "\\ProgID"), "KELvo.SpeechEngine");
    EXPECT_EQ(Text(clsid + "\\InprocServer32"), KELVO_SPEECH_ENGINE_MODULE);
    EXPECT_EQ(Text(clsid + "\\InprocServer32", "ThreadingModel"), "Free");

    Platform::CLSID found{};
    ASSERT_EQ(Platform::CLSIDFromProgID(u"KELvo.SpeechEngine", &found), Platform::S_OK);
    EXPECT_EQ(found, kSpeechEngineClsid);
    {
        // The pointers go out of scope with this block, so their references are released before
        // the module is unregistered.
        ComPtr<IASREngine> engine;
        ASSERT_EQ(Platform::CoCreateInstance(found, nullptr, Platform::CLSCTX_ALL, IASREngine::iid, engine.PutVoid()),
                  Platform::S_OK);
        ComPtr<_IMmOutputFile> audio;
        EXPECT_EQ(engine->QueryInterface(_IMmOutputFile::iid, audio.PutVoid()), Platform::S_OK);
        ComPtr<Platform::IConnectionPointContainer> container;
        // This is an ASSERT because container is dereferenced next; audio is not used further, so
        // EXPECT is enough for it.
        ASSERT_EQ(engine->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), Platform::S_OK);
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IASREngineEvents::iid, point.Put()), Platform::S_OK);
    }

    ASSERT_EQ(Platform::UnregisterModule(KELVO_SPEECH_ENGINE_MODULE), Platform::S_OK);
    EXPECT_EQ(Text("KELvo.SpeechEngine\\CLSID"), "");
    EXPECT_EQ(Text(clsid + "\\ProgID"), "");
    EXPECT_FALSE(Testing::RegisteredEventSource(kEventSource).IsOpen());
}

} // namespace
} // namespace KELvo::SpeechEngine::Tests
