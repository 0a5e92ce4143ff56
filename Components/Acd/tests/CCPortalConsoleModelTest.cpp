// The call-center console's model bound to the real facade over a live distributor: queues,
// an agent made from a suite user and their membership saved in one change document and read
// back by a model bound anew, with the installed algorithm offered; a change of a read queue
// saved and read back.
#include "Components/Acd/QueueEngine/Algorithm.h"
#include "Components/Acd/tests/PortalFacadeFixture.h"
#include "Components/Acd/tests/PortalLocator.h"
#include "Platform/Com/Categories.h"
#include "Components/Mmc/QueueConsole/Configuration.h"
#include "Components/Common/Module/ThreadToken.h"


namespace KELvo::Acd::Tests {
namespace {

using QueueConsole::CObjConfiguration;

class CCPortalConsoleModelTest : public PortalFacadeFixture {
protected:
    void SetUp() override
    {
        PortalFacadeFixture::SetUp();
        // The default algorithm a new queue is given, served as the distributor's module serves it.
        RegisterClassObject(CLSID_ACDDefaultAlgorithm, &CACDDefaultAlgorithm::Create, &algorithmCookie_);
        ASSERT_EQ(Platform::RegisterClassImplCategories(CLSID_ACDDefaultAlgorithm, kRouters), Platform::S_OK);
        locator_.emplace();
        locator_->AddUser(u"{5D3C8B1E-7A41-4B2E-9C1D-2F6E8A9B0C11}", u"carol", u"Carol", u"7103");
    }
    void TearDown() override
    {
        locator_.reset();
        Platform::UnregisterClassImplCategories(CLSID_ACDDefaultAlgorithm, kRouters);
        Platform::CoRevokeClassObject(algorithmCookie_);
        PortalFacadeFixture::TearDown();
    }

    // A model bound to a facade made for the supervisor, read as the console reads on binding.
    std::unique_ptr<CObjConfiguration> Bound()
    {
        ComPtr<Platform::IDispatch> made;
        EXPECT_EQ(Portal::CCPortalFactory::Make()->CreateFacade(Bstr(u"KELVO\\ann"), made.Put()), Platform::S_OK);
        ComPtr<Portal::ZEZPortal> portal;
        if (made) made->QueryInterface(Portal::IID_ZEZPortal, portal.PutVoid());
        auto model = std::make_unique<CObjConfiguration>();
        if (!portal) return model;
        model->AttachFacade(portal.Get());
        model->EnsureRead();
        return model;
    }
    static QueueConsole::CObjQueue* QueueNamed(const CObjConfiguration& model, std::u16string_view name)
    {
        for (const auto& queue : model.queues)
            if (queue->displayName == name) return queue.get();
        return nullptr;
    }

    std::optional<CPortalLocator> locator_;
    static constexpr Platform::CATID kRouters[] = {CATID_KelvoAcdRouters};
    Platform::DWORD algorithmCookie_ = 0;
};

TEST_P(CCPortalConsoleModelTest, QueuesAnAgentAndTheirLinkSavedAreReadBackWithTheInstalledAlgorithm)
{
    KELvo::Security::CPeerTokenScope as(kSupervisor);
    std::unique_ptr<CObjConfiguration> model = Bound();
    ASSERT_FALSE(model->NeedsRead());
    const QueueConsole::CObjKelvoUser* carol = model->FindUser(u"carol");
    ASSERT_NE(carol, nullptr) << "the suite's user is offered";

    // As the console's Create Queue makes them: in the configuration's ready state.
    for (const char16_t* name : {u"Support", u"Sales"}) model->CreateQueue(name).status = model->readyStatusId;
    const std::u16string sales = QueueNamed(*model, u"Sales")->id;
    const std::u16string agent = model->AddAgentFromUser(*carol).id;
    model->AddMembership(sales, agent);
    std::u16string errorText = u"unset";
    ASSERT_TRUE(model->SaveChanges(&errorText, false)) << Platform::Utf16ToUtf8(errorText);

    // A model bound anew sees what the distributor keeps, under the ids it handed out.
    std::unique_ptr<CObjConfiguration> again = Bound();
    QueueConsole::CObjQueue* readSales = QueueNamed(*again, u"Sales");
    QueueConsole::CObjQueue* readSupport = QueueNamed(*again, u"Support");
    ASSERT_NE(readSales, nullptr);
    ASSERT_NE(readSupport, nullptr);
    ASSERT_EQ(again->agents.size(), 1u);
    const QueueConsole::CObjAgent& readCarol = *again->agents[0];
    EXPECT_EQ(readCarol.login, carol->login);
    EXPECT_EQ(again->AgentsOfQueue(readSales->id), std::vector<std::u16string>{readCarol.id});
    EXPECT_TRUE(again->AgentsOfQueue(readSupport->id).empty());

    // The installed algorithm is offered by name, and a change of a read queue goes through.
    ASSERT_EQ(again->algorithms.size(), 1u);
    EXPECT_EQ(again->algorithms[0].id, kDefaultAlgorithmId);
    EXPECT_EQ(again->algorithms[0].displayName, u"Default prioritizer");
    readSales->displayName = u"Sales desk";
    readSales->agentLimit = 7;
    ASSERT_TRUE(again->SaveChanges(&errorText, false)) << Platform::Utf16ToUtf8(errorText);
    std::unique_ptr<CObjConfiguration> third = Bound();
    ASSERT_NE(QueueNamed(*third, u"Sales desk"), nullptr);
    EXPECT_EQ(QueueNamed(*third, u"Sales desk")->agentLimit, 7);
    EXPECT_EQ(third->AgentsOfQueue(QueueNamed(*third, u"Sales desk")->id).size(), 1u);
}

KELVO_ACD_ON_BOTH_BACKENDS(CCPortalConsoleModelTest);

} // namespace
} // namespace KELvo::Acd::Tests
