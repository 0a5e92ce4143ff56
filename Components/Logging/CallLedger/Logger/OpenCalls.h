// The conversations in progress kept on the state root, so that none is lost with the
// logger's process: while a call identifier has conversations, they are kept in a file of
// their own (<state dir>/callledger/open/<process>-<identifier>), written anew at each
// milestone and removed once the identifier is finalised. A logger loaded after one whose
// process died takes what that process left (a kill, a crash): the conversations that had not
// ended end at that moment, marked as ended by a failure, and go to the call log.
//
// No lock of its own: the logger's lock is held around every call.
#pragma once
#include "Components/Logging/CallLedger/ConversationAssembler.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace KELvo::CallLedger {

// The end state of a conversation whose logger's process died under it: the switchboard's
// "disconnected, failed".
inline constexpr std::int32_t kEndStateFailed = 0x106;

class COpenCalls {
public:
    // The folder of the kept conversations.
    static std::filesystem::path Folder();

    // Keeps the conversations of the identifier as they are now (none: forgets it). A file
    // that cannot be written leaves the call to be logged as usual; only a crash would miss it.
    void Keep(std::int32_t callId, const std::vector<ConversationRecord>& conversations);
    void Forget(std::int32_t callId);

    struct LeftBehind {
        std::int32_t callId = 0;
        std::vector<ConversationRecord> conversations;
    };
    // The conversations kept by processes that have ended, those their parents have not yet
    // collected included (this one and any other that still runs the same program are left
    // alone), each conversation not ended by then ended at `now` with kEndStateFailed; their
    // files are gone afterwards.
    static std::vector<LeftBehind> TakeLeftBehind(double now);

    // The text of a file and back (what Keep writes, what TakeLeftBehind reads); false when
    // the text is no whole file of conversations.
    static std::string Text(const std::vector<ConversationRecord>& conversations);
    static bool Parse(const std::string& text, std::vector<ConversationRecord>& conversations);

private:
    static std::filesystem::path FileOf(pid_t process, std::int32_t callId);
};

} // namespace KELvo::CallLedger
