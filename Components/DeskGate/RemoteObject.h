// The channel's interfaces (IKelvoRemoteObject and its event sink) for code that also uses
// server objects whose libraries take the suite's component category from the configuration
// store's library: the channel's library declares the same category itself, so its two names
// are kept apart here. Include this before any other header that brings in the channel's
// library.
#pragma once
#define CATID_KelvoComponents CATID_KelvoComponents_OfRemoteLink
#define CategoryInfo_CATID_KelvoComponents CategoryInfo_CATID_KelvoComponents_OfRemoteLink
#include "Components/ClientServer/RemoteLink/RemoteLink.h"
#undef CATID_KelvoComponents
#undef CategoryInfo_CATID_KelvoComponents
