// A desktop of the desktop gateway, as the gateway's tests play it: a connection to one of
// the gateway's engines that signs on, takes published objects by name, calls InvokeMethod
// by method name with one VARIANT and reads the one VARIANT back, releases what it took,
// advises an object's events and collects them. It is blocking and keeps no thread, so a
// test (or a part of the test program run in a process of its own) drives it step by step.
#pragma once
#include "Components/ClientServer/RemoteLink/Client/RemoteClient.h"
#include "Components/ClientServer/RemoteLink/ValueCodec.h"
#include "Components/ClientServer/RemoteLink/Wire.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <chrono>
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
        // The event's name and its data, as the gateway wrote them.
        std::u16string Name() const
        {
            KELvo::RemoteLink::BodyReader reader(body);
            return reader.TerminatedString();
        }
        Platform::Variant Data() const
        {
            KELvo::RemoteLink::BodyReader reader(body);
            reader.TerminatedString();
            CObjectRefs table;
            Platform::Variant v;
            KELvo::RemoteLink::ReadValue(reader, table, &v);
            return v;
        }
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
    // Ends the connection's subscription to the object's events.
    Platform::HRESULT Unadvise(std::uint32_t object)
    {
        return client_.Request(KELvo::RemoteLink::MK_Unadvise, object).header.result;
    }
    // Events that came while the client waited for answers, oldest first.
    std::vector<Event> TakeEvents()
    {
        std::vector<Event> out;
        for (auto& m : client_.TakeEvents()) out.push_back({m.header.objectId, std::move(m.body)});
        return out;
    }

    // The events taken so far and those that come until there are n of them, or until
    // nothing more came within the patience; oldest first.
    std::vector<Event> WaitEvents(std::size_t n, std::chrono::milliseconds patience = std::chrono::seconds(10))
    {
        std::vector<Event> out = TakeEvents();
        while (out.size() < n) {
            auto m = client_.Receive(patience);
            if (!m) break;
            if (m->header.kind == KELvo::RemoteLink::MK_Event) out.push_back({m->header.objectId, std::move(m->body)});
        }
        return out;
    }

    // The id of an object in a value the gateway sent.
    static std::uint32_t ObjectId(const Platform::Variant& v)
    {
        if (v.Type() != Platform::VT_DISPATCH && v.Type() != Platform::VT_UNKNOWN) return 0;
        void* p = nullptr;
        if (!v.Unknown() || Platform::FAILED(v.Unknown()->QueryInterface(CObjectRef::iid, &p))) return 0;
        auto* ref = static_cast<CObjectRef*>(static_cast<Platform::IUnknown*>(p));
        const std::uint32_t id = ref->id;
        ref->Release();
        return id;
    }

private:
    // An object of the gateway as the desktop holds it: its id, standing in for it as an
    // object (the gateway sends wrappers as IDispatch values).
    class CObjectRef final : public Platform::ComObject<CObjectRef, Platform::IDispatch> {
    public:
        static constexpr Platform::GUID iid = Platform::MakeGuid("{6A1B3C52-70D4-4E0B-9F5A-0D6E2B7C9A11}");
        explicit CObjectRef(std::uint32_t objectId) : id(objectId) {}
        Platform::HRESULT GetTypeInfoCount(Platform::UINT*) override { return Platform::E_NOTIMPL; }
        Platform::HRESULT GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo**) override
        {
            return Platform::E_NOTIMPL;
        }
        Platform::HRESULT GetIDsOfNames(Platform::REFIID, const char16_t* const*, Platform::UINT, Platform::LCID,
                                        Platform::DISPID*) override
        {
            return Platform::E_NOTIMPL;
        }
        Platform::HRESULT Invoke(Platform::DISPID, Platform::REFIID, Platform::LCID, Platform::WORD,
                                 Platform::DISPPARAMS*, Platform::Variant*, Platform::EXCEPINFO*, Platform::UINT*) override
        {
            return Platform::E_NOTIMPL;
        }
        Platform::HRESULT QueryMore(Platform::REFIID riid, void** ppv) override
        {
            if (riid != iid) return Platform::E_NOINTERFACE;
            AddRef();
            *ppv = static_cast<Platform::IUnknown*>(static_cast<Platform::IDispatch*>(this));
            return Platform::S_OK;
        }
        const std::uint32_t id;
    };
    class CObjectRefs final : public KELvo::RemoteLink::IValueTable {
    public:
        std::uint32_t Register(Platform::IUnknown*) override
        {
            throw Platform::ComError(Platform::E_NOINTERFACE, "a desktop sends no objects of its own");
        }
        Platform::ComPtr<Platform::IUnknown> Resolve(std::uint32_t id) override
        {
            return Platform::ComPtr<Platform::IUnknown>(static_cast<Platform::IDispatch*>(CObjectRef::Make(id).Get()));
        }
    };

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
    CObjectRefs table_;
};

} // namespace Testing
