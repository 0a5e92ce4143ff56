/*
 * Reads and writes single registry values below a fixed machine-wide root for scripts. Both
 * directions first pass the name through Split, which checks it and yields the key path and value
 * name. A read falls back to the caller's default and maps the stored type to a Variant; a write
 * picks the stored type from the Variant it is given.
 */
#include "Components/ServiceBlocks/Scripting/ScriptSettings.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Registry/Key.h"

namespace KELvo::Scripting {

namespace {

namespace Reg = Platform::Registry;
using Platform::Bstr;
using Platform::Variant;

constexpr std::string_view kRoot = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Applications";
constexpr std::size_t kMaxPath = 260;
// The largest stored value a read takes, in bytes as stored.
constexpr std::size_t kMaxValueBytes = 2048;

struct SettingName {
    std::string key;
    std::string value;
};

// Cuts at the last backslash: "A\B\C" gives key A\B below the root and value C, while "Timeout"
// gives the root itself and value Timeout. "A\" is accepted with an empty value name; a lone
// backslash leaves both parts empty and is refused. Names of 260 characters or more are refused
// too.
SettingName Split(const Bstr& name)
{
    if (name.IsNull()) ThrowAssertionFailed(Platform::E_INVALIDARG, "pInName");
    if (!(name.Length() < kMaxPath)) ThrowAssertionFailed(Platform::E_INVALIDARG, "ocslen( pInName ) < _MAX_PATH");
    const std::u16string_view text = name.View();
    const std::size_t slash = text.rfind(u'\\');
    const std::u16string_view keyPath = slash == std::u16string_view::npos ? std::u16string_view() : text.substr(0, slash);
    const std::u16string_view valueName = slash == std::u16string_view::npos ? text : text.substr(slash + 1);
    if (!(!keyPath.empty() || !valueName.empty())) ThrowAssertionFailed(Platform::E_INVALIDARG, "*pKey || *pName");
    SettingName result;
    result.key = std::string(kRoot);
    if (!keyPath.empty()) result.key += "\\" + Platform::Utf16ToUtf8(keyPath);
    result.value = Platform::Utf16ToUtf8(valueName);
    return result;
}

[[noreturn]] void ThrowWin32(long error)
{
    ThrowComError(HresultFromWin32(error));
}

} // namespace

Variant ReadScriptSetting(const Bstr& name, const Variant* byDefault)
{
    const SettingName setting = Split(name);
    const Variant fallback = byDefault ? *byDefault : Variant();
    Reg::Key key;
    // Any failure to open the key gives the default, not only a missing key; from here on only a
    // missing value does.
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(setting.key, key, Reg::KEY_QUERY_VALUE) != 0) return fallback;
    Reg::ValueData data;
    const long rc = key.QueryValue(setting.value, data);
    if (rc == Platform::ERROR_FILE_NOT_FOUND) return fallback;
    if (rc != 0) ThrowWin32(rc);
    if (data.bytes.size() > kMaxValueBytes) ThrowWin32(Platform::ERROR_MORE_DATA);
    switch (data.type) {
    case Reg::REG_SZ:
    case Reg::REG_EXPAND_SZ: {
        std::string text;
        if (long r = key.QueryString(setting.value, text); r != 0) ThrowWin32(r);
        return Variant(Bstr::FromUtf8(text));
    }
    case Reg::REG_DWORD: {
        std::uint32_t number = 0;
        if (long r = key.QueryDword(setting.value, number); r != 0) ThrowWin32(r);
        // The bits are kept, so a stored 3000000000 reads back as -1294967296.
        return Variant(static_cast<std::int32_t>(number));
    }
    default:
        ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Unknown stored type"));
    }
}

void WriteScriptSetting(const Bstr& name, const Variant& value)
{
    const SettingName setting = Split(name);
    Reg::Key key;
    if (long rc = Reg::Key::Root(Reg::RootKey::LocalMachine).Create(setting.key, key, Reg::KEY_READ | Reg::KEY_WRITE); rc != 0)
        ThrowWin32(rc);
    long rc = 0;
    // A string is stored as text even when it looks like a number. Other types become a DWORD if
    // they convert to VT_UI4, and text otherwise.
    if (value.Type() == Platform::VT_BSTR) {
        rc = key.SetString(setting.value, value.Str().Utf8());
    } else if (Variant number; Platform::SUCCEEDED(Platform::ChangeType(number, value, Platform::VT_UI4))) {
        rc = key.SetDword(setting.value, number.UI4());
    } else {
        Variant text;
        if (HRESULT hr = Platform::ChangeType(text, value, Platform::VT_BSTR); Platform::FAILED(hr)) ThrowComError(hr);
        rc = key.SetString(setting.value, text.Str().Utf8());
    }
    if (rc != 0) ThrowWin32(rc);
}

} // namespace KELvo::Scripting
