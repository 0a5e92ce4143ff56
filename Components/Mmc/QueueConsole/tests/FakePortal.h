// A call-center facade whose documents and results the case sets, and which records the
// change documents it is sent.
#pragma once
#include "Components/Acd/CCPortal/CCPortal.h"
#include "Components/Mmc/QueueConsole/Configuration.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace QueueConsoleTesting {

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

// A file of tests/data as UTF-16, without a final line break.
inline std::u16string DataFile(const std::string& name)
{
    std::ifstream in(std::string(KELVO_QUEUE_CONSOLE_TEST_DATA) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return Platform::Utf8ToUtf16(s);
}

// A model attached to a stand-in facade that answers the documents of tests/data.
struct LoadedModel {
    Platform::ComPtr<FakePortal> portal{new FakePortal};
    KELvo::QueueConsole::CObjConfiguration model;

    explicit LoadedModel(std::u16string configuration = DataFile("configuration.xml"))
    {
        portal->configuration = Bstr(std::move(configuration));
        portal->users = Bstr(DataFile("users.xml"));
        model.AttachFacade(portal.Get());
    }
};

} // namespace QueueConsoleTesting
