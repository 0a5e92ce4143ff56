// A desktop of the desktop gateway, as the gateway's tests play it: a connection to one of
// the gateway's engines that signs on, takes published objects by name, calls InvokeMethod
// by method name with one VARIANT and reads the one VARIANT back, releases what it took,
// advises an object's events and collects them. It is blocking and keeps no thread, so a
// test (or a part of the test program run in a process of its own) drives it step by step.
#pragma once
#include "Components/ClientServer/RemoteLink/Client/RemoteClient.h"
#include "Components/ClientServer/RemoteLink/ValueCodec.h"
#include "Components/ClientServer/RemoteLink/Wire.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Testing {

class DeskGateClient {
public:
    struct Answer {
        Platform::HRESULT hr = Platform::E_FAIL;
        Platform::Variant value; // objects come as placeholders: ObjectId() tells their id
    };
    struct Event {
        std::uint32_t object = 0;
        std::vector<std::uint8_t> body;
    };

    // Connects to the engine on 127.0.0.1 (or host) at port; signOn is the token the engine's
    // package takes (for the scripted package "user DOMAIN\name SID...").
    DeskGateClient(std::uint16_t port, std::string_view signOn, const std::string& host = "127.0.0.1")
        : client_(host, port)
    {
        if (!signOn.empty() && client_.SignOn(signOn) != Platform::S_OK) throw std::runtime_error("the sign-on was refused");
    }
    // A connection signed on by the caller through the underlying client (Kerberos, say).
    KELvo::RemoteLink::CRemoteClient& Connection() { return client_; }

    // The published object of that name; its id, 0 with the refusal in *hr.
    std::uint32_t Take(std::u16string_view name, Platform::HRESULT* hr = nullptr)
    {
        const Answer a = Call(0, u"CreateInstance", Platform::Variant(Platform::Bstr(name)));
        if (hr) *hr = a.hr;
        return Platform::SUCCEEDED(a.hr) ? ObjectId(a.value) : 0;
    }
    // InvokeMethod on the object.
    Answer Invoke(std::uint32_t object, std::u16string_view method, const Platform::Variant& in = {})
    {
        return Call(object, method, in);
    }
    Platform::HRESULT Release(std::uint32_t object)
    {
        return client_.Request(KELvo::RemoteLink::MK_Release, object).header.result;
    }
    // Subscribes the connection to the object's events.
    Platform::HRESULT Advise(std::uint32_t object)
    {
        return client_.Request(KELvo::RemoteLink::MK_Advise, object).header.result;
    }
    // Events that came while the client waited for answers, oldest first.
    std::vector<Event> TakeEvents()
    {
        std::vector<Event> out;
        for (auto& m : client_.TakeEvents()) out.push_back({m.header.objectId, std::move(m.body)});
        return out;
    }

    // The id of an object in a value the gateway sent.
    static std::uint32_t ObjectId(const Platform::Variant& v)
    {
        if (v.Type() != Platform::VT_DISPATCH && v.Type() != Platform::VT_UNKNOWN) return 0;
        return KELvo::RemoteLink::CClientTable::IdOf(v.Unknown());
    }

private:
    Answer Call(std::uint32_t object, std::u16string_view method, const Platform::Variant& in)
    {
        using namespace KELvo::RemoteLink;
        const Message m = client_.Request(MK_Call, object, CRemoteClient::CallBody(method, in, true));
        Answer a;
        a.hr = m.header.result;
        if (m.header.kind == MK_Call && Platform::SUCCEEDED(a.hr)) {
            BodyReader reader(m.body);
            reader.TerminatedString();
            ReadValue(reader, table_, &a.value);
        }
        return a;
    }

    KELvo::RemoteLink::CRemoteClient client_;
    KELvo::RemoteLink::CClientTable table_;
};

} // namespace Testing
