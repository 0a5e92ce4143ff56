// The LineBridge provider object: how it reaches the engine in the manager's process,
// the connection thread that keeps that connection and rebuilds it, the line count it
// reports, its shutdown, and how it reads destination addresses.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Telephony/ServiceProvider.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace KELvo {

class CKelvoTSPServiceProvider final : public Platform::Telephony::CServiceProvider {
public:
    using LONG = Platform::LONG;
    using DWORD = Platform::DWORD;

    CKelvoTSPServiceProvider();
    ~CKelvoTSPServiceProvider() override;

    LONG CheckDialString(Platform::Telephony::CTSPILineConnection* line, Platform::Telephony::CTSPIAddressInfo* address,
                         const char16_t* digits, std::vector<Platform::Telephony::DialInfo>& entries, DWORD country,
                         const char16_t* validChars) override;
    std::u16string ConvertDialableNumber(const char16_t* number) override;
    LONG EnumDevices(DWORD providerId, DWORD& numLines, DWORD& numPhones) override;
    LONG ProviderShutdown(DWORD tspiVersion, Platform::Telephony::CTSPIDevice* device) override;
    Platform::Sync::Clock& GetClock() override;
    DWORD GetTickCount() override;

    // How the engine is reached: the default asks the active object manager for the
    // working-object pool at "Switchboard" (without loading it) and the pool for the
    // engine. Null means no engine now. A test hands in its own.
    using Connector = std::function<Platform::ComPtr<IVirtualPBX>()>;
    void SetConnector(Connector connector);

    void ConnectSwitchboard();
    bool IsServerUp();
    bool IsSwitchboardAlive();
    void DisconnectSwitchboard(bool notified);
    void ReattachDevices();
    Platform::ComPtr<IVirtualPBX> Switchboard();
    // Ends the connection thread (the last device's shutdown does it).
    void StopConnectionThread();

private:
    void ConnectionThread();

    Platform::ComPtr<IVirtualPBX> switchboard_;
    Connector connector_;
    std::mutex stopLock_;
    std::condition_variable stopChanged_;
    bool stop_ = false;
    bool started_ = false;
    std::thread thread_;
};

// The provider object of the module (one per process that loads it).
CKelvoTSPServiceProvider& TheProvider();

} // namespace KELvo
