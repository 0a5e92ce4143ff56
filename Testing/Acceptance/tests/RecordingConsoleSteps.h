// The recording database's steps of the acceptance cases on the running server: a call the
// call log keeps, filed in the recording database as the supervision module's writer files a
// finished recording (what the called phone heard as its file; the server records no call
// itself), and the recording console in the test's process (offscreen) giving the caller's
// line rights that decide whether the store's selection by the console's account returns the
// call and whether its file plays. Also the end of a console's channels to the server.
//
// Apart from the cases' own sources: the recording console's string ids share names with
// other snap-ins' ones.
#pragma once
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <filesystem>

namespace Testing {

// Where the recorded conversation's file is kept: the recording tree's folder under the
// state root.
std::filesystem::path RecordingFolder();

// What the phone heard in its last call, kept as the conversation's recording.
void KeepRecording(const SoftPhone& phone);

// alice's call to bob filed in the recording database the store reads, as the supervision
// module's writer files a finished recording: the call record and a party on each line.
void FileRecording(const LoggedConversation& logged);

// The recording console on the running server: the administrators find the filed call by
// the store's default; New > Line... offers both lines of the call and alice's is added,
// showing Everyone allowed; the administrators' group denied view and listening on it, the
// call is no longer theirs to find nor to play; allowed again, it is returned again.
void RightsDecideTheSelection(const LoggedConversation& logged, ScriptedPrompter& prompter);

} // namespace Testing
