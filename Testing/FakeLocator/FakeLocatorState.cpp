#include "Testing/FakeLocator/FakeLocatorRecords.h"

namespace Testing {

using namespace FakeLocatorParts;

// ---- State ---------------------------------------------------------------------------

template <class T, class F>
static ComPtr<T> FindIn(const std::vector<ComPtr<T>>& records, F&& matches)
{
    for (const ComPtr<T>& r : records)
        if (matches(r->Values())) return r;
    return nullptr;
}

ComPtr<CUser> State::FindUserById(const Bstr& id) const
{
    std::lock_guard lock(mutex);
    return FindIn(users, [&](const LmUserInfo& v) { return Matches(v.strUserId, id); });
}

ComPtr<CUser> State::FindUserByLogonName(const Bstr& name) const
{
    std::lock_guard lock(mutex);
    return FindIn(users, [&](const LmUserInfo& v) { return Matches(v.strLogonName, name); });
}

ComPtr<CLine> State::FindLineById(const Bstr& id) const
{
    std::lock_guard lock(mutex);
    return FindIn(lines, [&](const LmLineInfo& v) { return Matches(v.strLineId, id); });
}

ComPtr<CLine> State::FindLineByNumber(const Bstr& number) const
{
    std::lock_guard lock(mutex);
    return FindIn(lines, [&](const LmLineInfo& v) {
        return !v.strDialableNumber.Empty() && Matches(v.strDialableNumber, number);
    });
}

ComPtr<CTerminal> State::FindTerminalByNumber(const Bstr& number) const
{
    std::lock_guard lock(mutex);
    return FindIn(terminals, [&](const LmTerminalInfo& v) { return Matches(v.strDialableNumber, number); });
}

ComPtr<CTerminal> State::FindTerminalByWorkstation(const Bstr& alias) const
{
    std::lock_guard lock(mutex);
    return FindIn(terminals, [&](const LmTerminalInfo& v) {
        std::u16string_view rest = v.strWorkstationAliases.View();
        while (!alias.IsNull()) {
            const std::size_t end = rest.find(u';');
            const std::u16string_view piece = rest.substr(0, end);
            if (!piece.empty() && SameKey(piece, alias.View())) return true;
            if (end == std::u16string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        return false;
    });
}

std::vector<ComPtr<CUser>> State::UsersAt(const Bstr& terminalNumber) const
{
    std::vector<ComPtr<CUser>> at;
    std::lock_guard lock(mutex);
    for (const ComPtr<CUser>& u : users)
        if (Matches(u->Values().strTerminal, terminalNumber)) at.push_back(u);
    return at;
}

std::vector<ComPtr<CLine>> State::LinesOwnedBy(const Bstr& userId) const
{
    std::vector<ComPtr<CLine>> owned;
    std::lock_guard lock(mutex);
    for (const ComPtr<CLine>& l : lines) {
        const LmLineInfo v = l->Values();
        if (IsVirtualKind(v.Kind) && Matches(v.strCurrentOwner, userId)) owned.push_back(l);
    }
    return owned;
}

void State::Deliver(LM_EVENT event, ILmUserInfo* user, ILmLineInfo* line, const Bstr& terminal,
                    std::optional<DWORD> only) const
{
    std::vector<ComPtr<ILmNotificationEvent>> sinks;
    {
        std::lock_guard lock(mutex);
        for (const auto& [cookie, s] : subscribers)
            if ((!only || *only == cookie) && s.filter && (*s.filter & event)) sinks.push_back(s.sink);
    }
    for (const ComPtr<ILmNotificationEvent>& sink : sinks) sink->OnLmEvent(event, user, line, terminal);
}

} // namespace Testing
