// The property list desktop clients fill for the data channel. The channel carries
// nothing, so the list has no members; it exists so that clients built against the
// interface can still create one.
#pragma once
#include "Components/CallAssistant/LineGate/KELvoLineGate.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

namespace KELvo::LineGate {

class CPropertyList final
    : public Platform::ComObject<CPropertyList, Platform::DispatchImpl<IPropertyList>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IPropertyList>>> {
private:
    CModuleLock m_moduleLock;
};

} // namespace KELvo::LineGate
