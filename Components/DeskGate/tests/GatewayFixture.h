// What the gateway's cases share: stand-ins of the server objects behind the wrappers (the
// task scheduler, the personal-rules data manager and the journal manager), served in
// process by class identifier as the gateway creates them, each writing down what it was
// asked; the channel's engine class with the scripted sign-on package in place of its
// default one; and a desktop's view of ports and published objects.
#pragma once
#include "Components/DeskGate/RemoteObject.h"
#include "Components/ClientServer/RemoteLink/FacadeEngine.h"
#include "Components/ClientServer/RemoteLink/RemoteAccessor.h"
#include "Components/ClientServer/RemoteLink/RemoteServer.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/DeskGate/DeskGateControl.h"
#include "Components/DeskGate/DeskGateModule.h"
#include "Components/DeskGate/WrapperJournal.h"
#include "Components/DeskGate/WrapperMeetingBook.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Registry/Key.h"
#include "Testing/RunProgram.h"
#include "Testing/ScriptedSecurityPackage.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace KELvo::DeskGate::Tests {

using Platform::S_OK;

// A class served in process by the one object the test holds in `object`: every creation
// hands out that object and is counted; with no object the class cannot be made.
template <class T>
struct InProcessClass {
    static inline ComPtr<T> object;
    static inline std::atomic<int> created{0};
    static HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
    {
        if (!ppv) return Platform::E_POINTER;
        *ppv = nullptr;
        if (outer) return Platform::CLASS_E_NOAGGREGATION;
        if (!object) return Platform::REGDB_E_CLASSNOTREG;
        ++created;
        return object->QueryInterface(riid, ppv);
    }
};

