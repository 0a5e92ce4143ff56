// Stand-ins of the telephony context's and the line's cases: a call that keeps its call data
// as the telephony client does, its state and digit events, a journal of what the sinks and
// blocks heard, and a fixture that registers the classes the handler makes its objects of.
#pragma once
#include "CallEventHubStubCalls.h"
#include "Components/Loom/EventObject.h"
#include "Components/Switchboard/CallEventHub/CallTable.h"
#include "Components/Switchboard/CallEventHub/ClassCaches.h"
#include "Components/Switchboard/CallEventHub/TapiProxy.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/EventObject.h"
#include "Platform/Com/Expando.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Telephony/Client.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <vector>

namespace CallEventHubContextStubs {

using namespace KELvo;
namespace T = Platform::Telephony;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

// A call that keeps its call data as bytes, as the telephony client does (a text put is
// written as UTF-8), and answers digit detection.
class CDataCall final
    : public Platform::ComObject<CDataCall, Platform::DispatchImpl<T::ITCallInfo>, Platform::Via<Platform::IDispatch, T::ITCallInfo>,
                                 Platform::DispatchImpl<T::ITBasicCallControl>, Platform::DispatchImpl<T::ITLegacyCallMediaControl>> {
public:
    // Without an address the call makes a stub one named "A". Attach takes over the reference that
    // Detach gives up, so the count stays at one.
    explicit CDataCall(T::CALL_STATE state = T::CS_OFFERING, ComPtr<T::ITAddress> address = nullptr)
        : address_(address ? address
                           : ComPtr<T::ITAddress>::Attach(
                                 static_cast<T::ITAddress*>(CallEventHubStubs::CStubAddress::Make(u"A").Detach()))),
          state_(state)
    {
    }
    // Changes only what get_CallState answers. No event is raised, so a case that needs one must
    // send it itself.
    void SetState(T::CALL_STATE state) { state_ = state; }
    std::atomic<T::CALL_PRIVILEGE> privilege{T::CP_OWNER};
    // CIL_ORIGIN, CIL_CALLID and CIL_RELATEDCALLID; every other number reads 0
    std::atomic<std::int32_t> origin{0}, callId{0}, relatedCallId{0};
    // How often Disconnect was called. The call's state is not touched by it.
    std::atomic<int> disconnected{0};

    // The bytes are kept as given, with no check that they are UTF-8. With readable false the
    // buffer getter fails, which differs from empty readable data: that gives an array of length
    // 0. The flag defaults to true, so a later call with bytes alone makes the data readable
    // again.
    void SetData(const std::string& bytes, bool readable = true)
    {
        std::lock_guard g(lock_);
        data_ = bytes;
        readable_ = readable;
    }
    // Returns a copy and ignores the readable flag, so a case can check the bytes even of a call
    // whose getter refuses them.
    std::string Data()
    {
        std::lock_guard g(lock_);
        return data_;
    }
    // Stays -1 until DetectDigits stores a mode, so "never asked" can be told from a request with
    // mode 0.
    std::atomic<std::int32_t> detectMode{-1};

    // Copying the pointer adds a reference and Detach passes it to the caller, who must release
    // it. The call keeps its own.
    HRESULT get_Address(T::ITAddress** out) override
    {
        *out = ComPtr<T::ITAddress>(address_).Detach();
        return Platform::S_OK;
    }
    HRESULT get_CallState(T::CALL_STATE* out) override
    {
        *out = state_;
        return Platform::S_OK;
    }
    HRESULT get_Privilege(T::CALL_PRIVILEGE* out) override
    {
        *out = privilege;
        return Platform::S_OK;
    }
    HRESULT get_CallInfoLong(T::CALLINFO_LONG which, std::int32_t* out) override
    {
        *out = which == T::CIL_ORIGIN      ? origin.load()
               : which == T::CIL_CALLID    ? callId.load()
               : which == T::CIL_RELATEDCALLID ? relatedCallId.load()
                                               : 0;
        // Numbers that are not kept succeed too, so a caller cannot tell an unset value from one
        // the call doesn't know.
        return Platform::S_OK;
    }
    HRESULT put_CallInfoLong(T::CALLINFO_LONG, std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_CallInfoString(T::CALLINFO_STRING, Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_CallInfoBuffer(T::CALLINFO_BUFFER which, Variant* out) override
    {
        // Held across the check and the copy, because SetData changes the bytes and the flag
        // together.
        std::lock_guard g(lock_);
        if (which != T::CIB_CALLDATABUFFER || !readable_)
            return T::TAPI_E_NOTSUPPORTED;
        Platform::SafeArray array(Platform::VT_UI1, static_cast<Platform::ULONG>(data_.size()));
        // The step through uint8_t keeps bytes above 127 positive: 0xE2 goes in as 226, where a
        // signed char would give -30.
        for (std::size_t i = 0; i < data_.size(); ++i)
            array.Put({static_cast<Platform::LONG>(i)}, Variant(std::int32_t(static_cast<std::uint8_t>(data_[i]))));
        *out = Variant::FromArray(std::move(array));
        return Platform::S_OK;
    }
    HRESULT put_CallInfoBuffer(T::CALLINFO_BUFFER which, const Variant& value) override
    {
        // Only text is taken, although the getter answers with a byte array; what was read cannot
        // be put back without turning it into text first.
        if (which != T::CIB_CALLDATABUFFER || value.Type() != Platform::VT_BSTR)
            return Platform::E_INVALIDARG;
        std::lock_guard g(lock_);
        // Replaces all the earlier data. The text "Grüße" becomes 7 bytes, two each for ü and ß.
        // The readable flag stays as it was, so an unreadable call remains unreadable after a put.
        data_ = value.Str().Utf8();
        return Platform::S_OK;
    }
    HRESULT get_CallHub(T::ITCallHub**) override { return Platform::E_NOTIMPL; }
    HRESULT Connect(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT Answer() override { return Platform::E_NOTIMPL; }
    // Only counts. get_CallState goes on answering the old state until the case calls SetState.
    HRESULT Disconnect(T::DISCONNECT_CODE) override
    {
        ++disconnected;
        return Platform::S_OK;
    }
    HRESULT Hold(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT Conference(T::ITBasicCallControl*, Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT Transfer(T::ITBasicCallControl*, Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT BlindTransfer(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT SwapHold(T::ITBasicCallControl*) override { return Platform::E_NOTIMPL; }
    HRESULT ParkIndirect(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT Unpark() override { return Platform::E_NOTIMPL; }
    HRESULT Pickup(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT Dial(const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT Finish(T::FINISH_MODE) override { return Platform::S_OK; }
    HRESULT DetectDigits(std::int32_t mode) override
    {
        detectMode = mode;
        return Platform::S_OK;
    }
    HRESULT GenerateDigits(const Bstr&, std::int32_t) override { return Platform::E_NOTIMPL; }

    // Names one interface of the several this object has, so that pointers can be compared. No
    // reference is added: the caller must keep the call alive while using it.
    T::ITCallInfo* Info() { return static_cast<T::ITCallInfo*>(this); }

private:
    ComPtr<T::ITAddress> address_;
    // Guards data_ and readable_. The address is set only in the constructor, and the other
    // changeable values are atomics.
    std::mutex lock_;
    std::string data_;
    bool readable_ = true;
    std::atomic<T::CALL_STATE> state_;
};

// A digit detection event of the call.
class CDigitEvent final : public Platform::ComObject<CDigitEvent, Platform::DispatchImpl<T::ITDigitDetectionEvent>,
                                                     Platform::Via<Platform::IDispatch, T::ITDigitDetectionEvent>> {
public:
    CDigitEvent(unsigned char digit, std::int32_t mode) : digit_(digit), mode_(mode) {}
    // The event doesn't know its call: a taker gets null and an error, and has to work from the
    // digit and its mode.
    HRESULT get_Call(T::ITCallInfo** out) override
    {
        *out = nullptr;
        return Platform::E_NOTIMPL;
    }
    HRESULT get_Digit(unsigned char* out) override
    {
        *out = digit_;
        return Platform::S_OK;
    }
    HRESULT get_DigitMode(std::int32_t* out) override
    {
        *out = mode_;
        return Platform::S_OK;
    }
    HRESULT get_TickCount(std::int32_t* out) override
    {
        *out = 0;
        return Platform::S_OK;
    }
    HRESULT get_CallbackInstance(std::int32_t* out) override
    {
        *out = 0;
        return Platform::S_OK;
    }

private:
    // Set once in the constructor, so the getters can run on another thread without a lock.
    unsigned char digit_;
    std::int32_t mode_;
};

// What every sink of a case heard, in order, in one journal.
class CJournal {
public:
    // Sinks on different threads may add at the same time; the order of the notes is the order in
    // which they got the lock.
    void Add(std::string note)
    {
        std::lock_guard g(lock_);
        notes_.push_back(std::move(note));
    }
    std::vector<std::string> Notes()
    {
        std::lock_guard g(lock_);
        return notes_;
    }
    // True as soon as there are n notes or more, false after ten seconds. Notes that come later or
    // in excess go unnoticed, so cases compare the whole of Notes() afterwards. The lock is taken
    // anew for each look, which lets sinks add between looks.
    bool WaitFor(std::size_t n)
    {
        return Testing::Eventually([&] { return Notes().size() >= n; }, std::chrono::seconds(10));
    }

private:
    std::mutex lock_;
    std::vector<std::string> notes_;
};

// A block's sink for every point of the context; the digit sink refuses the digit it is
// told to stop at.
class CSink final : public Platform::ComObject<CSink, ICallHubEventNotification,
                                               Platform::Via<T::ITTAPIEventNotification, ICallHubEventNotification>,
                                               ITAPISessionStateNotification, ITAPIDigitSink> {
public:
    // The journal is held by reference and must outlive the sink, including references a context
    // still holds. The default stopAt of 0 refuses none of the digit characters, since even '0'
    // has the code 48.
    CSink(CJournal& journal, std::string name, unsigned char stopAt = 0)
        : journal_(journal), name_(std::move(name)), stopAt_(stopAt)
    {
    }
    // Serves both the telephony and the call hub notifications, so the note tells the sink and the
    // event number but not the point it came through, as in "A event 32768".
    HRESULT Event(T::TAPI_EVENT type, Platform::IDispatch*) override
    {
        journal_.Add(name_ + " event " + std::to_string(type));
        return Platform::S_OK;
    }
    HRESULT OnSuspend(Platform::VARIANT_BOOL late) override
    {
        journal_.Add(name_ + (late ? " suspend late" : " suspend"));
        return Platform::S_OK;
    }
    HRESULT OnResume() override
    {
        journal_.Add(name_ + " resume");
        return Platform::S_OK;
    }
    // The digit is noted before it is judged, so a refused one is in the journal too: with stopAt
    // '2', the digits 1 and 2 leave "A digit 1" and "A digit 2", and only the second clears *more.
    // The refusal travels in *more alone; the result is S_OK either way.
    HRESULT OnDigit(unsigned char digit, Platform::VARIANT_BOOL* more) override
    {
        journal_.Add(name_ + " digit " + std::string(1, static_cast<char>(digit)));
        *more = digit == stopAt_ ? Platform::VARIANT_FALSE : Platform::VARIANT_TRUE;
        return Platform::S_OK;
    }

private:
    CJournal& journal_;
    std::string name_;
    unsigned char stopAt_;
};

// Creator for a class that only has to be found: its class object can be looked up and held, but
// making an instance fails with a null result.
inline HRESULT Refuse(Platform::IUnknown*, Platform::REFIID, void** ppv)
{
    *ppv = nullptr;
    return Platform::E_NOTIMPL;
}

inline HRESULT MakeContextObject(Platform::IUnknown*, Platform::REFIID riid, void** ppv)
{
    // The temporary pointer lives until the end of this statement, so QueryInterface has added the
    // caller's reference before the temporary drops its own. If the interface is refused, the
    // object goes away with it.
    return Platform::MakeExpando()->QueryInterface(riid, ppv);
}

// GetErrorInfo hands over the calling thread's error object and clears it. Call this on the thread
// of the failed call, straight after it, and once: a second call would give "(none)".
inline std::string Description()
{
    ComPtr<Platform::IErrorInfo> info;
    // With no error object set the answer is S_FALSE, which a plain success test would let
    // through.
    if (Platform::GetErrorInfo(0, info.Put()) != Platform::S_OK || !info)
        return "(none)";
    Bstr text;
    info->GetDescription(&text);
    return text.Utf8();
}

// The classes a context and a line make their objects of, registered for one case, and
// the case's call table.
class ContextClassesTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        // The property set's class object, straight from its module.
        // Loaded once for the program: the handler's process-wide class cache may keep its
        // class object past a case.
        static void* const loaded = dlopen(KELVO_PROPERTY_SET_MODULE, RTLD_NOW | RTLD_LOCAL);
        // The static is set once, so a failed load is remembered as well and every later case in
        // the process stops at the next check.
        module_ = loaded;
        ASSERT_NE(module_, nullptr) << dlerror();
        using GetClassObject = HRESULT (*)(Platform::REFCLSID, Platform::REFIID, void**);
        // RTLD_LOCAL keeps the module's symbols out of the global scope, so its entry point has to
        // be looked up through the handle.
        auto get = reinterpret_cast<GetClassObject>(dlsym(module_, "DllGetClassObject"));
        ASSERT_NE(get, nullptr);
        ComPtr<Platform::IUnknown> propertyMap;
        ASSERT_EQ(get(CLSID_PropertyMapClass, Platform::IID_IClassFactory, propertyMap.PutVoid()), Platform::S_OK);
        Register(CLSID_PropertyMapClass, propertyMap.Get());
        // The other classes get factories built here from a creator function. The prompt store's
        // class is registered with Refuse: it is there for lookups, but no case can make an object
        // of it.
        const std::pair<const Platform::CLSID*, HRESULT (*)(Platform::IUnknown*, Platform::REFIID, void**)> classes[] = {
            {&CLSID_EventObjectClass, &Loom::CreateEventObject},
            {&CLSID_ContextObjectClass, &MakeContextObject},
            {&CLSID_ManualResetEventClass, &Platform::CreateManualResetEvent},
            {&CLSID_TapiProxyClass, &CreateTapiProxy},
            {&CLSID_PromptVaultClass, &Refuse}};
        for (const auto& [clsid, creator] : classes) {
            auto factory = Platform::MakeClassFactory(creator, Platform::FactoryKind::Normal);
            Register(*clsid, factory.Get());
        }
        // Made last, when every class is registered; TearDown goes the other way and releases it
        // before the classes are revoked.
        table_ = CreateCallTable(nullptr);
    }
    void TearDown() override
    {
        table_ = nullptr;
        for (auto cookie : cookies_)
            Platform::CoRevokeClassObject(cookie);
        cookies_.clear();
        // Forgets only this case's copy of the handle. The library stays loaded.
        module_ = nullptr;
    }
    // A failed ASSERT returns from this helper only, so SetUp carries on with the case already
    // marked as failed. The cookie is kept only after a success, which leaves TearDown nothing to
    // revoke that was never registered.
    void Register(const Platform::CLSID& clsid, Platform::IUnknown* factory)
    {
        Platform::DWORD cookie = 0;
        ASSERT_EQ(Platform::CoRegisterClassObject(clsid, factory, Platform::CLSCTX_INPROC_SERVER,
                                                  Platform::REGCLS_MULTIPLEUSE, &cookie),
                  Platform::S_OK);
        cookies_.push_back(cookie);
    }

    void* module_ = nullptr;
    std::vector<Platform::DWORD> cookies_;
    ComPtr<ICallTable> table_;
};

} // namespace CallEventHubContextStubs
