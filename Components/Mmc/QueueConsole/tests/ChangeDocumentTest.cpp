// Saving: the change document sent for each kind of edit (golden texts in tests/data/changes),
// and what the error document and a failed call do to the model.
#include "Components/Mmc/QueueConsole/Configuration.h"
#include "Components/Mmc/QueueConsole/tests/FakePortal.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo;
using namespace KELvo::QueueConsole;
using QueueConsoleTesting::DataFile;
using QueueConsoleTesting::FakePortal;
using Platform::Bstr;

// Edits a configuration model loaded over a fake portal, saves it, and compares the XML the portal
// received with the expected text. The portal's changeAnswer and changeResult are set before a
// save to play a partial refusal or a failed call. After the save the tests look at three things:
// the edited values, the read values that the next save is compared against, and whether the model
// asks to be read again. A second save then shows what is still pending: nothing, or the same
// document once more.
class ChangeDocument : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The model is read before any edit, so that there are read values to tell changes from.
        model.EnsureRead();
        model.SetReporter([this](CObjConfiguration::SaveReport kind, const std::u16string& text) {
            reports.emplace_back(kind, text);
        });
    }

    // Saves and returns the one document sent.
    std::u16string SaveSent(bool expectOk = true)
    {
        // Counting from the present size lets a test save several times. If nothing was sent, an
        // empty string is returned, so the comparison fails without calling back() on an empty
        // vector.
        const std::size_t before = portal->changes.size();
        EXPECT_EQ(model.SaveChanges(&errorText, true), expectOk);
        EXPECT_EQ(portal->changes.size(), before + 1);
        return portal->changes.size() > before ? portal->changes.back() : std::u16string();
    }
    void ExpectNothingSent()
    {
        const std::size_t before = portal->changes.size();
        EXPECT_TRUE(model.SaveChanges(&errorText, true));
        EXPECT_EQ(portal->changes.size(), before);
        // errorText starts as "unset" and may hold an earlier failure's text, so this shows that a
        // successful save clears it even when there is nothing to send.
        EXPECT_EQ(errorText, u"");
    }

    QueueConsoleTesting::LoadedModel loaded;
    // portal and model are references into loaded, which must therefore be declared before them.
    Platform::ComPtr<FakePortal>& portal = loaded.portal;
    CObjConfiguration& model = loaded.model;
    std::u16string errorText = u"unset";
    std::vector<std::pair<CObjConfiguration::SaveReport, std::u16string>> reports;
};

TEST_F(ChangeDocument, NothingChangedCallsNothing)
{
    ExpectNothingSent();
    // A queue created and deleted before a save is no change either.
    model.DeleteQueue(model.CreateQueue(u"Brief").id);
    ExpectNothingSent();
    // Nor is a read link removed and added again.
    model.RemoveMembership(u"Q-SALES", u"AG-ANN");
    model.AddMembership(u"Q-SALES", u"AG-ANN");
    ExpectNothingSent();
    EXPECT_TRUE(reports.empty());
}

// The steps build on one another: each save turns its edits into the read state, and the next
// document holds just what was edited since.
TEST_F(ChangeDocument, EachKindOfEdit)
{
    model.DeleteQueue(u"PQ-svc");
    EXPECT_EQ(SaveSent(), DataFile("changes/delete-queue.xml"));
    EXPECT_TRUE(model.deletedQueues.empty());
    EXPECT_EQ(model.FindQueue(u"PQ-svc"), nullptr);

    CObjQueue& created = model.CreateQueue(u"Support");
    const std::u16string id = created.id;
    std::u16string expected = DataFile("changes/new-queue.xml");
    // A new queue's id is made at run time, so the golden text carries the five-character mark
    // {NEW}, which is replaced by the real id.
    expected.replace(expected.find(u"{NEW}"), 5, id);
    EXPECT_EQ(SaveSent(), expected);
    EXPECT_FALSE(model.FindQueue(id)->IsNew());
    ExpectNothingSent();

    // Ann's removal and return cancel out, and Bob's add, remove and add come down to one new
    // link.
    model.RemoveMembership(u"Q-SALES", u"AG-ANN");
    model.AddMembership(u"Q-SALES", u"AG-ANN");
    model.AddMembership(u"Q-SALES", u"AG-BOB");
    model.RemoveMembership(u"Q-SALES", u"AG-BOB");
    model.AddMembership(u"Q-SALES", u"AG-BOB");
    EXPECT_EQ(SaveSent(), DataFile("changes/relink.xml"));
    ExpectNothingSent();

    model.RemoveMembership(u"Q-SALES", u"AG-SVC");
    EXPECT_EQ(SaveSent(), DataFile("changes/unlink.xml"));
    ExpectNothingSent();
    EXPECT_EQ(model.AgentsOfQueue(u"Q-SALES"), (std::vector<std::u16string>{u"AG-ANN", u"AG-BOB"}));
}

