// A desktop as the agents' programs are: a client of the client-access channel, signed on
// with the scripted package, that gets the call-center facade from the facade engine's broker
// and then works with the facade's objects by their object ids, as the channel names them.
// Every event the channel delivers is kept, its arguments in the order the event declares
// them; waits are bounded. Used from one thread.
#pragma once
#include "Components/ClientServer/RemoteLink/Client/RemoteClient.h"
#include "Components/ClientServer/RemoteLink/ValueCodec.h"
#include "Platform/Com/Dispatch.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::Acd::Desk::Tests {

struct DesktopEvent {
    std::uint32_t object = 0;
    std::int32_t id = 0;
    std::vector<Platform::Variant> args; // in declaration order
};

// What an invocation answered: its HRESULT and, when it succeeded, its result.
struct DesktopResult {
    Platform::HRESULT hr = Platform::E_FAIL;
    Platform::Variant value;
    // An exception's code and description, as the channel passes them on.
    Platform::HRESULT code = Platform::S_OK;
    std::string description;
};

class CDesktopClient {
public:
    CDesktopClient(std::uint16_t port, const std::string& signOnToken) : client_("127.0.0.1", port)
    {
        signedOn_ = client_.SignOn(signOnToken);
    }
    Platform::HRESULT SignedOn() const { return signedOn_; }
    // The description of the last failure Facade heard.
    const std::string& FacadeFailure() const { return description_; }

    // The facade root the broker (the channel's object of that name) makes with the factory
    // of that identifier; 0 when it failed (the failure in *failure).
    std::uint32_t Facade(std::u16string_view brokerName, std::u16string_view factoryId, Platform::HRESULT* failure = nullptr)
    {
        using namespace KELvo::RemoteLink;
        Message fetched = client_.Request(MK_GetDispatch, 0, CRemoteClient::NameBody(brokerName));
        Keep();
        if (fetched.header.kind != MK_DispatchObject || fetched.body.size() < 36) {
            if (failure) *failure = fetched.header.result;
            return 0;
        }
        BodyReader in(std::span<const std::uint8_t>(fetched.body).subspan(36));
        Platform::Variant broker;
        Read(in, &broker);
        // The factory identifier and the desktop's version words (reversed: DISPPARAMS order).
        DesktopResult made = Invoke(IdOf(broker), 1, Platform::DISPATCH_METHOD,
                                    {Platform::Variant(Platform::Bstr(factoryId)), Platform::Variant(std::int32_t(0x00730003)),
                                     Platform::Variant(std::int32_t(0x0002001E))},
                                    /*reversed=*/true);
        if (failure) *failure = Platform::FAILED(made.code) ? made.code : made.hr;
        if (!made.description.empty()) description_ = made.description;
        return Platform::SUCCEEDED(made.hr) ? IdOf(made.value) : 0;
    }
    // Subscribes to the object's events of that interface.
    Platform::HRESULT Advise(std::uint32_t object, const Platform::GUID& events)
    {
        using namespace KELvo::RemoteLink;
        Message advised = client_.Request(MK_DispAdvise, object, {reinterpret_cast<const std::uint8_t*>(&events), 16});
        Keep();
        return advised.header.kind == MK_Result ? advised.header.result : Platform::E_UNEXPECTED;
    }
    // Calls a member with its arguments in declaration order (`reversed`: already in
    // DISPPARAMS order).
    DesktopResult Invoke(std::uint32_t object, std::int32_t dispid, std::uint16_t flags, std::vector<Platform::Variant> args,
                         bool reversed = false)
    {
        using namespace KELvo::RemoteLink;
        if (!reversed) std::reverse(args.begin(), args.end());
        const std::vector<std::uint16_t> argFlags(args.size(), 1);
        // Operations that wait for the distributor (up to ten seconds of their own) are
        // waited for longer than the client's default.
        client_.Send(MK_Invoke, object, CRemoteClient::InvokeBody(dispid, flags, true, argFlags, args));
        Message reply;
        for (;;) {
            std::optional<Message> m = client_.Receive(std::chrono::seconds(60));
            if (!m) return DesktopResult{};
            if (m->header.kind == MK_Event || m->header.kind == MK_DispEvent) {
                Add(*m);
                continue;
            }
            reply = std::move(*m);
            break;
        }
        Keep();
        DesktopResult r;
        if (reply.header.kind == MK_InvokeResult) {
            BodyReader in(reply.body);
            in.U32(); // no out arguments here
            Read(in, &r.value);
            r.hr = Platform::S_OK;
        } else {
            r.hr = Platform::FAILED(reply.header.result) ? reply.header.result : Platform::E_UNEXPECTED;
            if (reply.header.kind == MK_InvokeException) {
                BodyReader in(reply.body);
                r.code = static_cast<Platform::HRESULT>(in.U32());
                in.U32();
                in.U32();
                in.U16();
                in.CountedString();
                r.description = Platform::Utf16ToUtf8(in.CountedString());
            }
        }
        return r;
    }
    DesktopResult Call(std::uint32_t object, std::int32_t dispid, std::vector<Platform::Variant> args = {})
    {
        return Invoke(object, dispid, Platform::DISPATCH_METHOD, std::move(args));
    }
    DesktopResult Get(std::uint32_t object, std::int32_t dispid, std::vector<Platform::Variant> args = {})
    {
        return Invoke(object, dispid, Platform::DISPATCH_PROPERTYGET, std::move(args));
    }

