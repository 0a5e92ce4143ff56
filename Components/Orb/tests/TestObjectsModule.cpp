// The module of test active objects. Its one class reads its behaviour from its
// configuration object:
//   Name (string, optional)      what Describe reports, with the instance's generation;
//   Flags (long, optional)       the register flags Load returns (default 1);
//   FailLoad, FailBeforeReload, FailReload (long, optional): that call fails with the
//                                HRESULT and the description "refused by <Name>";
//   Ref1, Ref2 (objects, optional) read with RefFlags (long, optional, default 1);
//   WaitEvent (string, optional) the name of an event Load waits for (at most 10 s) after
//                                setting the event named by LoadStarted (string, optional).
// It is also a pool of itself (IWorkingObjectPool, without answering IDispatch): Get gives the
// object, Get2 the object asked for the interface.
// Every call is written to the module's journal, which the tests read through the exports
// OrbTestJournal and OrbTestJournalClear.
#include "Components/Orb/tests/OrbTestObjects.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"
#include "Platform/Sync/KernelObjects.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace KELvo::OrbTests {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

std::mutex g_journalMutex;
std::string g_journal; // one line per call

void Note(const std::string& line)
{
    std::lock_guard lock(g_journalMutex);
    g_journal += line + "\n";
}

extern Platform::ComModule g_module;

class CTestActiveObject final
    : public Platform::ComObject<CTestActiveObject, ITestActiveObject, IActiveObject,
                                 Platform::DispatchImpl<IWorkingObjectPool>, Platform::ISupportErrorInfo> {
public:
    CTestActiveObject() : lock_(g_module) {}

    HRESULT Get(IUnknown** ret) override { return QueryInterface(Platform::IID_IUnknown, reinterpret_cast<void**>(ret)); }
    HRESULT Get2(Platform::REFIID iid, void** ret) override { return QueryInterface(iid, ret); }

    HRESULT Load(IConfigObjectReader* reader, std::int32_t* flags) override
    {
        *flags = 0;
        Read(reader);
        Note("load " + name_);
        if (!waitEvent_.empty()) {
            Platform::Sync::Event started, wait;
            if (!loadStarted_.empty() && Platform::SUCCEEDED(Platform::Sync::Event::Open(loadStarted_, started)))
                started.Set();
            if (Platform::SUCCEEDED(Platform::Sync::Event::Open(waitEvent_, wait))) Platform::Sync::Wait(wait, 10000);
            Note("loaded " + name_);
        }
        if (HRESULT hr = Fails("FailLoad"); Platform::FAILED(hr)) return hr;
        ++generation_;
        *flags = registerFlags_;
        return Platform::S_OK;
    }
    HRESULT BeforeReload(IConfigObjectReader* reader) override
    {
        Note("beforereload " + name_ + " -> " + Text(reader, u"Name"));
        return Fails("FailBeforeReload", reader);
    }
    HRESULT Reload(IConfigObjectReader* reader) override
    {
        if (HRESULT hr = Fails("FailReload", reader); Platform::FAILED(hr)) return hr;
        Read(reader);
        Note("reload " + name_);
        ++generation_;
        return Platform::S_OK;
    }
    HRESULT Unload() override
    {
        Note("unload " + name_);
        return Platform::S_OK;
    }
    HRESULT Ping() override { return Platform::S_OK; }

    HRESULT Describe(Bstr* text) override
    {
        std::lock_guard lock(mutex_);
        *text = Bstr::FromUtf8(name_ + "#" + std::to_string(generation_));
        return Platform::S_OK;
    }
    HRESULT Referenced(IUnknown** proxy) override
    {
        std::lock_guard lock(mutex_);
        *proxy = ComPtr<IUnknown>(ref1_).Detach();
        return Platform::S_OK;
    }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IID_IActiveObject ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    static std::string Text(IConfigObjectReader* reader, const char16_t* name)
    {
        Variant value;
        if (reader->GetPropertyValue(Bstr(name), Platform::VT_BSTR, 2, &value) == Platform::S_OK)
            return value.Str().Utf8();
        return "";
    }
    static std::int32_t Number(IConfigObjectReader* reader, const char16_t* name, std::int32_t otherwise)
    {
        Variant value;
        if (reader->GetPropertyValue(Bstr(name), Platform::VT_I4, 2, &value) == Platform::S_OK) return value.I4();
        return otherwise;
    }
    void Read(IConfigObjectReader* reader)
    {
        std::lock_guard lock(mutex_);
        reader_ = reader;
        name_ = Text(reader, u"Name");
        registerFlags_ = Number(reader, u"Flags", 1);
        waitEvent_ = Text(reader, u"WaitEvent");
        loadStarted_ = Text(reader, u"LoadStarted");
        const std::int32_t refFlags = Number(reader, u"RefFlags", 1);
        for (const char16_t* ref : {u"Ref1", u"Ref2"}) {
            Variant value;
            HRESULT hr = reader->GetPropertyValue(Bstr(ref), Platform::VT_UNKNOWN, 2 | refFlags, &value);
            if (hr == Platform::S_OK && ref == std::u16string_view(u"Ref1")) ref1_ = value.Unknown();
            if (Platform::FAILED(hr)) Note("ref failed " + name_);
        }
    }
    HRESULT Fails(const char* what, IConfigObjectReader* reader = nullptr)
    {
        std::u16string name(what, what + std::strlen(what));
        const std::int32_t hr = Number(reader ? reader : reader_.Get(), name.c_str(), 0);
        if (hr >= 0) return Platform::S_OK;
        Platform::SetErrorInfo(0, Platform::MakeErrorInfo(Bstr::FromUtf8("refused by " + name_), IID_IActiveObject).Get());
        return hr;
    }

    Platform::ServerLock lock_;
    std::mutex mutex_;
    ComPtr<IConfigObjectReader> reader_;
    std::string name_;
    std::int32_t registerFlags_ = 1;
    std::string waitEvent_, loadStarted_;
    ComPtr<IUnknown> ref1_;
    int generation_ = 0;
};

const Platform::ObjectMapEntry kObjects[] = {
    {&ClassInfo_TestActiveObject, Platform::CreatorOf<CTestActiveObject>},
};

constinit Platform::ComModule g_module(kObjects);

} // namespace
} // namespace KELvo::OrbTests

KELVO_COM_MODULE(KELvo::OrbTests::g_module)

// The journal of calls, one line per call, copied into the buffer with its NUL; the length
// it needs.
extern "C" __attribute__((visibility("default"))) std::size_t OrbTestJournal(char* buffer, std::size_t size)
{
    std::lock_guard lock(KELvo::OrbTests::g_journalMutex);
    const std::string& text = KELvo::OrbTests::g_journal;
    if (buffer && size > 0) {
        const std::size_t n = std::min(size - 1, text.size());
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return text.size() + 1;
}

extern "C" __attribute__((visibility("default"))) void OrbTestJournalClear()
{
    std::lock_guard lock(KELvo::OrbTests::g_journalMutex);
    KELvo::OrbTests::g_journal.clear();
}
