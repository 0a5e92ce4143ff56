// The module's plain functions for installer code that uses no COM objects. Each runs with
// COM initialised on the calling thread for the call (and left as it was when the thread
// had it already).
#include "Components/SetupKit/DirectoryCheck.h"
#include "Components/SetupKit/SystemInfoCache.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ClassRegistry.h"

#include <cstdlib>
#include <cstring>

namespace {

class ComForTheCall {
public:
    ComForTheCall() : initialised_(Platform::SUCCEEDED(Platform::CoInitializeEx(nullptr, Platform::COINIT_MULTITHREADED))) {}
    ~ComForTheCall()
    {
        if (initialised_)
            Platform::CoUninitialize();
    }

private:
    bool initialised_;
};

const KELvo::SetupKit::SystemFacts* LoadedFacts() noexcept
{
    try {
        return &KELvo::SetupKit::SystemInfoCache::Instance().Load();
    } catch (...) {
        return nullptr;
    }
}

} // namespace

// 1 when the directory check with the caller's own identity succeeds, else 0.
extern "C" __attribute__((visibility("default"))) int CheckADConnection()
{
    ComForTheCall com;
    try {
        KELvo::SetupKit::RunDirectoryCheck(std::nullopt, std::nullopt);
        return 1;
    } catch (...) {
        return 0;
    }
}

// 0 none, 1 member, 2 controller; -1 when the facts cannot be gathered.
extern "C" __attribute__((visibility("default"))) int GetComputerDomainRole()
{
    ComForTheCall com;
    const auto* facts = LoadedFacts();
    return facts ? facts->domainRole : -1;
}

extern "C" __attribute__((visibility("default"))) int GetMinPasswordLength()
{
    ComForTheCall com;
    const auto* facts = LoadedFacts();
    return facts ? facts->minPasswordLength : -1;
}

// The local domain's name in UTF-8, allocated with malloc (the caller frees it with free);
// null when the facts cannot be gathered or name none.
extern "C" __attribute__((visibility("default"))) char* GetLocalDomainName()
{
    ComForTheCall com;
    const auto* facts = LoadedFacts();
    if (!facts || facts->localDomainName.empty())
        return nullptr;
    const std::string text = Platform::Bstr(facts->localDomainName).Utf8();
    char* out = static_cast<char*>(std::calloc(text.size() + 1, 1));
    if (out)
        std::memcpy(out, text.data(), text.size());
    return out;
}
