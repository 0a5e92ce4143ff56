// The calling thread's error description, for the messages of failed test assertions.
#pragma once
#include "Platform/Com/ErrorInfo.h"

#include <string>

namespace Testing {

inline std::string ErrorDescription()
{
    Platform::ComPtr<Platform::IErrorInfo> info;
    Platform::GetErrorInfo(0, info.Put());
    Platform::Bstr text;
    if (info) info->GetDescription(&text);
    return text.Utf8();
}

} // namespace Testing
