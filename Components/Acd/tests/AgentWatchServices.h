// What the agent state monitor's cases give it in place of the server: the classes its load
// creates (the distributor connection, the service environment's objects, the service
// locator, the prompt vault) served in the process, a configuration reader of pools, the
// address translator as the configuration hands it out, and the distributor's supervisor
// view of the open agent sessions.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Loom/Loom.h"
#include "Components/Orb/Orb.h"
#include "Components/Orb/ServiceLocator.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Expando.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/StandInAcdConnection.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace KELvo::Acd::Tests {

inline constexpr Platform::CLSID kAcdConnectionClass = Platform::MakeGuid("{8A88FEA0-B8EC-4525-8280-08E996438C79}");
inline constexpr Platform::CLSID kEventObjectClass = Platform::MakeGuid("{40E4E712-0222-11D3-9601-00000101371B}");
inline constexpr Platform::CLSID kContextObjectClass = Platform::MakeGuid("{40E4E713-0222-11D3-9601-00000101371B}");
inline constexpr Platform::CLSID kServiceLocatorClass = Platform::MakeGuid("{BFEBD9A7-368C-47B8-AFF4-4B5A481CC7F2}");
inline constexpr Platform::CLSID kPromptVaultClass = Platform::MakeGuid("{303627A4-C435-441a-8199-AB5AAE6F479B}");

// An active object answering IWorkingObjectPool, as the configuration's references give.
class CPool final : public Platform::ComObject<CPool, Platform::DispatchImpl<IWorkingObjectPool>,
                                               Platform::Via<Platform::IDispatch, IWorkingObjectPool>> {
public:
    Platform::HRESULT Get(Platform::IUnknown** ret) override
    {
        *ret = static_cast<IWorkingObjectPool*>(this);
        AddRef();
        return Platform::S_OK;
    }
    Platform::HRESULT Get2(const Platform::IID& iid, void** ret) override { return QueryInterface(iid, ret); }
};

// The address translator as the configuration hands it to the monitor: an active object's pool.
class CTranslatorPool final : public Platform::ComObject<CTranslatorPool, Platform::DispatchImpl<IWorkingObjectPool>> {
public:
    explicit CTranslatorPool(Platform::IUnknown* translator) : translator_(translator) {}
    Platform::HRESULT Get(Platform::IUnknown** out) override
    {
        return translator_->QueryInterface(Platform::IID_IUnknown, reinterpret_cast<void**>(out));
    }
    Platform::HRESULT Get2(const Platform::IID& iid, void** out) override { return translator_->QueryInterface(iid, out); }

private:
    Platform::ComPtr<Platform::IUnknown> translator_;
};

// The monitor's configuration: the named properties, each an object (a pool of its own unless
// the case sets one); a property the map lacks is missing, which fails a required read as the
// manager's reader does.
class CReader final : public Platform::ComObject<CReader, Platform::DispatchImpl<IConfigObjectReader>,
                                                 Platform::ISupportErrorInfo> {
public:
    static constexpr Platform::HRESULT kMissingProperty = static_cast<Platform::HRESULT>(0x80040209);

    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID) override { return Platform::S_OK; }
    explicit CReader(std::vector<std::u16string> present)
    {
        for (auto& name : present)
            Set(name, static_cast<IWorkingObjectPool*>(CPool::Make().Get()));
    }
    void Set(const std::u16string& name, IWorkingObjectPool* pool)
    {
        values_[name] = Platform::Variant(static_cast<Platform::IUnknown*>(pool));
    }
    Platform::HRESULT get_ConfigObject(IConfigObject**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT GetPropertyValue(const Platform::Bstr& key, std::int32_t, std::int32_t flags,
                                       Platform::Variant* ret) override
    {
        reads.push_back(std::u16string(key.View()));
        auto it = values_.find(std::u16string(key.View()));
        if (it != values_.end()) {
            *ret = it->second;
            return Platform::S_OK;
        }
        if (flags & 2)
            return Platform::S_OK;
        Platform::SetErrorInfo(0, Platform::MakeErrorInfo(u"The property is missing").Get());
        return kMissingProperty;
    }
    std::vector<std::u16string> reads;

private:
    std::map<std::u16string, Platform::Variant> values_;
};

