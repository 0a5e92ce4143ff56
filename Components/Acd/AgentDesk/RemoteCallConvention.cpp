#include "Components/Acd/AgentDesk/RemoteCallConvention.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/SafeArray.h"

namespace KELvo::Acd::Desk {

using namespace Platform;

namespace {
constexpr std::u16string_view kGet = u"get_";
constexpr std::u16string_view kPut = u"put_";
constexpr std::u16string_view kDoAction = u"DoAction";
constexpr std::u16string_view kDoActionNamed = u"DoAction_";
} // namespace

RemoteCallName ParseRemoteCallName(std::u16string_view method)
{
    if (method.starts_with(kGet)) return {RemoteCallName::Get, method.substr(kGet.size())};
    if (method.starts_with(kPut)) return {RemoteCallName::Put, method.substr(kPut.size())};
    return {RemoteCallName::Operation, method};
}

std::vector<Variant> OperationArguments(const Variant& in, std::size_t count)
{
    if (in.Type() != (VT_ARRAY | VT_VARIANT) || !in.Array() || in.Array()->Dims() != 1)
        ThrowComErrorDescription(E_INVALIDARG, std::string_view("Assertion failed - vtValueIn->vt ==(VT_ARRAY|VT_VARIANT)"));
    const auto items = in.Array()->Elements();
    if (items.size() < count)
        ThrowComErrorDescription(E_INVALIDARG, "Assertion failed - vtValueIn->parray->rgsabound[0].cElements>=" +
                                                   std::to_string(count));
    return std::vector<Variant>(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count));
}

bool ParseActionCall(std::u16string_view method, const Variant& in, std::u16string& action, Variant& value)
{
    if (method.starts_with(kDoActionNamed)) {
        action = std::u16string(method.substr(kDoActionNamed.size()));
        value = in;
        return true;
    }
    if (method != kDoAction) return false;
    Variant name;
    CheckComResult(ChangeType(name, in, VT_BSTR));
    action = std::u16string(name.Str().View());
    value = Variant();
    return true;
}

std::u16string ActionResultEventName(std::u16string_view action) { return u"ActionResult_" + std::u16string(action); }

Variant ActionResultData(const Variant& result, std::int32_t cookie)
{
    SafeArray data(VT_VARIANT, 2);
    CheckComResult(data.Put({0}, result));
    CheckComResult(data.Put({1}, Variant(cookie)));
    return Variant::FromArray(std::move(data));
}

} // namespace KELvo::Acd::Desk
