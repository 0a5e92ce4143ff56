// Where the call log's settings live.
#pragma once

namespace KELvo::CallLedger {

// ConnectString, EnableSystemLog, EnableUserLog, Verbose and TransferDelay.
inline constexpr char kCallLedgerKeyPath[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\CallLedger";
// The configuration store's ConnectString, the one every component starts from.
inline constexpr char kConfigurationKeyPath[] =
    "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Configuration";

} // namespace KELvo::CallLedger
