// The do-not-call lists: a catalogue of lists (ZEZOutboundDNCListManager) and the lists
// (ZEZOutboundDNCList), kept in the distributor database named by the ACD settings'
// ConnectString (the catalogue table DNC_Lists and one table per list) and, per list, as
// an in-memory number set read on first use.
//
// Lock order: a list's numbers lock, then its object lock, then (only once both are
// released) the catalogue's lock. Changing a list or the catalogue needs the role
// administrators of the caller's token; a call from inside the process passes.
#pragma once
#include "Components/Acd/Outbound/OutDialer/OutDialer.h"
#include "Platform/Com/Guid.h"

#include <string>

namespace KELvo::Outbound {

// The suffix of a list's table: its GUID as four little-endian 32-bit words of eight
// lower-case hexadecimal digits each.
std::string DncTableSuffix(const Platform::GUID& id);

// A manager with the catalogue read from the database; the read's failure as its HRESULT.
Platform::HRESULT CreateDncListManager(ZEZOutboundDNCListManager** out);

// Installs the module's tables in the database of that connection string.
void InstallOutboundSchema(const std::string& connectString);

} // namespace KELvo::Outbound
