#include "Components/Switchboard/Engine/EngineEvents.h"

#include "Components/Common/Module/CountedEventSource.h"

namespace KELvo {

namespace {

CCountedEventSource& Source()
{
    static CCountedEventSource source(kEngineEventSource);
    return source;
}

} // namespace

CEngineEventSource::CEngineEventSource() { Source().Open(); }

CEngineEventSource::~CEngineEventSource() { Source().Close(); }

void WriteEngineEvent(std::uint16_t category, std::uint32_t id, const std::vector<std::string>& inserts)
{
    Source().Write(category, id, inserts);
}

} // namespace KELvo
