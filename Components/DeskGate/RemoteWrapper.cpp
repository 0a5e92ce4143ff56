#include "Components/DeskGate/RemoteWrapper.h"

#include "Components/ClientServer/RemoteLink/CallerAccount.h"
#include "Platform/Com/Guid.h"
#include "Platform/Ipc/CallContext.h"

#include <atomic>
#include <string>

namespace KELvo::DeskGate {

namespace {
std::atomic<bool> g_freeIdleModules{false};
} // namespace

void FreeIdleModulesOnRelease(bool on) noexcept
{
    g_freeIdleModules = on;
}

void FreeIdleModules() noexcept
{
    if (g_freeIdleModules.load()) Platform::CoFreeUnusedLibraries();
}

int SelectMethod(const Bstr& name, std::initializer_list<std::u16string_view> names)
{
    if (name.IsNull()) return -1;
    std::u16string_view text = name.View();
    if (const auto nul = text.find(u'\0'); nul != std::u16string_view::npos) text = text.substr(0, nul);
    int at = 0;
    for (const std::u16string_view candidate : names) {
        if (candidate == text) return at;
        ++at;
    }
    return -1;
}

HRESULT NoSuchMethod() noexcept
{
    Platform::SetErrorInfo(0, nullptr);
    return Platform::E_NOTIMPL;
}

void ThrowAssertion(std::string_view condition)
{
    ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - " + std::string(condition));
}

void ThrowServerError(HRESULT hr)
{
    ThrowComError(hr);
}

SafeArray CheckArgumentArray(const Variant* in, std::size_t count, const ArrayCheckTexts& texts)
{
    const Variant args = in ? *in : Variant();
    if (!(args.Type() & Platform::VT_ARRAY) || !args.Array()) ThrowAssertion(texts.isArray);
    const SafeArray& array = *args.Array();
    if (array.Bounds().empty() || array.Bounds()[0].cElements == 0) ThrowAssertion(texts.notEmpty);
    Platform::LONG lower = 0, upper = 0;
    CheckServerResult(array.GetLBound(1, &lower));
    CheckServerResult(array.GetUBound(1, &upper));
    if (static_cast<std::int64_t>(upper) - lower + 1 != static_cast<std::int64_t>(count)) ThrowAssertion(texts.count);
    return array;
}

namespace {

void RequireElementType(const SafeArray& array, Platform::VARTYPE vt)
{
    if (array.ElementType() != vt) ThrowServerError(Platform::E_INVALIDARG);
}

Variant Element(const SafeArray& array, std::size_t index)
{
    Variant v;
    CheckServerResult(array.Get({static_cast<Platform::LONG>(index)}, &v));
    return v;
}

} // namespace

std::vector<Bstr> StringElements(const SafeArray& array, std::size_t count)
{
    RequireElementType(array, Platform::VT_BSTR);
    std::vector<Bstr> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(Element(array, i).Str());
    return out;
}

std::vector<std::int32_t> IntegerElements(const SafeArray& array, std::size_t count)
{
    RequireElementType(array, Platform::VT_I4);
    std::vector<std::int32_t> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(Element(array, i).I4());
    return out;
}

std::vector<Variant> ConvertedElements(const SafeArray& array, std::initializer_list<Platform::VARTYPE> types)
{
    RequireElementType(array, Platform::VT_VARIANT);
    std::vector<Variant> out;
    std::size_t i = 0;
    for (const Platform::VARTYPE vt : types) {
        Variant v = Element(array, i++);
        CheckServerResult(Platform::ChangeType(v, v, vt));
        out.push_back(std::move(v));
    }
    return out;
}

CDesktopCaller CDesktopCaller::Current()
{
    CDesktopCaller caller;
    const std::string* account = RemoteLink::CurrentCallerAccount();
    const Platform::Security::Token* token = Security::ThreadImpersonationToken();
    if (!token) token = Platform::Ipc::CallerToken();
    if (account && token) {
        caller.token_ = *token;
        caller.account_ = *account;
    }
    return caller;
}

void CDesktopCaller::Run(const std::function<void()>& body) const
{
    if (!token_) {
        body();
        return;
    }
    RemoteLink::RunAsClient(*token_, account_, body);
}

Bstr RegistryForm(const Platform::GUID& clsid)
{
    return Bstr::FromUtf8(Platform::GuidToString(clsid));
}

} // namespace KELvo::DeskGate
