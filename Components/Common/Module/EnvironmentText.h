// Text that names environment variables as "%NAME%", expanded for this process, as the
// settings and the blocks that write files give folders.
#pragma once
#include <string>
#include <string_view>

namespace KELvo {

// Each "%NAME%" replaced by the variable's value; a name that is not set stays as written,
// and so does a "%" without a closing one. KELvoTemp, when it is not set or empty, is the folder
// "tmp" under the state root, made (for the server's user and group only) when missing.
std::string ExpandEnvironmentText(std::string_view text);

} // namespace KELvo
