// A call-center facade whose documents and results the caller sets, and which records the
// change documents it is sent: the console's cases and benchmark stand it in for the server.
#pragma once
#include "Components/Acd/CCPortal/CCPortal.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"

#include <string>
#include <vector>

namespace Testing {

using Platform::Bstr;
using Platform::HRESULT;

class FakePortal final : public Platform::ComObject<FakePortal, Platform::DispatchImpl<KELvo::Acd::Portal::ZEZPortal>> {
public:
    Bstr configuration;
    HRESULT readResult = Platform::S_OK;
    Bstr users;
    HRESULT usersResult = Platform::S_OK;
    Bstr changeAnswer;
    HRESULT changeResult = Platform::S_OK;
    std::u16string changeError; // the description of a failed Change
    std::vector<std::u16string> changes;
    int reads = 0;

    HRESULT Read(Bstr* out) override
    {
        ++reads;
        *out = configuration;
        return readResult;
    }
    HRESULT Change(const Bstr& document, Bstr* out) override
    {
        changes.push_back(document.Str());
        if (Platform::FAILED(changeResult)) {
            if (!changeError.empty())
                Platform::SetErrorInfo(0, Platform::MakeErrorInfo(Bstr(changeError)).Get());
            return changeResult;
        }
        *out = changeAnswer;
        return Platform::S_OK;
    }
    HRESULT ReadKelvoUsers(Bstr* out) override
    {
        *out = users;
        return usersResult;
    }
    HRESULT ReadCounters(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_AgentControl(Platform::IDispatch**) override { return Platform::E_NOTIMPL; }
    HRESULT get_CountersControl(Platform::IDispatch**) override { return Platform::E_NOTIMPL; }
    HRESULT get_AlertControl(Platform::IDispatch**) override { return Platform::E_NOTIMPL; }
};

} // namespace Testing
