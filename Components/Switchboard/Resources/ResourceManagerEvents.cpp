/*
 * Sends opening, closing and writing through one counted source, built on first use and shared by
 * the resource manager objects, so a report needs no object of its own to write through.
 */
#include "Components/Switchboard/Resources/ResourceManagerEvents.h"

#include "Components/Common/Module/CountedEventSource.h"

namespace KELvo {

namespace {

CCountedEventSource& Source()
{
    static CCountedEventSource source(kResourceManagerEventSource);
    return source;
}

} // namespace

CResourceManagerEventSource::CResourceManagerEventSource() { Source().Open(); }

CResourceManagerEventSource::~CResourceManagerEventSource() { Source().Close(); }

void WriteResourceManagerEvent(std::uint16_t category, std::uint32_t id, const std::vector<std::string>& inserts)
{
    Source().Write(category, id, inserts);
}

} // namespace KELvo