TEST_F(ChangeDocument, EveryPartInNameOrder)
{
    model.DeleteAgent(u"AG-ANN");
    CObjAgent& carol = model.AddAgentFromUser(*model.FindUser(u"carol"));
    model.AddMembership(u"Q-SALES", carol.id);
    CObjAgent& bob = *model.FindAgent(u"AG-BOB");
    bob.agentType = 0;
    bob.SetInt(u"WrapupTimeAdjustmentPercent", 30);
    bob.SetDate(u"WorkStarted", 46000.5);
    // Setting a value equal to the read one leaves no change behind.
    bob.SetString(u"Extension", u"202"); // as read: not sent
    model.SetString(u"ISAddress", u"is2.example");
    CPropertyMapPtr buttons(new CPropertyMap);
    SetIntItem(*buttons, u"B1", 1);
    model.SetNode(u"agent_buttons", *buttons);

    EXPECT_EQ(SaveSent(), DataFile("changes/everything.xml"));
    EXPECT_EQ(errorText, u"");
    EXPECT_TRUE(reports.empty());
    // Everything sent became the read state.
    ExpectNothingSent();
    EXPECT_EQ(bob.readAgentType, 0);
    // The time of day is dropped: 46000.5 was set, and 46000 is held after the save.
    EXPECT_EQ(bob.GetDate(u"WorkStarted"), 46000);
    EXPECT_EQ(model.GetNode(u"agent_buttons")->GetItem(u"B1").GetScalar(), 1);
}

TEST_F(ChangeDocument, RefusedFieldRevertsTheOthersStay)
{
    CObjQueue& sales = *model.FindQueue(u"Q-SALES");
    sales.displayName = u"Sales 2";
    sales.agentLimit = 10;
    portal->changeAnswer =
        Bstr(u"<Errors><Node Name=\"Q\"><Node Name=\"Q-SALES\"><Int Name=\"DN\">-2147153660</Int></Node></Node></Errors>");
    EXPECT_EQ(SaveSent(false), DataFile("changes/queue-fields.xml"));
    // The refusals come back in the answer's own structure, with the root element Changes in place
    // of Errors.
    const std::u16string refusals =
        u"<Changes><Node Name=\"Q\"><Node Name=\"Q-SALES\"><Int Name=\"DN\">-2147153660</Int></Node></Node></Changes>";
    EXPECT_EQ(errorText, refusals);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, CObjConfiguration::SaveReport::Refusals);
    EXPECT_EQ(reports[0].second, refusals);
    // DN was refused, so the name returns to its read value. The limit is not named in the answer,
    // so 10 counts as accepted and becomes the read value.
    EXPECT_EQ(sales.displayName, u"Sales");
    EXPECT_EQ(sales.agentLimit, 10);
    EXPECT_EQ(sales.readAgentLimit, 10);
    EXPECT_NE(model.ErrorMap().GetCount(), 0u);
    EXPECT_FALSE(model.NeedsRead());
    portal->changeAnswer = Bstr();
    // Neither field is pending now, one having been reverted and the other stored.
    ExpectNothingSent();
}

