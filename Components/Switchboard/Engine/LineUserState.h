// A line's do-not-disturb mode and message-waiting indicator are properties of its user in
// the user properties database; the line only mirrors them. This is the line's link to that
// database: the sink the property manager reports changes to, and the subscription cookie.
//
// The sink holds the line without a reference (the property manager would otherwise keep
// the line alive), so the line detaches it before it goes; a report that arrives after that
// is dropped. The property manager may cross processes and report on any thread, so neither
// the sink's lock nor the line lock is held while it is called.
#pragma once
#include "Components/ProfileStore/ProfileStore.h"
#include "Platform/Com/ComPtr.h"

#include <cstdint>
#include <mutex>

namespace KELvo {

class CLineBase;
class CUserPropertySink;

inline constexpr char16_t kDndModeProperty[] = u"DndMode";
inline constexpr char16_t kMessageWaitingProperty[] = u"MessageWaiting";

class CUserPropertyLink {
public:
    CUserPropertyLink();
    ~CUserPropertyLink();
    CUserPropertyLink(const CUserPropertyLink&) = delete;
    CUserPropertyLink& operator=(const CUserPropertyLink&) = delete;

    // The sink that reports to the line (made on first use).
    Platform::ComPtr<IPropertyNotification> Sink(CLineBase* line);
    // Reports no longer reach the line.
    void Detach();

    // Kept under the line lock:
    Platform::ComPtr<Platform::IUnknown> cookie; // the subscription; releasing it ends it
    std::uint64_t bindings = 0;                  // bindings begun, so that a late one loses
    bool dndReported = false;                    // a report applied since the binding began
    bool messageWaitingReported = false;

private:
    std::mutex lock_;
    Platform::ComPtr<CUserPropertySink> sink_;
};

} // namespace KELvo
