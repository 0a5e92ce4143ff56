#include "Components/Mmc/Tally/ConnectString.h"

#include "Components/Logging/CallLedger/LedgerSettings.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Registry/Key.h"

namespace KELvo::Tally {

namespace Reg = Platform::Registry;
using Platform::ERROR_FILE_NOT_FOUND;
using Platform::ERROR_MORE_DATA;
using Platform::ERROR_SUCCESS;
using Platform::Registry::KEY_READ;

namespace {

// The buffer stored settings were always read into: 1024 units with the terminator.
constexpr std::size_t kLongestConnectString = 1023;

Platform::LONG ReadValue(const char* keyPath, const char* name, std::string& out)
{
    Reg::Key key;
    if (Platform::LONG rc = Reg::Key::Root(Reg::RootKey::LocalMachine).Open(keyPath, key, KEY_READ); rc != ERROR_SUCCESS)
        return rc;
    std::string text;
    if (Platform::LONG rc = key.QueryString(name, text); rc != ERROR_SUCCESS) return rc;
    if (Platform::Utf8ToUtf16(text).size() > kLongestConnectString) return ERROR_MORE_DATA;
    out = std::move(text);
    return ERROR_SUCCESS;
}

} // namespace

Platform::HRESULT ReadCallLogConnectString(std::string& out)
{
    const std::pair<const char*, const char*> sources[] = {
        {CallLedger::kConfigurationKeyPath, "SnapinConnectString"},
        {CallLedger::kCallLedgerKeyPath, "ConnectString"},
        {CallLedger::kConfigurationKeyPath, "ConnectString"},
    };
    Platform::LONG rc = ERROR_FILE_NOT_FOUND;
    for (const auto& [path, name] : sources) {
        rc = ReadValue(path, name, out);
        if (rc == ERROR_SUCCESS) return Platform::S_OK;
    }
    return Platform::HRESULT_FROM_WIN32(rc);
}

} // namespace KELvo::Tally
