// The classes of the statistics module as the registry knows them, in the order of its
// object map.
#pragma once
#include "Platform/Com/CoClassInfo.h"

namespace KELvo::CallStats {

// The fields are the CLSID, the versioned ProgID, the version-independent ProgID and the display
// text. Being inline constexpr, the entry can be included by several sources and still be one
// object, with MakeGuid run at compile time. A registered class is found by its CLSID or ProgID,
// so changing either one cuts off clients that stored the old value.
inline constexpr Platform::CoClassInfo kClassCallStatsConnection{Platform::MakeGuid("{64BD7852-FE14-47EB-BF87-348FC140CF49}"), u"KELvo.ACD.Statistics.Connection.1", u"KELvo.ACD.Statistics.Connection",
                                                   u"CallStats Generic Counter Class", nullptr, 0};
// Its CLSID differs from the connection class's only in the first group, 64BD7854 against
// 64BD7852, so compare that group when copying either.
inline constexpr Platform::CoClassInfo kClassCallStatsCounterHelper{Platform::MakeGuid("{64BD7854-FE14-47EB-BF87-348FC140CF49}"), u"KELvo.ACD.Statistics.CounterHelper.1", u"KELvo.ACD.Statistics.CounterHelper",
                                                   u"CallStats Counter Helper Class", nullptr, 0};
inline constexpr Platform::CoClassInfo kClassXMLCounters{Platform::MakeGuid("{9716D90C-1E1F-462B-B0A1-FDF5B6CFEE79}"), u"KELvo.ACD.XMLCounters.1", u"KELvo.ACD.XMLCounters",
                                                   u"ACDXMLCounters Class", nullptr, 0};
inline constexpr Platform::CoClassInfo kClassTriggerCounters{Platform::MakeGuid("{A6139D8A-462B-467F-82AD-806ADD80FD30}"), u"KELvo.ACD.TriggerCounters.1", u"KELvo.ACD.TriggerCounters",
                                                   u"ACDTriggerCounters Class", nullptr, 0};
inline constexpr Platform::CoClassInfo kClassServiceLevelCounters{Platform::MakeGuid("{22598382-5A96-41E8-898F-AFBCF048A982}"), u"KELvo.ACD.ServiceLevelCounters.1", u"KELvo.ACD.ServiceLevelCounters",
                                                   u"ACDServiceLevelCounters Class", nullptr, 0};
// The constant says factory, but the registered name is SimpleCounters; clients look up the
// ProgID, not the constant.
inline constexpr Platform::CoClassInfo kClassSimpleCounterFactory{Platform::MakeGuid("{20342EDD-9258-4A1A-8D45-2731D9EA61FE}"), u"KELvo.ACD.SimpleCounters.1", u"KELvo.ACD.SimpleCounters",
                                                   u"ACDSimpleCounters Class", nullptr, 0};
inline constexpr Platform::CoClassInfo kClassVerticalStorageCounters{Platform::MakeGuid("{A767166D-100B-43FC-9E3C-F5AF4A8D4855}"), u"KELvo.ACD.VerticalStorageCounters.1", u"KELvo.ACD.VerticalStorageCounters",
                                                   u"ACDVerticalStorageCounters Class", nullptr, 0};
inline constexpr Platform::CoClassInfo kClassStatisticsCalculator{Platform::MakeGuid("{1481DDCD-A2BF-49C8-8BBA-D5B9C49745D3}"), u"KELvo.ACD.StatisticsCalculator.1", u"KELvo.ACD.StatisticsCalculator",
                                                   u"CallStatsCalculator Class", nullptr, 0};
// One digit separates this CLSID from that of the trigger counters: A6139D8B here, A6139D8A there.
// Two classes with one CLSID would overwrite each other's registration.
inline constexpr Platform::CoClassInfo kClassTriggerCounterDurationSummator{Platform::MakeGuid("{A6139D8B-462B-467F-82AD-806ADD80FD30}"), u"KELvo.ACD.TriggerCounterDurationSummator.1", u"KELvo.ACD.TriggerCounterDurationSummator",
                                                   u"ACDTriggerCounterDurationSummator Class", nullptr, 0};
// This ProgID sits under KELvo.ACD.Statistics, like those of the connection and the counter
// helper, while the other counters are registered directly under KELvo.ACD.
inline constexpr Platform::CoClassInfo kClassFieldCounters{Platform::MakeGuid("{06535588-4103-459B-B54C-8F064310EE3E}"), u"KELvo.ACD.Statistics.FieldCounters.1", u"KELvo.ACD.Statistics.FieldCounters",
                                                   u"CallStats Field Counter Class", nullptr, 0};

} // namespace KELvo::CallStats
