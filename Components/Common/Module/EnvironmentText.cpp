#include "Components/Common/Module/EnvironmentText.h"

#include "Platform/Base/StateFolder.h"

#include <cstdlib>

namespace KELvo {

namespace {

constexpr std::string_view kTempVariable = "KELvoTemp";

// The temporary files of sessions (recordings, attachments) may hold what callers said:
// nobody outside the server's user and group lists or reads the folder.
std::string DefaultTempFolder()
{
    const std::filesystem::path dir = Platform::StatePath("tmp");
    Platform::MakeStateFolder(dir, 0770); // a folder that cannot be made fails where it is used
    return dir.string();
}

} // namespace

std::string ExpandEnvironmentText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('%', at);
        const std::size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
        if (close == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, open - at));
        const std::string name(text.substr(open + 1, close - open - 1));
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value && (*value || name != kTempVariable)) {
            out.append(value);
        } else if (name == kTempVariable) {
            out.append(DefaultTempFolder());
        } else {
            // Left as written; its closing "%" may open the next reference.
            out.append(text.substr(open, close - open));
            at = close;
            continue;
        }
        at = close + 1;
    }
    return out;
}

} // namespace KELvo
