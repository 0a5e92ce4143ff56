// One merge of a script file or a script text, as the merger object runs it: the context is
// reset and set from the mode, the script is run against the store (or traced in test mode),
// and the merger's own connection is committed when all went well.
#pragma once
#include <cstdint>
#include <string>

struct IConfigConnection;

namespace KELvo {

class CMergeContext;
struct MergeError;

enum MergeModeBits : std::int32_t { MergeModeDelete = 1, MergeModeTest = 2, MergeModeLog = 4 };

// True when the script was merged. A supplied connection is never committed: its owner
// decides. Merges in one process run one at a time.
bool MergeFile(CMergeContext& context, const std::u16string& fileName, std::int32_t mode, IConfigConnection* connection);
bool MergeString(CMergeContext& context, const std::u16string& text, std::int32_t mode, IConfigConnection* connection);
// The directory relative names of the next merges resolve against, and the error record of
// the last merge; both wait for a merge running on another thread.
void SetMergeDirectory(CMergeContext& context, const std::u16string& directory);
MergeError LastMergeError(CMergeContext& context);

} // namespace KELvo
