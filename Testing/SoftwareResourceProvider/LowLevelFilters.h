// The provider's low-level player and recorder: the filter classes its stream players and
// recorders name (FilterCLSID). A player keeps the audio pushed to it; a recorder fills
// the buffers with the signal the test gave; both report each buffer, the player's end
// marker included, on a thread of their own, and every buffer still held after Stop.
#pragma once
#include "Platform/Com/CoClassInfo.h"
#include "Platform/Com/MediaFilter.h"
#include "Platform/Com/Module.h"
#include "Testing/SoftwareResourceProvider/SoftwareProviderControl.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo::Software {

inline constexpr Platform::GUID CLSID_LowLevelPlayer = Platform::MakeGuid("{64BAF9B8-631A-47AF-AF67-64876AB35A83}");
inline constexpr Platform::GUID CLSID_LowLevelRecorder = Platform::MakeGuid("{64BAF9B8-631A-47AF-AF67-64876AB35A84}");
extern const Platform::CoClassInfo ClassInfo_LowLevelPlayer;
extern const Platform::CoClassInfo ClassInfo_LowLevelRecorder;
Platform::HRESULT CreateLowLevelPlayer(Platform::IUnknown* outer, Platform::REFIID iid, void** ppv);
Platform::HRESULT CreateLowLevelRecorder(Platform::IUnknown* outer, Platform::REFIID iid, void** ppv);

// What a stream player's or recorder's filters share with the test, per resource.
struct CFilterState {
    std::mutex mutex; // guards the fields below
    ISoftwareProviderControl::FilterBehaviour behaviour;
    std::vector<std::uint8_t> played;
    std::vector<std::uint8_t> signal;
    std::size_t signalAt = 0;
    std::vector<std::string> reports;
    // The filters alive over the resource hear a change of `withhold` through this.
    std::vector<std::weak_ptr<struct CFilterChannel>> channels;
    void WithholdChanged();
};

} // namespace KELvo::Software
