#include "Components/AccountBook/Provider/DirectoryEvents.h"

#include "Components/Common/Module/CountedEventSource.h"

namespace KELvo::AccountBook {

namespace {

CCountedEventSource& Source()
{
    static CCountedEventSource source(kEventSourceName);
    return source;
}

} // namespace

CEventSourceOpening::CEventSourceOpening() { Source().Open(); }

CEventSourceOpening::~CEventSourceOpening() { Source().Close(); }

void WriteDirectoryEvent(std::uint16_t category, std::uint32_t id, const std::vector<std::string>& inserts)
{
    Source().Write(category, id, inserts);
}

} // namespace KELvo::AccountBook