// The classes the monitor creates, served in the process while the object lives; the
// distributor connection it creates is the case's stand-in.
class MonitorClasses {
public:
    explicit MonitorClasses(Platform::ComPtr<Testing::StandInAcdConnection> connection)
    {
        Connection() = std::move(connection);
        const std::pair<const Platform::CLSID*, Platform::HRESULT (*)(Platform::IUnknown*, Platform::REFIID, void**)>
            classes[] = {{&kAcdConnectionClass, &MakeConnection},
                         {&kEventObjectClass, &MakeExpandoObject},
                         {&kContextObjectClass, &MakeExpandoObject},
                         {&kPromptVaultClass, &MakeExpandoObject},
                         {&kServiceLocatorClass, &Orb::CreateServiceLocator}};
        for (const auto& [clsid, creator] : classes) {
            auto factory = Platform::MakeClassFactory(creator, Platform::FactoryKind::Normal);
            Platform::DWORD cookie = 0;
            EXPECT_EQ(Platform::CoRegisterClassObject(*clsid, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                      Platform::REGCLS_MULTIPLEUSE, &cookie),
                      Platform::S_OK);
            cookies_.emplace_back(*clsid, cookie);
        }
    }
    ~MonitorClasses()
    {
        for (const auto& [clsid, cookie] : cookies_)
            Platform::CoRevokeClassObject(cookie);
        Connection() = nullptr;
    }
    // Stops serving one of the classes, as a server without that module would.
    Platform::HRESULT Revoke(const Platform::CLSID& clsid)
    {
        for (auto it = cookies_.begin(); it != cookies_.end(); ++it)
            if (it->first == clsid) {
                const Platform::DWORD cookie = it->second;
                cookies_.erase(it);
                return Platform::CoRevokeClassObject(cookie);
            }
        return Platform::E_INVALIDARG;
    }
    MonitorClasses(const MonitorClasses&) = delete;
    MonitorClasses& operator=(const MonitorClasses&) = delete;

    static Platform::ComPtr<Testing::StandInAcdConnection>& Connection()
    {
        static Platform::ComPtr<Testing::StandInAcdConnection> connection;
        return connection;
    }

private:
    static Platform::HRESULT MakeConnection(Platform::IUnknown*, Platform::REFIID riid, void** ppv)
    {
        return Connection()->QueryInterface(riid, ppv);
    }
    static Platform::HRESULT MakeExpandoObject(Platform::IUnknown*, Platform::REFIID riid, void** ppv)
    {
        return Platform::MakeExpando()->QueryInterface(riid, ppv);
    }
    std::vector<std::pair<Platform::CLSID, Platform::DWORD>> cookies_;
};

// The distributor's open agent sessions as a supervisor sees them.
class CSessions final : public Platform::ComObject<CSessions, Platform::DispatchImpl<IACDAgentSessionCollection>> {
public:
    std::vector<Platform::ComPtr<IACDAgentSession>> items;
    Platform::HRESULT get_Item(std::int32_t i, IACDAgentSession** out) override
    {
        if (i < 0 || static_cast<std::size_t>(i) >= items.size())
            return Platform::E_INVALIDARG;
        *out = Platform::ComPtr<IACDAgentSession>(items[i]).Detach();
        return Platform::S_OK;
    }
    Platform::HRESULT get__NewEnum(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Count(std::int32_t* n) override
    {
        *n = static_cast<std::int32_t>(items.size());
        return Platform::S_OK;
    }
};

class CSupervisor final : public Platform::ComObject<CSupervisor, Platform::DispatchImpl<IACDSupervisorSession>> {
public:
    Platform::ComPtr<CSessions> sessions = CSessions::Make();
    Platform::HRESULT get_AgentSessions(const Platform::Bstr&, IACDAgentSessionCollection** out) override
    {
        *out = Platform::ComPtr<IACDAgentSessionCollection>(sessions.Get()).Detach();
        return Platform::S_OK;
    }
    Platform::HRESULT get_Queues(IACDQueueCollection**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Agents(IACDAgentCollection**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Algorithms(IACDAlgorithms**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_CustomerSessions(const Platform::Bstr&, IACDCustomerSessionCollection**) override
    {
        return Platform::E_NOTIMPL;
    }
    Platform::HRESULT ResetRunTimeStatistics() override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_Workstations(IACDWorkstationCollection**) override { return Platform::E_NOTIMPL; }
};

// A user with an extension line, a record-assistant and a dial-assistant line, working at
// her own phone (the proxy line's number).
inline void AddLocatorAgent(Testing::FakeLocator& locator, const std::u16string& id, const std::u16string& logon,
                            const std::u16string& extension, const std::u16string& phone)
{
    LmUserInfo user{};
    user.strUserId = Platform::Bstr(id);
    user.strLogonName = Platform::Bstr(logon);
    user.strDisplayName = Platform::Bstr(logon);
    user.strDialableAddress = Platform::Bstr(extension);
    user.strProxy = Platform::Bstr(phone);
    user.nTerminalType = LM_TERMINAL_STATIC;
    locator.AddUser(user);
    const struct {
        std::u16string lineId, number;
        LM_LINEKIND kind;
    } lines[] = {{u"L-EXT-" + id, extension, LM_LINEKIND(1)},
                 {u"L-PHONE-" + id, phone, LM_LINEKIND(1)},
                 {u"L-RA-" + id, u"7" + extension, LM_LINEKIND(20)},
                 {u"L-DA-" + id, u"8" + extension, LM_LINEKIND(10)}};
    for (const auto& l : lines) {
        LmLineInfo line{};
        line.Kind = l.kind;
        line.strLineId = Platform::Bstr(l.lineId);
        line.strDialableNumber = Platform::Bstr(l.number);
        locator.AddLine(line);
        if (l.kind == 20 || l.kind == 10)
            locator.SetOwner(l.lineId, id);
    }
}

} // namespace KELvo::Acd::Tests
