// The host of active objects (_IORBHost): creates an active object's class in process,
// wraps it in a working-object pool when the class is in the pool category, and builds the
// active proxy that clients will hold. The manager builds one when it is constructed and
// creates every active object through it.
//
// Init publishes a host name for the tray monitor in the shared block
// "Global\ORBHostName-<pid>" (260 bytes: UTF-16 with its NUL, cut to 129 characters).
#pragma once
#include "Components/Orb/Orb.h"
#include "Platform/Com/ComPtr.h"

#include <string>

namespace KELvo::Orb {

// The event source every event of the manager process is written under.
inline constexpr const char* kManagerEventSource = "Kelvo Active Object Manager";

// The shared block's name for a process: "Global\ORBHostName-%d".
std::string HostNameBlockName(std::uint32_t processId);

// A new in-process host. The pool classes are the classes registered in the category
// "KELvo Working Object Pools" now; classes registered later are not pools for this host.
// Throws ComError when the categories cannot be read.
Platform::ComPtr<_IORBHost> CreateLocalHost();

// What a failed in-process creation of an active object's class gives: a warning event
// ORB_E_CREATE_FAILED under the manager's source and a ComError of that code, both with the
// CLSID, the class's display name, the code ("%08x") and the code's message text.
[[noreturn]] void ThrowCreateFailed(const Platform::CLSID& clsid, Platform::HRESULT hr);

} // namespace KELvo::Orb
