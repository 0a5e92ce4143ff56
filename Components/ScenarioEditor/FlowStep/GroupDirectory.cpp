/*
 * Looks up switchboard lines and their users through the settings kit. Resolve turns known line
 * names into full entries, while Candidates lists the proxy lines that are not yet taken. Both go
 * through Connect, which opens one connection on first use and keeps it for the life of the
 * object. Names are matched by collation in both directions, so a line counts as taken by the same
 * rule that finds its user.
 */
#include "Components/ScenarioEditor/FlowStep/GroupDirectory.h"

#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Variant.h"

#include <QCollator>

namespace KELvo::FlowStep {

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

// Line names compare in the user's collation.
bool SameName(const Bstr& a, const Bstr& b)
{
    // A result of 0 means equal under the default locale's collation, which need not mean
    // identical characters.
    return QCollator().compare(ToQString(a), ToQString(b)) == 0;
}

class CToolkitGroupDirectory final : public IGroupDirectory {
public:
    // The factory may be empty; Connect then creates the kit through COM.
    explicit CToolkitGroupDirectory(std::function<ComPtr<ISettingsKit>()> makeKit) : makeKit_(std::move(makeKit)) {}

    bool Resolve(const std::vector<Bstr>& names, std::vector<CGroupLine>& out) override
    {
        ComPtr<ICtkSwitchboard> switchboard;
        ComPtr<ICtkSwitchboardLines> lines;
        ComPtr<ICtkUsers> users;
        if (!Connect() || Platform::FAILED(connection_->get_Switchboard(switchboard.Put())) ||
            Platform::FAILED(switchboard->get_Lines(lines.Put())) || Platform::FAILED(connection_->get_Users(users.Put())))
            return false;
        // Cleared only once the connection, lines and users are at hand, so a false return leaves
        // the caller's list untouched.
        out.clear();
        for (const Bstr& name : names) {
            // Starts out as a missing user. A name that does not resolve keeps this text and a
            // null line, so out has one entry per name, in the same order.
            CGroupLine entry{name, ToBstr(UiText(IDS_USER_DOESNT_EXIST)), Bstr(u""), Bstr(u""), nullptr};
            ComPtr<ICtkSwitchboardGenericLine> line;
            ComPtr<ICtkUser> user;
            // Both the line and its user must be found; the user search runs only after the line
            // lookup succeeds.
            if (Platform::SUCCEEDED(lines->get_Item(Platform::Variant(name), line.Put())) && line &&
                (user = UserOfLine(users.Get(), name))) {
                user->get_PrimaryUserDialableAddress(&entry.number);
                user->get_DisplayName(&entry.displayName);
                user->get_Guid(&entry.id);
                entry.line = ComPtr<Platform::IUnknown>(static_cast<Platform::IUnknown*>(line.Get()));
            }
            out.push_back(std::move(entry));
        }
        return true;
    }

    HRESULT Candidates(const std::vector<Bstr>& taken, std::vector<CGroupLine>& out) override
    {
        ComPtr<ICtkSwitchboard> switchboard;
        ComPtr<IEnumCtkSwitchboardLine> lines;
        if (!Connect()) return Platform::E_FAIL;
        HRESULT hr = connection_->get_Switchboard(switchboard.Put());
        if (Platform::SUCCEEDED(hr)) hr = switchboard->EnumerateLines(VLT_PROXY_LINE, lines.Put());
        if (Platform::FAILED(hr)) return hr;
        for (;;) {
            ComPtr<ICtkSwitchboardGenericLine> line;
            std::uint32_t fetched = 0;
            hr = lines->Next(1, line.Put(), &fetched);
            // The end of the enumeration is a success code other than S_OK and is returned as
            // S_OK; a real failure is passed on, with the entries gathered so far left in out.
            if (hr != Platform::S_OK || fetched != 1) return Platform::FAILED(hr) ? hr : Platform::S_OK;
            CGroupLine entry{Bstr(u""), Bstr(u""), Bstr(u""), Bstr(u""), nullptr};
            if (Platform::FAILED(hr = line->get_Name(&entry.lineName))) return hr;
            // Taken lines are dropped before their user is fetched.
            if (std::any_of(taken.begin(), taken.end(), [&](const Bstr& t) { return SameName(t, entry.lineName); }))
                continue;
            ComPtr<ICtkUser> user;
            if (Platform::FAILED(hr = line->get_User(user.Put()))) return hr;
            // A line without a user is still a candidate, with its number, display name and id
            // empty.
            if (user) {
                user->get_PrimaryUserDialableAddress(&entry.number);
                user->get_DisplayName(&entry.displayName);
                user->get_Guid(&entry.id);
            }
            entry.line = ComPtr<Platform::IUnknown>(static_cast<Platform::IUnknown*>(line.Get()));
            // Appends to whatever out already holds; unlike Resolve, this method does not clear
            // it.
            out.push_back(std::move(entry));
        }
    }

private:
    bool Connect()
    {
        if (connection_) return true;
        ComPtr<ISettingsKit> kit;
        if (makeKit_)
            kit = makeKit_();
        else
            Platform::CoCreateInstance(CLSID_SettingsKit, nullptr, Platform::CLSCTX_ALL, IID_ISettingsKit, kit.PutVoid());
        if (!kit || Platform::FAILED(kit->get_Connection(CM_MODE_READWRITE, nullptr, connection_.Put()))) {
            // Left null after a failure so that the next call tries again instead of taking the
            // early return above.
            connection_ = nullptr;
            return false;
        }
        return true;
    }

    // The first normal user whose proxy line has the name.
    static ComPtr<ICtkUser> UserOfLine(ICtkUsers* users, const Bstr& name)
    {
        std::int32_t count = 0;
        if (Platform::FAILED(users->get_Count(&count))) return nullptr;
        // Walks the users one by one, so Resolve can cost up to the number of names times the
        // number of users.
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<ICtkUser> user;
            std::int32_t type = 0;
            ComPtr<ICtkUserProxyLine> proxy;
            ComPtr<ICtkSwitchboardProxyLine> line;
            Bstr lineName;
            // The order matters: each call uses the pointer obtained by the one before, and any
            // failure or null skips just this user.
            if (Platform::FAILED(users->get_Item(Platform::Variant(i), user.Put())) || !user ||
                Platform::FAILED(user->get_Type(&type)) || type != UT_NORMAL_USER ||
                Platform::FAILED(user->get_ProxyLine(proxy.Put())) || !proxy ||
                Platform::FAILED(proxy->get_SwitchboardLine(line.Put())) || !line ||
                Platform::FAILED(line->get_Name(&lineName)))
                continue;
            if (SameName(lineName, name)) return user;
        }
        return nullptr;
    }

    std::function<ComPtr<ISettingsKit>()> makeKit_;
    ComPtr<ICtkConnection> connection_;
};

} // namespace

// Nothing is connected here; the first Resolve or Candidates call does that and reports any
// failure.
std::unique_ptr<IGroupDirectory> MakeToolkitGroupDirectory(std::function<ComPtr<ISettingsKit>()> makeKit)
{
    return std::make_unique<CToolkitGroupDirectory>(std::move(makeKit));
}

} // namespace KELvo::FlowStep
