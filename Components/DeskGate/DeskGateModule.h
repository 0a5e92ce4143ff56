// The module object of the gateway process: its class table (DeskGateControl alone, served
// by the singleton class factory, script 101), its application identity (script 201), its
// event source and the lock count whose last release sets the process's stop event.
#pragma once
#include "Components/Common/Module/Module.h"

#include <string_view>

namespace KELvo::DeskGate {

inline constexpr char16_t kEventSource[] = u"Kelvo Tessel Access Engine";
// The service the gateway runs as when no client started it.
inline constexpr char kServiceName[] = "KelvoDeskGate";

CModule& Module();

enum class DeskGateSwitch { None, RegServer, UnregServer };

// The switch of a command line (the arguments after the program's name, joined by blanks):
// from each '-' or '/' in turn the whole rest of the line is compared with the switch names
// without regard to case, so text after a switch's name spoils it and the search goes on.
DeskGateSwitch FindDeskGateSwitch(std::string_view commandLine);

// RegServer: the application identity (its failure does not count), the class, then the
// event source (its failure does not count either). The result is the class's.
HRESULT RegisterDeskGate();
// UnregServer: the same steps, removing.
HRESULT UnregisterDeskGate();

} // namespace KELvo::DeskGate
