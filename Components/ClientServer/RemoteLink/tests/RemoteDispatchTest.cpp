// The client's IDispatch over a signed-on connection: calls by DISPID with values, references
// and named arguments, a server exception as the caller sees it, one proxy per server object,
// the server's entry released with the last reference, and a lost connection.
#include "ChannelFixture.h"

#include "Components/ClientServer/RemoteLink/Client/RemoteDispatch.h"

namespace {

using namespace RemoteLinkTesting;
using namespace Platform;

class RemoteDispatch : public ChannelFixture {
protected:
    ComPtr<IDispatch> Fetch()
    {
        session_ = std::make_shared<CRemoteSession>(SignedOn());
        ComPtr<IDispatch> disp;
        EXPECT_EQ(session_->GetDispatch(u"Disp", disp.Put()), S_OK);
        return disp;
    }
    std::shared_ptr<CRemoteSession> session_;
};

TEST_F(RemoteDispatch, CallsByDispidWithValuesReferencesAndNamedArguments)
{
    ComPtr<IDispatch> disp = Fetch();
    ASSERT_TRUE(disp);

    Variant echoed;
    Variant text(u"zwölf");
    EXPECT_EQ(DispatchCall(disp.Get(), 1, DISPATCH_METHOD, &text, 1, &echoed), S_OK);
    EXPECT_EQ(echoed, text);

    Variant who;
    EXPECT_EQ(DispatchCall(disp.Get(), 4, DISPATCH_METHOD, nullptr, 0, &who), S_OK);
    EXPECT_EQ(who.Str().Utf8(), "S-1-5-21-1-2-3-1104");

    // A reference to a VARIANT gets what the server put there.
    Variant slot(std::int32_t(7));
    Variant ref = Variant::ByRef(VT_VARIANT, &slot);
    DISPPARAMS byRef;
    byRef.rgvarg = &ref;
    byRef.cArgs = 1;
    EXPECT_EQ(disp->Invoke(2, GUID_NULL, 1033, DISPATCH_METHOD, &byRef, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(slot.Str().Utf8(), "filled");

    // Named arguments keep their ids: b first in the block, then a.
    Variant args[2] = {Variant(u"B"), Variant(u"A")};
    DISPID ids[2] = {1, 0};
    DISPPARAMS named;
    named.rgvarg = args;
    named.rgdispidNamedArgs = ids;
    named.cArgs = 2;
    named.cNamedArgs = 2;
    Variant joined;
    EXPECT_EQ(disp->Invoke(6, GUID_NULL, 1033, DISPATCH_METHOD, &named, &joined, nullptr, nullptr), S_OK);
    EXPECT_EQ(joined.Str().Utf8(), "a=A b=B");

    // An unknown member is the server's answer, not a failure of the connection.
    Variant none;
    EXPECT_EQ(disp->Invoke(99, GUID_NULL, 1033, DISPATCH_METHOD, nullptr, &none, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    // Names are not looked up on this side.
    const char16_t* name = u"Echo";
    DISPID id = 0;
    EXPECT_EQ(disp->GetIDsOfNames(GUID_NULL, &name, 1, 1033, &id), E_NOTIMPL);
}

TEST_F(RemoteDispatch, AServerExceptionKeepsItsCodeAndText)
{
    ComPtr<IDispatch> disp = Fetch();
    ASSERT_TRUE(disp);
    EXCEPINFO excep;
    Variant result;
    DISPPARAMS none;
    EXPECT_EQ(disp->Invoke(3, GUID_NULL, 1033, DISPATCH_METHOD, &none, &result, &excep, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, E_FAIL);
    EXPECT_EQ(excep.bstrSource.Utf8(), "Test");
    EXPECT_EQ(excep.bstrDescription.Utf8(), "failed");
    // Without an EXCEPINFO the text is the thread's error information.
    EXPECT_EQ(disp->Invoke(3, GUID_NULL, 1033, DISPATCH_METHOD, &none, &result, nullptr, nullptr), DISP_E_EXCEPTION);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
    Bstr text;
    info->GetDescription(&text);
    EXPECT_EQ(text.Utf8(), "failed");
    // The connection still serves after the exception.
    Variant who;
    EXPECT_EQ(DispatchCall(disp.Get(), 4, DISPATCH_METHOD, nullptr, 0, &who), S_OK);
}

TEST_F(RemoteDispatch, OneProxyPerServerObjectReleasedWithItsLastReference)
{
    ComPtr<IDispatch> disp = Fetch();
    ASSERT_TRUE(disp);
    ComPtr<IDispatch> again;
    ASSERT_EQ(session_->GetDispatch(u"Disp", again.Put()), S_OK);
    EXPECT_EQ(again.Get(), disp.Get());

    // The proxy passed back reaches the server as its own object and returns as the proxy.
    Variant self;
    self.SetDispatch(disp.Get());
    Variant echoed;
    ASSERT_EQ(DispatchCall(disp.Get(), 1, DISPATCH_METHOD, &self, 1, &echoed), S_OK);
    EXPECT_EQ(echoed.Dispatch(), disp.Get());
    echoed = Variant();
    self = Variant();

    const std::uint32_t id = CRemoteDispatch::From(disp.Get())->Id();
    again = nullptr;
    disp = nullptr;
    // The server forgot the object: calling its identifier is refused.
    Message stale = session_->Client().Request(MK_Invoke, id, CRemoteClient::InvokeBody(4, DISPATCH_METHOD, true, {}, {}));
    EXPECT_NE(stale.header.kind, MK_InvokeResult);
    EXPECT_TRUE(FAILED(stale.header.result));
    // A new fetch gives a new working proxy.
    ComPtr<IDispatch> fresh;
    ASSERT_EQ(session_->GetDispatch(u"Disp", fresh.Put()), S_OK);
    Variant who;
    EXPECT_EQ(DispatchCall(fresh.Get(), 4, DISPATCH_METHOD, nullptr, 0, &who), S_OK);

    ComPtr<IDispatch> missing;
    EXPECT_TRUE(FAILED(session_->GetDispatch(u"NoSuchObject", missing.Put())));
    EXPECT_FALSE(missing);
}

TEST_F(RemoteDispatch, ALostConnectionIsDisconnected)
{
    ComPtr<IDispatch> disp = Fetch();
    ASSERT_TRUE(disp);
    server_.reset();
    Variant who;
    EXPECT_EQ(DispatchCall(disp.Get(), 4, DISPATCH_METHOD, nullptr, 0, &who), RPC_E_DISCONNECTED);
    // Releasing the proxy of a closed connection sends nothing and does not wait.
    disp = nullptr;
}

} // namespace
