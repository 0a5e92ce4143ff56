// The steps a desktop's test takes over its DeskGateClient: the arrays the gateway's
// methods take and give, the events followed in order until one is heard, the calls and
// parties as the events tell them, and the check that her call is a conversation.
#pragma once
#include "Components/Switchboard/Model/SwitchboardSharedTypes.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/Variant.h"
#include "Testing/DeskGateClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Testing {

// An array of strings, as the gateway's methods take their arguments.
inline Platform::Variant Strings(const std::vector<std::u16string>& items)
{
    Platform::SafeArray a(Platform::VT_BSTR, static_cast<Platform::ULONG>(items.size()), 0);
    for (std::size_t i = 0; i < items.size(); ++i)
        a.Put({static_cast<Platform::LONG>(i)}, Platform::Variant(Platform::Bstr(items[i])));
    return Platform::Variant::FromArray(std::move(a));
}

// The elements of an array, in order; none for anything else.
inline std::vector<Platform::Variant> Elements(const Platform::Variant& v)
{
    std::vector<Platform::Variant> out;
    if (!v.IsArray() || !v.Array()) return out;
    for (Platform::LONG i = 0; i < static_cast<Platform::LONG>(v.Array()->Count()); ++i) {
        Platform::Variant e;
        v.Array()->Get({i}, &e);
        out.push_back(std::move(e));
    }
    return out;
}

// The answer of whatever answers the probe (its 8-byte magic, then zeros) on loopback at the
// port; empty when none came.
inline std::vector<std::uint8_t> Probe(std::uint16_t port, const void* magic)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    std::uint8_t probe[16] = {};
    std::memcpy(probe, magic, 8);
    std::vector<std::uint8_t> answer(512);
    for (int attempt = 0; attempt < 20; ++attempt) {
        ::sendto(fd, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 500) == 1) {
            const ssize_t n = ::recv(fd, answer.data(), answer.size(), 0);
            ::close(fd);
            answer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            return answer;
        }
    }
    ::close(fd);
    return {};
}

// A desktop's call as its events tell it: the events in order until one is heard, and the
// calls and parties they name (the call of hers heard last, each party's last state by call).
class DesktopCall {
public:
    using Event = DeskGateClient::Event;

    explicit DesktopCall(DeskGateClient& desk) : desk_(desk) {}

    // The data of the first event so named for which the test holds, the ones before it
    // passed over; empty when none came within a minute.
    Platform::Variant Heard(const std::u16string& name, const std::function<bool(const Platform::Variant&)>& test)
    {
        for (;;) {
            while (!pending_.empty()) {
                const auto e = pending_.front();
                pending_.erase(pending_.begin());
                if (e.Name() == name && test(e.Data())) return e.Data();
            }
            pending_ = desk_.WaitEvents(1, std::chrono::seconds(60));
            if (pending_.empty()) return Platform::Variant();
        }
    }

    // The proxy line of her lines that her phone set announces; empty when none came.
    std::u16string ProxyLine()
    {
        const Platform::Variant proxy = Heard(u"OnLineAdded", [](const Platform::Variant& d) {
            const auto e = Elements(d);
            return e.size() == 5 && e[0].Type() == Platform::VT_BSTR &&
                   std::u16string(e[0].Str().View()).find(u"Proxy") != std::u16string::npos;
        });
        if (proxy.IsEmpty()) return {};
        return std::u16string(Elements(proxy)[0].Str().View());
    }

    // From here on the events are taken into the calls and parties; `mine` is her party, as
    // "MakeCall2" gave it.
    void Follow(const Platform::Variant& mine)
    {
        mine_ = mine;
        for (const auto& e : pending_) Take(e);
        pending_.clear();
    }

    // Takes the events until the test's channel says 'a'; false when it says anything else.
    bool TakeUntilTold(int channel)
    {
        for (;;) {
            for (const auto& e : desk_.WaitEvents(1, std::chrono::milliseconds(100))) Take(e);
            pollfd fd{channel, POLLIN, 0};
            if (::poll(&fd, 1, 0) == 1) {
                char c = 0;
                return ::read(channel, &c, 1) == 1 && c == 'a';
            }
        }
    }

