// The virtual PBX across processes: a client in another process (a console) enumerates the
// lines of a virtual PBX served by a child, reads them through their proxies, and hears the
// lines-created event on a sink it advised from its side of the channel.
#include "Components/Switchboard/Engine/LinesCollection.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Server.h"
#include "Testing/ChildProcess.h"
#include "Testing/SwitchboardLinesSink.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace KELvo {
namespace {

using namespace Platform;

constexpr GUID kPbxStandInClass = MakeGuid("{5E0B7C1D-2A6F-4E93-9B1C-7F3D8A2E6C41}");

class CLineStandIn final : public ComObject<CLineStandIn, DispatchImpl<ISwitchboardLine>, Via<IDispatch, ISwitchboardLine>> {
public:
    CLineStandIn(std::u16string name, SwitchboardLineKind kind) : name_(std::move(name)), kind_(kind) {}
    HRESULT get_Name(Bstr* v) override { return *v = Bstr(name_), S_OK; }
    HRESULT get_Guid(Bstr* v) override { return *v = Bstr(u"{" + name_ + u"}"), S_OK; }
    HRESULT get_Parent(IVirtualPBX** v) override { return *v = nullptr, E_NOTIMPL; }
    HRESULT get_DialableAddress(Bstr* v) override { return *v = Bstr(u""), S_OK; }
    HRESULT get_Kind(SwitchboardLineKind* v) override { return *v = kind_, S_OK; }
    HRESULT get_State(SwitchboardLineState* v) override { return *v = SwitchboardLineState{}, S_OK; }
    HRESULT get_RingMode(std::int32_t* v) override { return *v = 0, S_OK; }
    HRESULT get_IsBusy(VARIANT_BOOL* v) override { return *v = VARIANT_FALSE, S_OK; }
    HRESULT get_DoNotDisturb(VARIANT_BOOL* v) override { return *v = VARIANT_FALSE, S_OK; }

private:
    std::u16string name_;
    SwitchboardLineKind kind_;
};

// Two lines; _Ping creates a third and tells the sinks.
class CPbxStandIn final : public ComObject<CPbxStandIn, DispatchImpl<IVirtualPBX>, Via<IDispatch, IVirtualPBX>,
                                           ConnectionPointContainerImpl> {
public:
    CPbxStandIn() : events_(&AddConnectionPoint(ISwitchboardEventNotification2::iid))
    {
        lines_.push_back(ComPtr<ISwitchboardLine>(CLineStandIn::Make(u"Operator", SwitchboardLineKind_Internal).Get()));
        lines_.push_back(ComPtr<ISwitchboardLine>(CLineStandIn::Make(u"Trunk", SwitchboardLineKind_External).Get()));
    }
    HRESULT get_Info(Bstr* v) override { return *v = Bstr(u"stand-in"), S_OK; }
    HRESULT get_Lines(ISwitchboardLines** v) override { return *v = nullptr, E_NOTIMPL; }
    HRESULT EnumerateLines(IEnumSwitchboardLine** ret) override
    {
        *ret = MakeLinesEnum(std::make_shared<const std::vector<ComPtr<ISwitchboardLine>>>(lines_)).Detach();
        return S_OK;
    }
    HRESULT FindLineByGuid(const Bstr&, ISwitchboardLine** v) override { return *v = nullptr, E_NOTIMPL; }
    HRESULT FindLineByName(const Bstr&, ISwitchboardLine** v) override { return *v = nullptr, E_NOTIMPL; }
    HRESULT _Ping() override
    {
        ComPtr<ISwitchboardLine> line(CLineStandIn::Make(u"Desk 7", SwitchboardLineKind_Virtual).Get());
        ISwitchboardLine* created[] = {line.Get()};
        return events_->Fire<ISwitchboardEventNotification2>(
            [&](ISwitchboardEventNotification2* sink) { return sink->OnLinesCreated(1, created); });
    }

private:
    ConnectionPoint* events_;
    std::vector<ComPtr<ISwitchboardLine>> lines_;
};

HRESULT CreatePbxStandIn(IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer) return CLASS_E_NOAGGREGATION;
    return CPbxStandIn::Make()->QueryInterface(riid, ppv);
}

TEST(SwitchboardIpcTest, LinesAndLineEventsCrossProcesses)
{
    const std::string name = "switchboard-ipc-" + std::to_string(::getpid());
    Testing::ChildProcess child([name](int channel) {
        DWORD cookie = 0;
        CoRegisterClassObject(kPbxStandInClass, MakeClassFactory(CreatePbxStandIn, FactoryKind::Normal).Get(),
                              CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
        Ipc::Server server(name);
        Testing::ChildSend(channel, 'r');
        Testing::ChildReceive(channel); // until told or killed
        return 0;
    });
    ASSERT_EQ(child.Receive(), 'r');
    ComPtr<IVirtualPBX> pbx;
    ASSERT_EQ(Ipc::CreateRemoteInstance(name, kPbxStandInClass, IVirtualPBX::iid, pbx.PutVoid()), S_OK);
    Bstr info;
    ASSERT_EQ(pbx->get_Info(&info), S_OK);
    EXPECT_EQ(info.View(), u"stand-in");

    ComPtr<IEnumSwitchboardLine> lines;
    ASSERT_EQ(pbx->EnumerateLines(lines.Put()), S_OK);
    ISwitchboardLine* got[4] = {};
    ULONG fetched = 0;
    EXPECT_EQ(lines->Next(4, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    std::vector<std::pair<std::u16string, SwitchboardLineKind>> seen;
    for (ULONG i = 0; i < fetched; ++i) {
        Bstr lineName;
        SwitchboardLineKind kind{};
        EXPECT_EQ(got[i]->get_Name(&lineName), S_OK);
        EXPECT_EQ(got[i]->get_Kind(&kind), S_OK);
        seen.emplace_back(std::u16string(lineName.View()), kind);
        got[i]->Release();
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::u16string, SwitchboardLineKind>>{
                        {u"Operator", SwitchboardLineKind_Internal}, {u"Trunk", SwitchboardLineKind_External}}));

    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(pbx->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()), S_OK);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(ISwitchboardEventNotification2::iid, point.Put()), S_OK);
    auto sink = Testing::CLinesCreatedSink::Make();
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<ISwitchboardEventNotification2*>(sink.Get()), &cookie), S_OK);
    ASSERT_EQ(pbx->_Ping(), S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return sink->Created() == std::vector<std::string>{"Desk 7"}; }));
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    point = nullptr;
    container = nullptr;
    lines = nullptr;
    pbx = nullptr;
    child.Send('q');
    EXPECT_EQ(child.Join(), 0);
}

} // namespace
} // namespace KELvo
