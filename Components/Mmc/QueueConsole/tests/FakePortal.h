// The stand-in facade over the documents of tests/data, and a model attached to it.
#pragma once
#include "Components/Mmc/QueueConsole/Configuration.h"
#include "Testing/FakeCallCenterPortal.h"

#include <fstream>
#include <sstream>
#include <string>

namespace QueueConsoleTesting {

using Platform::Bstr;
using Platform::HRESULT;
using Testing::FakePortal;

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
