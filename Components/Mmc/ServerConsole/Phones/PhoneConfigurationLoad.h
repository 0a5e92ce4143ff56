// The console's loading of the phone configuration, with its error shown.
#pragma once

namespace KELvo::ServerConsole {

// Loads the phone configuration for the snap-in's module. On a failure shows the error in a
// message box of its own (no owner, caption "SIP phones") and answers false.
bool LoadPhoneConfiguration();

} // namespace KELvo::ServerConsole