    // Her call is a conversation: her own party and the far end connected. The events of its
    // last changes may still be on their way: they are waited for up to 30 s.
    bool AwaitConversation()
    {
        for (const auto& e : desk_.TakeEvents()) Take(e);
        const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!Conversation() && std::chrono::steady_clock::now() < patience)
            for (const auto& e : desk_.WaitEvents(1, std::chrono::milliseconds(500))) Take(e);
        return Conversation();
    }

    bool Conversation() const
    {
        if (hers_.empty() || !calls_.contains(hers_)) return false;
        const auto parties = states_.find(hers_);
        if (parties == states_.end()) return false;
        const auto own = parties->second.find(std::u16string(mine_.Str().View()));
        return own != parties->second.end() && own->second == KELvo::CCR_STATE_CONNECTED &&
               std::count_if(parties->second.begin(), parties->second.end(),
                             [](const auto& p) { return p.second == KELvo::CCR_STATE_CONNECTED; }) >= 2;
    }

    // Every party's last state by call, on standard error.
    void PrintStates() const
    {
        for (const auto& [call, parties] : states_)
            for (const auto& [party, state] : parties)
                std::fprintf(stderr, "  %s %s %#x\n", Platform::Utf16ToUtf8(call).c_str(),
                             Platform::Utf16ToUtf8(party).c_str(), static_cast<unsigned>(state));
    }

    const std::u16string& Hers() const { return hers_; }
    bool Present(const std::u16string& call) const { return calls_.contains(call); }
    // Whether OnCallAdded came; whether her party came in OnPartyAdded, and so connected
    // already; whether any party changed in OnPartyInfoChanged.
    bool CallAdded() const { return callAdded_; }
    bool PartyAdded() const { return partyAdded_; }
    bool AddedConnected() const { return addedConnected_; }
    bool Changed() const { return changed_; }
    // The events taken, each as its name and its number of elements.
    const std::vector<std::string>& Names() const { return names_; }

private:
    void Take(const Event& e)
    {
        const auto el = Elements(e.Data());
        names_.push_back(Platform::Utf16ToUtf8(e.Name()) + "/" + std::to_string(el.size()));
        if (e.Name() == u"OnCallAdded" && e.Data().Type() == Platform::VT_BSTR) {
            calls_.insert(std::u16string(e.Data().Str().View()));
            callAdded_ = true;
        }
        if (e.Name() == u"OnCallRemoved" && e.Data().Type() == Platform::VT_BSTR) {
            calls_.erase(std::u16string(e.Data().Str().View()));
            states_.erase(std::u16string(e.Data().Str().View()));
        }
        if ((e.Name() == u"OnPartyAdded" || e.Name() == u"OnPartyInfoChanged") && el.size() == 14 &&
            el[0].Type() == Platform::VT_BSTR && el[1].Type() == Platform::VT_BSTR && el[6].Type() == Platform::VT_I4) {
            const std::u16string call(el[0].Str().View()), party(el[1].Str().View());
            states_[call][party] = el[6].I4();
            changed_ = changed_ || e.Name() == u"OnPartyInfoChanged";
            if (el[1] == mine_) {
                hers_ = call;
                partyAdded_ = partyAdded_ || e.Name() == u"OnPartyAdded";
                addedConnected_ = addedConnected_ || (e.Name() == u"OnPartyAdded" && el[6].I4() == KELvo::CCR_STATE_CONNECTED);
            }
        }
    }

    DeskGateClient& desk_;
    std::vector<Event> pending_;
    Platform::Variant mine_;
    std::map<std::u16string, std::map<std::u16string, std::int32_t>> states_;
    std::set<std::u16string> calls_;
    std::u16string hers_;
    bool callAdded_ = false, partyAdded_ = false, addedConnected_ = false, changed_ = false;
    std::vector<std::string> names_;
};

} // namespace Testing