class CFakeScheduleItem final
    : public Platform::ComObject<CFakeScheduleItem, Platform::DispatchImpl<IScheduleItem>,
                                 Platform::Via<Platform::IDispatch, IScheduleItem>> {
public:
    explicit CFakeScheduleItem(Bstr id) : id_(std::move(id)) {}
    HRESULT get_id(Bstr* v) override { *v = id_; return S_OK; }
    HRESULT get_ConfigObjectURL(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_ServiceName(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_StartTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_EndTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_RecurrenceType(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_RecurrenceFlags(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_RecurrencePeriod(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Parameters(Bstr*) override { return Platform::E_NOTIMPL; }

private:
    Bstr id_;
};

// The task scheduler: each Add is written down as one line and gets the next number as id.
class CFakeScheduledTasks final
    : public Platform::ComObject<CFakeScheduledTasks, Platform::DispatchImpl<IScheduledTasks>,
                                 Platform::Via<Platform::IDispatch, IScheduledTasks>> {
public:
    std::vector<std::string> calls;
    HRESULT removeResult = S_OK;

    HRESULT get_Item(const Variant*, IScheduleItem**) override { return Platform::E_NOTIMPL; }
    HRESULT _NewEnum(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Count(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT Add(const Bstr& url, const Bstr& service, const Bstr& parameters, Platform::DATE start, Platform::DATE end,
                std::int32_t type, std::int32_t flags, std::int32_t period, const Bstr& acl, IScheduleItem** item) override
    {
        calls.push_back("Add " + url.Utf8() + " " + service.Utf8() + " '" + parameters.Utf8() + "' " +
                        std::to_string(start) + " " + std::to_string(end) + " " + std::to_string(type) + " " +
                        std::to_string(flags) + " " + std::to_string(period) + " acl " + (acl.IsNull() ? "null" : "set"));
        *item = CFakeScheduleItem::Make(Bstr::FromUtf8(std::to_string(calls.size()))).Detach();
        return S_OK;
    }
    HRESULT Remove(const Variant* idxOrId) override
    {
        Variant text;
        Platform::ChangeType(text, *idxOrId, Platform::VT_BSTR);
        calls.push_back("Remove " + std::to_string(idxOrId->Type()) + " " + text.Str().Utf8());
        return removeResult;
    }
    HRESULT EnumerateScheduleItems(IEnumScheduleItem**) override { return Platform::E_NOTIMPL; }
};

class CFakeDataService final
    : public Platform::ComObject<CFakeDataService, Platform::DispatchImpl<IDataService>,
                                 Platform::Via<Platform::IDispatch, IDataService>> {
public:
    explicit CFakeDataService(std::vector<std::string>* calls) : calls_(calls) {}
    HRESULT CheckForwardCycling(const Bstr& user, const Bstr& address, FORWARD_CHECK* result) override
    {
        calls_->push_back("CheckForwardCycling " + user.Utf8() + " " + address.Utf8());
        *result = address == user ? FC_ONME : FC_OK;
        return S_OK;
    }

private:
    std::vector<std::string>* calls_;
};

// The data manager: the forwarding check answers FC_ONME for the user's own name.
class CFakeDataManager final
    : public Platform::ComObject<CFakeDataManager, Platform::DispatchImpl<IDataManager>,
                                 Platform::Via<Platform::IDispatch, IDataManager>> {
public:
    std::vector<std::string> calls;
    std::atomic<int> servicesAlive{0};

    HRESULT RequestDataObj(const Bstr&, const Bstr&, REQUEST_TYPE, IDataObj**) override { return Platform::E_NOTIMPL; }
    HRESULT RequestPolicyDataObj(const Bstr&, const Bstr&, IPolicyDataObj**) override { return Platform::E_NOTIMPL; }
    HRESULT CommitDataObj(IDataObj*) override { return Platform::E_NOTIMPL; }
    HRESULT RequestDataService(const Bstr&, const Bstr&, IDataService**) override { return Platform::E_NOTIMPL; }
    HRESULT RequestDataService2(IDataService** service) override
    {
        *service = CFakeDataService::Make(&calls).Detach();
        return S_OK;
    }
    HRESULT BeginTrans(IDataObj*) override { return Platform::E_NOTIMPL; }
    HRESULT CommitTrans(IDataObj*) override { return Platform::E_NOTIMPL; }
    HRESULT RollbackTrans(IDataObj*) override { return Platform::E_NOTIMPL; }
    HRESULT ResetData(const Bstr& user, const Bstr& line) override
    {
        calls.push_back("ResetData " + user.Utf8() + " " + line.Utf8());
        return S_OK;
    }
};

// A user's journal: hands out the records the test gave it, at most `capacity`.
class CFakeJournalHandle final : public Platform::ComObject<CFakeJournalHandle, IJournalHandle> {
public:
    explicit CFakeJournalHandle(std::vector<JournalRecord> records) : records_(std::move(records)) {}
    HRESULT Read(std::int32_t capacity, std::int32_t* count, JournalRecord* records, std::int32_t lastKey) override
    {
        lastKeys.push_back(lastKey);
        std::int32_t n = 0;
        for (const auto& r : records_) {
            if (n == capacity) break;
            records[n++] = r;
        }
        *count = n;
        return S_OK;
    }
    std::vector<std::int32_t> lastKeys;

private:
    std::vector<JournalRecord> records_;
};

// The journal manager: it admits the names in `admitted` (as the real one admits only the
// caller) and refuses others with its assertion.
class CFakeJournalMgr final : public Platform::ComObject<CFakeJournalMgr, IJournalMgr> {
public:
    std::vector<std::u16string> admitted;
    std::vector<JournalRecord> records;
    std::vector<std::string> opened;

    HRESULT OpenJournal(const Bstr& user, IJournalHandle** journal) override
    {
        opened.push_back(user.Utf8());
        for (const auto& name : admitted)
            if (name == user.View()) {
                *journal = CFakeJournalHandle::Make(records).Detach();
                return S_OK;
            }
        return Platform::E_FAIL;
    }
};

// The channel's engine as the gateway creates it by class, signing desktops on with the
// scripted package.
inline HRESULT CreateScriptedEngine(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    auto engine = RemoteLink::CCAFacadeEngine::Make();
    static_cast<RemoteLink::CRemoteAccessor*>(engine->Accessor())->Server().package = Testing::ScriptedSecurityPackage::kName;
    return engine->QueryInterface(riid, ppv);
}

// Whether something listens on the TCP port of loopback.
inline bool Listening(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A socket of the test listening on the TCP port on all addresses, so the gateway cannot
// have it; -1 when it cannot be made. The caller closes it.
inline int TakeTcpPort(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

inline void SetDeskGateValue(std::string_view name, std::uint32_t value)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("DeskGate"), key), 0);
    ASSERT_EQ(key.SetDword(name, value), 0);
}
inline void SetDeskGateText(std::string_view name, std::string_view value)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("DeskGate"), key), 0);
    ASSERT_EQ(key.SetString(name, value), 0);
}

// Serves the class in this process through a class object of `create`; its cookie is kept in
// `cookies` for the case to revoke.
inline void RegisterInProcess(const Platform::CLSID& clsid, Platform::CreatorFn create, std::vector<Platform::DWORD>& cookies)
{
    Platform::DWORD cookie = 0;
    ASSERT_EQ(Platform::CoRegisterClassObject(clsid, Platform::MakeClassFactory(create, Platform::FactoryKind::Normal).Get(),
                                              Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    cookies.push_back(cookie);
}

// A one-dimensional array of the element type holding the items, from the lower bound.
inline Variant ArrayOf(Platform::VARTYPE vt, std::vector<Variant> items, Platform::LONG lower = 0)
{
    SafeArray a(vt, static_cast<Platform::ULONG>(items.size()), lower);
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(a.Put({lower + static_cast<Platform::LONG>(i)}, items[i]), S_OK);
    return Variant::FromArray(std::move(a));
}

// Bytes as lower-case hexadecimal digits, for records compared byte for byte.
inline std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A DeskGateControl as a client of the class gets it.
inline ComPtr<IDeskGateControl> CreateControl()
{
    ComPtr<IDeskGateControl> control;
    EXPECT_EQ(CDeskGateControlFactory::Instance().CreateInstance(nullptr, Platform::IidOf<IDeskGateControl>(),
                                                                 control.PutVoid()),
              S_OK);
    return control;
}

// A started gateway for cases whose fixture is another component's: the channel's classes
// (with the scripted sign-on) and any further classes registered in process, the control
// object started; stopped and revoked when the object goes.
class StartedGateway {
public:
    explicit StartedGateway(std::vector<std::pair<Platform::CLSID, Platform::CreatorFn>> classes = {})
        : package_(Testing::ScriptedSecurityPackage::Register())
    {
        classes.emplace_back(CLSID_RemoteAccessor, &Platform::CreatorOf<RemoteLink::CRemoteAccessor>);
        classes.emplace_back(CLSID_CAFacadeEngine, &CreateScriptedEngine);
        for (const auto& [clsid, create] : classes) RegisterInProcess(clsid, create, cookies_);
        control_ = CreateControl();
        started_ = control_ && control_->Start() == S_OK;
    }
    ~StartedGateway()
    {
        if (control_) control_->Stop();
        control_ = nullptr;
        for (auto cookie : cookies_) Platform::CoRevokeClassObject(cookie);
    }
    StartedGateway(const StartedGateway&) = delete;
    StartedGateway& operator=(const StartedGateway&) = delete;
    bool Started() const { return started_; }

private:
    std::shared_ptr<Testing::ScriptedSecurityPackage> package_;
    std::vector<Platform::DWORD> cookies_;
    ComPtr<IDeskGateControl> control_;
    bool started_ = false;
};

// The server classes registered in process, with the channel's classes.
class GatewayFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        package_ = Testing::ScriptedSecurityPackage::Register();
        tasks_ = InProcessClass<CFakeScheduledTasks>::object = CFakeScheduledTasks::Make();
        data_ = InProcessClass<CFakeDataManager>::object = CFakeDataManager::Make();
        journal_ = InProcessClass<CFakeJournalMgr>::object = CFakeJournalMgr::Make();
        Register(CLSID_RemoteAccessor, &Platform::CreatorOf<RemoteLink::CRemoteAccessor>);
        Register(CLSID_CAFacadeEngine, &CreateScriptedEngine);
        Register(CLSID_TaskScheduler, &InProcessClass<CFakeScheduledTasks>::Create);
        Register(CLSID_DataManager, &InProcessClass<CFakeDataManager>::Create);
        Register(CLSID_JournalMgr, &InProcessClass<CFakeJournalMgr>::Create);
    }
    void TearDown() override
    {
        for (auto cookie : cookies_) Platform::CoRevokeClassObject(cookie);
        InProcessClass<CFakeScheduledTasks>::object = nullptr;
        InProcessClass<CFakeDataManager>::object = nullptr;
        InProcessClass<CFakeJournalMgr>::object = nullptr;
    }
    void Register(const Platform::CLSID& clsid, Platform::CreatorFn create) { RegisterInProcess(clsid, create, cookies_); }

    std::shared_ptr<Testing::ScriptedSecurityPackage> package_;
    ComPtr<CFakeScheduledTasks> tasks_;
    ComPtr<CFakeDataManager> data_;
    ComPtr<CFakeJournalMgr> journal_;
    std::vector<Platform::DWORD> cookies_;
};

} // namespace KELvo::DeskGate::Tests
