// How the module's remote objects answer calls by name (InvokeMethod): "get_" and "put_"
// followed by a property name, operations by their exact name with several arguments as a
// one-dimensional VARIANT array, and the distributor's actions ("DoAction", "DoAction_"
// followed by the action) whose results come back as the event "ActionResult_" followed by
// the action's name. Every call runs as the server: the caller was admitted already.
#pragma once
#include "Components/Common/Module/ThreadToken.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Variant.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::Acd::Desk {

// The answer of an object that knows no such name (the Win32 procedure-not-found error).
inline constexpr Platform::HRESULT kProcedureNotFound = KELVO_HR(0x8007007F);

struct RemoteCallName {
    enum Kind { Get, Put, Operation } kind = Operation;
    std::u16string_view name; // the property, or the whole name of an operation
};
RemoteCallName ParseRemoteCallName(std::u16string_view method);

// The first `count` arguments of an operation that takes several; a value that is no
// one-dimensional VARIANT array, or holds fewer, raises E_INVALIDARG with the failed check.
std::vector<Platform::Variant> OperationArguments(const Platform::Variant& in, std::size_t count);

// An action call: "DoAction" names the action by its value (converted to a string) and
// passes no value; "DoAction_" followed by a name passes the value. False for other names;
// a value that does not convert raises its HRESULT.
bool ParseActionCall(std::u16string_view method, const Platform::Variant& in, std::u16string& action,
                     Platform::Variant& value);

// The event that carries an action's result, and its data: {result, cookie as VT_I4}.
std::u16string ActionResultEventName(std::u16string_view action);
Platform::Variant ActionResultData(const Platform::Variant& result, std::int32_t cookie);

// Runs the body of an InvokeMethod as the server and returns its HRESULT with the error
// information set.
template <class Body>
Platform::HRESULT InvokeAsServer(Body&& body)
{
    return Platform::ComBoundary([&] {
        Security::CServerScope asServer;
        body();
    });
}

} // namespace KELvo::Acd::Desk