    // The first event not yet taken that the test accepts, waiting for it within the
    // patience; the events before it that were passed over stay for later waits.
    std::optional<DesktopEvent> Next(const std::function<bool(const DesktopEvent&)>& wanted,
                                     std::chrono::milliseconds patience = std::chrono::seconds(30))
    {
        const auto until = std::chrono::steady_clock::now() + patience;
        for (;;) {
            Keep();
            for (std::size_t i = 0; i < pending_.size(); ++i)
                if (wanted(pending_[i])) {
                    DesktopEvent e = std::move(pending_[i]);
                    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
                    return e;
                }
            const auto now = std::chrono::steady_clock::now();
            if (now >= until || client_.Closed()) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
            if (std::optional<KELvo::RemoteLink::Message> m = client_.Receive(std::min(left, std::chrono::milliseconds(500))))
                Add(*m);
        }
    }
    std::optional<DesktopEvent> Next(std::uint32_t object, std::int32_t id,
                                     std::chrono::milliseconds patience = std::chrono::seconds(30))
    {
        return Next([&](const DesktopEvent& e) { return e.object == object && e.id == id; }, patience);
    }
    // Passes over every event delivered so far: later waits see only later ones.
    void Forget()
    {
        Keep();
        pending_.clear();
    }
    // Every event delivered so far, taken or not, one text line each: "object id arg|arg|...".
    const std::vector<std::string>& Log()
    {
        Keep();
        return log_;
    }
    std::string LogText()
    {
        std::string text;
        for (const std::string& line : Log()) text += line + "\n";
        return text;
    }

    // The server object a value of the channel names.
    static std::uint32_t IdOf(const Platform::Variant& v)
    {
        Platform::IUnknown* object = v.Type() == Platform::VT_UNKNOWN ? v.Unknown() : nullptr;
        return object ? KELvo::RemoteLink::CClientTable::IdOf(object) : 0;
    }
    static std::string Text(const Platform::Variant& v)
    {
        if (v.Type() == Platform::VT_BSTR) return v.Str().Utf8();
        if (v.Type() == Platform::VT_UNKNOWN) return "object " + std::to_string(IdOf(v));
        Platform::Variant text;
        Platform::ChangeType(text, v, Platform::VT_BSTR);
        return text.Type() == Platform::VT_BSTR ? text.Str().Utf8() : std::string("?");
    }

private:
    // A value as the channel writes it; an object (dispatch or not) stands as the client
    // table's placeholder of its id, an unknown value.
    static void Read(KELvo::RemoteLink::BodyReader& in, Platform::Variant* out)
    {
        using namespace KELvo::RemoteLink;
        BodyReader peek = in;
        const std::uint16_t vt = peek.U16();
        CClientTable table;
        if (vt == Platform::VT_DISPATCH || vt == Platform::VT_UNKNOWN) {
            in.U16();
            const std::uint32_t id = in.U32();
            out->SetUnknown(id ? table.Resolve(id).Get() : nullptr);
            return;
        }
        ReadValue(in, table, out);
    }
    void Keep()
    {
        for (const KELvo::RemoteLink::Message& m : client_.TakeEvents()) Add(m);
    }
    void Add(const KELvo::RemoteLink::Message& m)
    {
        using namespace KELvo::RemoteLink;
        if (m.header.kind != MK_DispEvent) return;
        DesktopEvent e;
        e.object = m.header.objectId;
        BodyReader body(m.body);
        e.id = body.I32();
        body.U16();
        const std::uint32_t count = body.U32();
        body.U8();
        for (std::uint32_t i = 0; i < count; ++i) body.U16();
        for (std::uint32_t i = 0; i < count; ++i) {
            Platform::Variant v;
            Read(body, &v);
            e.args.push_back(std::move(v));
        }
        std::reverse(e.args.begin(), e.args.end());
        std::string line = std::to_string(e.object) + " " + std::to_string(e.id);
        for (std::size_t i = 0; i < e.args.size(); ++i) line += (i ? "|" : " ") + Text(e.args[i]);
        log_.push_back(std::move(line));
        pending_.push_back(std::move(e));
    }

    KELvo::RemoteLink::CRemoteClient client_;
    Platform::HRESULT signedOn_ = Platform::E_FAIL;
    std::vector<DesktopEvent> pending_;
    std::vector<std::string> log_;
    std::string description_;
};

} // namespace KELvo::Acd::Desk::Tests
