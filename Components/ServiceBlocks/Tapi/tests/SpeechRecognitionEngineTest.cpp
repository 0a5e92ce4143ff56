// The speech recognition block with the real engine (the class of SpeechEngineCore, served in
// this process under its ProgID) on the fake telephony context, whose recording feeds the
// engine a word spoken at test time: the spoken phrase chooses the block's branch, a word
// outside the phrases gives branch 0, and keys dialled first still win.
#include "Components/ServiceBlocks/SpeechEngine/Decoders.h"
#include "Components/ServiceBlocks/SpeechEngine/SpeechEngine.h"
#include "Components/ServiceBlocks/Tapi/SpeechRecognition.h"
#include "Components/ServiceBlocks/Tapi/tests/PromptStore.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/RegistrationStore.h"
#include "Testing/SpokenWords.h"
#include "Testing/TempDirectory.h"

#include <optional>

namespace KELvo::CallControl::Tests {
namespace {

using namespace std::chrono_literals;
using Testing::BlockHarness;
namespace Engine = KELvo::SpeechEngine;

// Loading the model and decoding run slowly under the sanitizers on a loaded machine.
constexpr auto kDecoding = 120s;

class AsrEngineTest : public PromptStoreTest {
protected:
    void SetUp() override
    {
        PromptStoreTest::SetUp();
        Seed(u"LeaveVoiceMail", u"Tone", kEnglish);
        auto factory = Platform::MakeClassFactory(Platform::CreatorOf<Engine::CSpeechEngine>, Platform::FactoryKind::Normal);
        ASSERT_EQ(Platform::CoRegisterClassObject(Engine::kSpeechEngineClsid, factory.Get(), Platform::CLSCTX_ALL,
                                                  Platform::REGCLS_MULTIPLEUSE, &cookie_),
                  Platform::S_OK);
        Platform::GetRegistrationStore()->SetValue("KELvo.SpeechEngine\\CLSID", "",
                                                   Platform::GuidToString(Engine::kSpeechEngineClsid));
        const std::string grammar = (folder_.Path() / "choices.gram").string();
        std::ofstream(grammar) << "#JSGF V1.0;\ngrammar choices;\npublic <choice> = yes | no | operator | help | cancel;\n";
        s_.Param(u"Grammar", Variant(Bstr::FromUtf8(grammar)));
        s_.Param(u"Patterns", Variant(u"2|3|yes|2|no|"));
        s_.Param(u"Timeout", Variant(std::int32_t{10000}));
        asr_.emplace(std::map<std::u16string, Variant>{{u"MaxChannels", Variant(std::int32_t{2})},
                                                       {u"CfgPath", Variant(u"")}});
        ASSERT_EQ(asr_->loaded, Platform::S_OK);
    }
    void TearDown() override
    {
        if (asr_) EXPECT_EQ(asr_->Active()->Unload(), Platform::S_OK);
        asr_.reset();
        // The context keeps the last attempt's engine as its audio destination.
        s_.context->SetAudioDestination(nullptr);
        // The engines end once their threads are through; the last shutdown took the decoders.
        EXPECT_TRUE(Testing::Eventually([] { return Engine::CSpeechEngine::Live() == 0; }, kDecoding));
        EXPECT_EQ(Engine::LiveDecoders(), 0u);
        Platform::GetRegistrationStore()->DeleteTree("KELvo.SpeechEngine");
        Platform::CoRevokeClassObject(cookie_);
        PromptStoreTest::TearDown();
    }
    // A run whose recording, once the tone has played, carries the word.
    std::future<HRESULT> StartHearing(const std::string& word)
    {
        s_.context->SetRecordAudio(Testing::SpokenWord(word));
        auto run = s_.Start(asr_->Runner());
        EXPECT_TRUE(Testing::Eventually([&] { return s_.context->PlayCount() > plays_; }));
        return run;
    }
    static HRESULT Finished(std::future<HRESULT>& run)
    {
        EXPECT_EQ(run.wait_for(kDecoding), std::future_status::ready);
        return run.get();
    }
    std::u16string Result() { return std::u16string(s_.Get(u"ASRResult").Str().View()); }

    Testing::TempDirectory folder_{"kelvo-asr-engine"};
    std::optional<BlockHarness<CASR>> asr_;
    Platform::DWORD cookie_ = 0;
    std::size_t plays_ = 0;
};

TEST_F(AsrEngineTest, TheSpokenPhraseChoosesItsBranchAndAWordOutsideThePhrasesBranchZero)
{
    struct Case {
        std::string said;
        HRESULT branch;
    };
    for (const Case& c : {Case{"no", 4}, Case{"yes", 3}, Case{"operator", 0}}) {
        SCOPED_TRACE(c.said);
        auto run = StartHearing(c.said);
        s_.context->FinishPlay(plays_++); // the tone has played: the recording begins
        EXPECT_EQ(Finished(run), c.branch);
        EXPECT_EQ(Result(), Platform::Utf8ToUtf16(c.said));
    }
    // Each attempt's recording went to its engine with the grammar; the engine's end stopped
    // the listening, and the run then ended the recording it left running.
    EXPECT_EQ(s_.context->Recordings().size(), 3u);
    EXPECT_EQ(s_.context->RecordCancelCount(), 3);
}

TEST_F(AsrEngineTest, KeysDialledBeforeTheSpeechStillChooseTheirBranch)
{
    s_.Param(u"Keys", Variant(u"2|1|1|1|2|"));
    auto run = StartHearing("no");
    ASSERT_TRUE(Testing::Eventually([&] { return s_.context->DigitSinks() == 1; }));
    ASSERT_EQ(s_.context->Press('1'), Platform::S_OK);
    EXPECT_EQ(Finished(run), 3);
    EXPECT_EQ(Result(), u"1");
}

} // namespace
} // namespace KELvo::CallControl::Tests
