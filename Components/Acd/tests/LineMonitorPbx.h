// The virtual PBX of the agents monitor's line cases, behind a face of its own: the PBX's
// type library and the distributor's remote-link library declare one category alike, so no
// file includes both.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace KELvo::Acd::Tests {

class CLineMonitorPbx {
public:
    // Lines A (301, the agent's), C (302) and S (303), S the phone set of supervisor
    // KELVO\sue in the user locator. The PBX's clock becomes the module's.
    CLineMonitorPbx();
    ~CLineMonitorPbx();
    CLineMonitorPbx(const CLineMonitorPbx&) = delete;
    CLineMonitorPbx& operator=(const CLineMonitorPbx&) = delete;

    // C calls A and A answers: the GUID of A's call, empty when it did not connect.
    std::u16string ConnectAgentCall();
    // Waits until line S has told the event ("OnCallCreated", "OnCallDeleted") n times; the
    // times it told it.
    std::size_t WaitOnSupervisorLine(const std::string& event, std::size_t n);
    // The times it told it so far.
    std::size_t OnSupervisorLine(const std::string& event);
    void Advance(std::chrono::milliseconds step);
    // Her phone set keeps its number but leaves line S for a line the PBX lacks.
    void MovePhoneSetOffThePbx();
    // What making a new line control for her gives now.
    std::int32_t NewLineControl();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace KELvo::Acd::Tests