// Under NQ, a code directly on the queue's id means it was not created, and it leaves the model. A
// node with a code on a field means it was created without that field. A queue that is not named
// was created whole.
TEST_F(ChangeDocument, QueueNotCreatedLeavesTheList)
{
    // The ids are copied as strings, since the refused queue's object is gone after the save.
    const std::u16string kept = model.CreateQueue(u"Kept").id;
    const std::u16string refused = model.CreateQueue(u"Refused").id;
    const std::u16string renamed = model.CreateQueue(u"Renamed").id;
    portal->changeAnswer = Bstr(u"<Errors><Node Name=\"NQ\"><Int Name=\"" + refused + u"\">-2147153660</Int><Node Name=\"" +
                                renamed + u"\"><Int Name=\"DN\">-2147153660</Int></Node></Node></Errors>");
    std::u16string text;
    EXPECT_FALSE(model.SaveChanges(&text, false));
    EXPECT_TRUE(reports.empty()); // no dialog asked for
    EXPECT_NE(text, u"");
    EXPECT_EQ(model.FindQueue(refused), nullptr);
    ASSERT_NE(model.FindQueue(kept), nullptr);
    EXPECT_FALSE(model.FindQueue(kept)->IsNew());
    CObjQueue* r = model.FindQueue(renamed);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->IsNew());
    EXPECT_EQ(r->displayName, u""); // its read name
    EXPECT_EQ(r->readAlgorithmId, kDefaultAlgorithmId);
}

TEST_F(ChangeDocument, RefusedDeletionBringsTheQueueBack)
{
    model.DeleteQueue(u"PQ-ann");
    portal->changeAnswer = Bstr(u"<Errors><Node Name=\"DQ\"><Int Name=\"PQ-ann\">-2147153651</Int></Node></Errors>");
    EXPECT_FALSE(model.SaveChanges(nullptr, true));
    ASSERT_NE(model.FindQueue(u"PQ-ann"), nullptr);
    EXPECT_FALSE(model.FindQueue(u"PQ-ann")->IsDeleted());
    // The queue is put back at the end of the list, not at its former place.
    EXPECT_EQ(model.queues.back()->id, u"PQ-ann");
    EXPECT_TRUE(model.deletedQueues.empty());
    // Its members went with the deletion in the model only: they are read again.
    EXPECT_EQ(model.AgentsOfQueue(u"PQ-ann"), std::vector<std::u16string>{});
    EXPECT_TRUE(model.NeedsRead());
    model.EnsureRead();
    EXPECT_EQ(model.AgentsOfQueue(u"PQ-ann"), (std::vector<std::u16string>{u"AG-ANN"}));

    // An agent whose deletion is refused comes back the same way.
    model.DeleteAgent(u"AG-BOB");
    // The refused agent is named by an empty node with no code, and that is enough to count as a
    // refusal.
    portal->changeAnswer = Bstr(u"<Errors><Node Name=\"DA\"><Node Name=\"AG-BOB\"></Node></Node></Errors>");
    EXPECT_FALSE(model.SaveChanges(nullptr, false));
    ASSERT_NE(model.FindAgent(u"AG-BOB"), nullptr);
    EXPECT_TRUE(model.NeedsRead());
}

TEST_F(ChangeDocument, RefusedLinkMarksTheModelForReading)
{
    model.AddMembership(u"PQ-svc", u"AG-BOB");
    portal->changeAnswer =
        Bstr(u"<Errors><Node Name=\"NQA\"><Node Name=\"PQ-svc\"><Int Name=\"AG-BOB\">-2147024809</Int></Node></Node></Errors>");
    EXPECT_FALSE(model.SaveChanges(nullptr, false));
    // The refused link is not taken out on the spot; the reading that follows restores the stored
    // members.
    EXPECT_TRUE(model.NeedsRead());
    model.EnsureRead();
    EXPECT_EQ(model.AgentsOfQueue(u"PQ-svc"), (std::vector<std::u16string>{u"AG-SVC"}));
}

