// What the group hunter's page asks of the configuration: the users behind stored proxy-line
// names, and the proxy lines one may still add. The toolkit's form opens one connection on
// first need and keeps it for the page's life.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Unknown.h"

#include <functional>
#include <memory>
#include <vector>

namespace KELvo {
struct ISettingsKit;
}

namespace KELvo::FlowStep {

// One user to ring: the proxy line's name (what is stored) and what the page shows of the
// user; line is the line object, kept for the selection dialog.
struct CGroupLine {
    Platform::Bstr lineName;
    Platform::Bstr number;
    Platform::Bstr displayName;
    Platform::Bstr id;
    Platform::ComPtr<Platform::IUnknown> line;
};

class IGroupDirectory {
public:
    virtual ~IGroupDirectory() = default;
    // One entry per name, in order: a name whose line or user cannot be found gets the number
    // "Error: This user doesn't exist!" and empty texts. False when the configuration cannot
    // be reached (out is then left alone); a failure part way keeps what was resolved.
    virtual bool Resolve(const std::vector<Platform::Bstr>& names, std::vector<CGroupLine>& out) = 0;
    // The proxy lines whose names are not among taken, with their users (empty texts for a
    // line without one). A failure part way keeps the lines found and gives the error.
    virtual Platform::HRESULT Candidates(const std::vector<Platform::Bstr>& taken, std::vector<CGroupLine>& out) = 0;
};

// The configuration toolkit's, through a toolkit object that makeKit gives (none: the
// registered class).
std::unique_ptr<IGroupDirectory> MakeToolkitGroupDirectory(std::function<Platform::ComPtr<ISettingsKit>()> makeKit = {});

} // namespace KELvo::FlowStep
