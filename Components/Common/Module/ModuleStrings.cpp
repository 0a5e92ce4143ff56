#include "Components/Common/Module/ModuleStrings.h"

#include "Platform/EventLog/MessageTable.h"

namespace KELvo {

Platform::Bstr LoadModuleString(unsigned id)
{
    namespace Log = Platform::EventLog;
    std::optional<std::string> text = Log::LoadString(Log::ThisModule(), id);
    return text ? Platform::Bstr::FromUtf8(*text) : Platform::Bstr();
}

} // namespace KELvo