// The answer names a changed queue with a code of its own: nothing of its change was made,
// so its edits stay to be sent again, while another queue's refused field reverts.
TEST_F(ChangeDocument, AQueueFailedAsAWholeKeepsItsEditsForTheNextSave)
{
    CObjQueue& sales = *model.FindQueue(u"Q-SALES");
    sales.displayName = u"Sales 2";
    sales.agentLimit = 10;
    const std::u16string failed =
        u"<Changes><Node Name=\"Q\"><Int Name=\"Q-SALES\">-2147417848</Int></Node></Changes>";
    // The answer reuses the inner part of the expected text: 9 characters of <Changes> are cut
    // from the front and 10 of </Changes> from the end, 19 together.
    portal->changeAnswer = Bstr(u"<Errors>" + failed.substr(9, failed.size() - 19) + u"</Errors>");
    const std::u16string first = SaveSent(false);
    EXPECT_EQ(errorText, failed);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, CObjConfiguration::SaveReport::Refusals);
    EXPECT_EQ(sales.displayName, u"Sales 2");
    // The read name stays at the old value, so the edit still counts as a change and the next save
    // builds an identical document.
    EXPECT_EQ(sales.readDisplayName, u"Sales");
    EXPECT_EQ(sales.agentLimit, 10);

    portal->changeAnswer = Bstr();
    EXPECT_EQ(SaveSent(), first);
    EXPECT_EQ(sales.readDisplayName, u"Sales 2");
    ExpectNothingSent();
}

// One edit of several kinds is pending when the call itself fails. No part of it may be taken as
// stored or undone, and since the model still matches what was read, no new reading is asked for.
TEST_F(ChangeDocument, FailedCallKeepsEveryEdit)
{
    CObjQueue& sales = *model.FindQueue(u"Q-SALES");
    sales.displayName = u"Sales 2";
    sales.agentLimit = 10;
    model.DeleteQueue(u"PQ-svc");
    const std::u16string fresh = model.CreateQueue(u"Support").id;
    model.AddMembership(u"Q-SALES", u"AG-BOB");
    model.RemoveMembership(u"Q-SALES", u"AG-ANN");
    portal->changeResult = Platform::RPC_E_DISCONNECTED;
    portal->changeError = u"The distributor does not answer";

    const std::u16string first = SaveSent(false);
    EXPECT_EQ(errorText, u"The distributor does not answer");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, CObjConfiguration::SaveReport::Failure);
    EXPECT_EQ(sales.displayName, u"Sales 2");
    EXPECT_EQ(sales.readDisplayName, u"Sales");
    EXPECT_EQ(model.deletedQueues.size(), 1u);
    EXPECT_TRUE(model.FindQueue(fresh)->IsNew());
    EXPECT_FALSE(model.NeedsRead());

    // Once the server answers again, the same document goes out.
    portal->changeResult = Platform::S_OK;
    EXPECT_EQ(SaveSent(), first);
    ExpectNothingSent();

    // A failure without a text of its own is told by its code's text.
    sales.agentLimit = 11;
    portal->changeResult = Platform::E_ACCESSDENIED;
    portal->changeError.clear();
    // Clears the thread's COM error object, so that no text left from an earlier call can be taken
    // for this failure's.
    Platform::SetErrorInfo(0, nullptr);
    SaveSent(false);
    EXPECT_NE(errorText, u"");
    EXPECT_EQ(sales.agentLimit, 11);
}

TEST_F(ChangeDocument, UnreadableAnswerMarksTheModelForReading)
{
    model.FindQueue(u"Q-SALES")->agentLimit = 10;
    // The call succeeds but its XML is cut off, so the model cannot tell which changes were
    // refused. The save counts as failed, and the model has to be read again.
    portal->changeAnswer = Bstr(u"<Errors><Node Name=\"Q\">");
    EXPECT_FALSE(model.SaveChanges(&errorText, false));
    EXPECT_NE(errorText, u"");
    EXPECT_TRUE(model.NeedsRead());
}

} // namespace
