// The alert service's three classes: AlarmDesk, which any process creates and which hands
// out the one service of the server (created as AlarmDeskInt in the distributor's process);
// AlarmDeskInt, which forwards every call to the process's one service and keeps it while
// any of them lives; and AlarmDeskAO, the active object that starts it.
#pragma once
#include "Components/Acd/AlarmDesk/AlarmDeskService.h"

namespace KELvo::Acd {

// The creators of the module's object map.
Platform::HRESULT CreateAlarmDeskProxy(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);
Platform::HRESULT CreateAlarmDeskInt(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);
Platform::HRESULT CreateAlarmDeskAO(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

// How the process's service reaches the distributor (tests hand in a stand-in; empty: the
// connection object). Only while no service lives.
void SetAlarmDeskConnectionMaker(CAlarmDesk::ConnectionMaker maker);

} // namespace KELvo::Acd
