// Components of the "KELvo User Management" category as the dispatcher finds them: each
// is registered under its class id (with its ProgID, when it has one) and joins the
// category, and answers as it is told: its class object can refuse to make it, its calls
// can fail. Every call made on them is logged in order as "<name> create <id>" or
// "<name> delete <id>", the name being the ProgID or else the class id.
//
// A component "in a missing module" has no class object in the process: its registration
// names a module file that does not exist, as an uninstalled component leaves it.
#pragma once
#include "Components/Locus/UserManagement.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo::Locus::Tests {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

struct FakeComponent {
    Platform::CLSID clsid;
    const char16_t* progId = u""; // empty: the class has none
    HRESULT construction = Platform::S_OK; // what its class object answers
    HRESULT createUser = Platform::S_OK;
    HRESULT deleteUser = Platform::S_OK;
    bool missingModule = false;
    bool inCategory = true;
};

class FakeUserComponents {
public:
    FakeUserComponents() = default;
    FakeUserComponents(const FakeUserComponents&) = delete;
    FakeUserComponents& operator=(const FakeUserComponents&) = delete;
    ~FakeUserComponents()
    {
        for (DWORD cookie : cookies_)
            Platform::CoRevokeClassObject(cookie);
        for (const Platform::CoClassInfo& info : infos_)
            Platform::UnregisterClass(info);
    }

    void Install(const FakeComponent& component)
    {
        auto& state = states_.emplace_back(std::make_shared<State>());
        state->behaviour = component;
        state->name = Platform::Utf16ToUtf8(component.progId);
        if (state->name.empty()) state->name = Platform::GuidToString(component.clsid);
        state->owner = this;
        infos_.push_back({component.clsid, component.progId, u"", u"Fake user-management component",
                          component.inCategory ? kCategories : nullptr, component.inCategory ? 1u : 0u});
        ASSERT_EQ(Platform::RegisterClass(infos_.back(), component.missingModule ? "/nonexistent/Missing.so" : ""),
                  Platform::S_OK);
        if (component.missingModule) return;
        DWORD cookie = 0;
        ASSERT_EQ(Platform::CoRegisterClassObject(component.clsid, CFactory::Make(state).Get(), Platform::CLSCTX_ALL,
                                                  Platform::REGCLS_MULTIPLEUSE, &cookie),
                  Platform::S_OK);
        cookies_.push_back(cookie);
    }

    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Components made and not yet released.
    int Live() const { return live_.load(); }

private:
    using DWORD = Platform::DWORD;
    static constexpr const Platform::CategoryInfo* kCategories[] = {&CategoryInfo_CATID_KelvoUserManagement};

    struct State {
        FakeComponent behaviour;
        std::string name;
        FakeUserComponents* owner = nullptr;
    };

    class CComponent final : public Platform::ComObject<CComponent, Platform::DispatchImpl<IUserManagement>> {
    public:
        explicit CComponent(std::shared_ptr<State> state) : state_(std::move(state)) { ++state_->owner->live_; }
        ~CComponent() override { --state_->owner->live_; }

        HRESULT CreateUser(const Bstr& id) override { return Log("create", id, state_->behaviour.createUser); }
        HRESULT DeleteUser(const Bstr& id) override { return Log("delete", id, state_->behaviour.deleteUser); }
        HRESULT get_ErrorDescription(Bstr* text) override
        {
            // The dispatcher never asks: a call here is a fault the log shows.
            if (text) *text = Bstr(u"not to be read");
            return Log("describe", Bstr(), Platform::S_OK);
        }

    private:
        HRESULT Log(const char* what, const Bstr& id, HRESULT result)
        {
            std::lock_guard lock(state_->owner->mutex_);
            state_->owner->calls_.push_back(state_->name + " " + what + " " + id.Utf8());
            return result;
        }
        std::shared_ptr<State> state_;
    };

    class CFactory final : public Platform::ComObject<CFactory, Platform::IClassFactory> {
    public:
        explicit CFactory(std::shared_ptr<State> state) : state_(std::move(state)) {}
        HRESULT CreateInstance(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv) override
        {
            if (!ppv) return Platform::E_POINTER;
            *ppv = nullptr;
            if (Platform::FAILED(state_->behaviour.construction)) return state_->behaviour.construction;
            return CComponent::CreateInstance(outer, riid, ppv, state_);
        }
        HRESULT LockServer(int) override { return Platform::S_OK; }

    private:
        std::shared_ptr<State> state_;
    };

    mutable std::mutex mutex_;
    std::vector<std::string> calls_; // guarded by mutex_
    std::atomic<int> live_{0};
    std::deque<Platform::CoClassInfo> infos_;
    std::vector<std::shared_ptr<State>> states_;
    std::vector<DWORD> cookies_;
};

} // namespace KELvo::Locus::Tests
