/*
 * Raises errors through the ComErrors helpers and checks the HRESULT, whether an error object
 * travels with it, and the description. Catch turns a thrown ComError into a Raised value, while
 * SetThreadError and TakeThreadDescription put an error on the thread, as a failed callee would,
 * and take it off again. The thread's error information outlives a single check, so tests clear or
 * consume it where it could reach the next one. Texts come from the module's messages or, for
 * standard results, from the system's.
 */
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/tests/TestMessages.h"
#include "Platform/Com/Object.h"
#include "Platform/EventLog/Language.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace KELvo;
using Platform::ComPtr;
using Platform::E_FAIL;
using Platform::E_INVALIDARG;
using Platform::GUID;
using Platform::HRESULT;
using Platform::S_OK;

namespace {

// The tests run with the module's English texts: no Locales key, whatever the settings hold.
class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        struct NoLocales : Platform::EventLog::LocaleSource {
            Platform::EventLog::LocalesSnapshot Read() override { return {}; }
        };
        Platform::EventLog::SetLocaleSource(std::make_shared<NoLocales>());
    }
    void TearDown() override { Platform::EventLog::SetLocaleSource(nullptr); }
};
// Registered while statics are initialised, which is before the tests are run; googletest owns the
// object and deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

constexpr HRESULT E_TEST_UNKNOWN = static_cast<HRESULT>(0x8004FFF0u);

struct ITestThing : Platform::IUnknown {
    static constexpr GUID iid = Platform::MakeGuid("{5A8F0E61-3C2B-4B7E-9D51-0C6E2B7A9F10}");
    virtual HRESULT Do() = 0;
};
constexpr GUID IID_OTHER = Platform::MakeGuid("{5A8F0E62-3C2B-4B7E-9D51-0C6E2B7A9F10}");

// An object that vouches for its error information on ITestThing only.
class CVouching : public Platform::ComObject<CVouching, ITestThing, Platform::ISupportErrorInfo> {
public:
    HRESULT Do() override { return S_OK; }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == ITestThing::iid ? S_OK : Platform::S_FALSE;
    }
};

class CSilent : public Platform::ComObject<CSilent, ITestThing> {
public:
    HRESULT Do() override { return S_OK; }
};

// The error raised by f: its HRESULT, whether it carries an error object, and the description.
struct Raised {
    HRESULT hr = S_OK;
    bool hasInfo = false;
    Bstr description;
};
// Runs f and copies what the ComError carried. If nothing is thrown the test is marked failed and
// the result is S_OK with no text; other exception types go through to googletest.
Raised Catch(const std::function<void()>& f)
{
    try {
        f();
    } catch (const ComError& e) {
        return Raised{e.Error(), e.Info() != nullptr, e.Description()};
    }
    ADD_FAILURE() << "nothing raised";
    return {};
}

// Puts an error object on the thread as a callee would. The null GUID names no interface; a real
// one says which interface the error belongs to.
void SetThreadError(std::u16string_view description, const GUID& iid = Platform::GUID_NULL)
{
    ComPtr<Platform::ICreateErrorInfo> create;
    ASSERT_EQ(Platform::CreateErrorInfo(create.Put()), S_OK);
    create->SetDescription(Bstr(description));
    create->SetGUID(iid);
    ComPtr<Platform::IErrorInfo> info;
    ASSERT_EQ(create.As(&info), S_OK);
    Platform::SetErrorInfo(0, info.Get());
}

// GetErrorInfo also removes the error from the thread, so a second call gives a null string. Tests
// use that to tell consumed from still pending.
Bstr TakeThreadDescription()
{
    ComPtr<Platform::IErrorInfo> info;
    if (Platform::GetErrorInfo(0, info.Put()) != S_OK)
        return Bstr();
    Bstr d;
    info->GetDescription(&d);
    return d;
}

} // namespace

TEST(ComErrors, ThrowComErrorUsesTheMessageTables)
{
    // The module's own text, inserts left as written.
    Raised r = Catch([] { ThrowComError(TEST_E_QUEUE_FULL); });
    EXPECT_EQ(r.hr, TEST_E_QUEUE_FULL);
    EXPECT_EQ(r.description.Utf8(), "Queue %1 is full (%2 calls).");
    // The system's text for a standard result.
    r = Catch([] { ThrowComError(E_INVALIDARG); });
    EXPECT_EQ(r.description.Utf8(), "The parameter is incorrect.\r\n");
    // An id no table has: the HRESULT with an error object without a description.
    r = Catch([] { ThrowComError(E_TEST_UNKNOWN); });
    EXPECT_EQ(r.hr, E_TEST_UNKNOWN);
    EXPECT_TRUE(r.hasInfo);
    EXPECT_TRUE(r.description.Empty());
}

TEST(ComErrors, ThrowComErrorDescriptionAndRaise)
{
    Raised r = Catch([] { ThrowComErrorDescription(E_FAIL, Bstr(u"Something broke")); });
    EXPECT_EQ(r.hr, E_FAIL);
    EXPECT_EQ(r.description.Utf8(), "Something broke");
    r = Catch([] { ThrowComErrorDescription(E_FAIL, "утф-8 text"); });
    EXPECT_EQ(r.description.Utf8(), "утф-8 text");
    // A null error object is carried as it is; none is made in its place.
    r = Catch([] { RaiseComError(Platform::E_NOTIMPL, nullptr); });
    EXPECT_EQ(r.hr, Platform::E_NOTIMPL);
    EXPECT_FALSE(r.hasInfo);
}

TEST(ComErrors, OutOfMemoryCarriesTheSystemText)
{
    Raised r = Catch([] { ThrowOutOfMemory(); });
    EXPECT_EQ(r.hr, Platform::E_OUTOFMEMORY);
    EXPECT_EQ(r.description.Utf8(), "Not enough memory resources are available to complete this operation.\r\n");
}

TEST(ComErrors, ThrowComErrorInfoPassesTheCalleesTextOn)
{
    SetThreadError(u"callee's text");
    Raised r = Catch([] { ThrowComErrorInfo(E_FAIL); });
    EXPECT_EQ(r.description.Utf8(), "callee's text");
    EXPECT_TRUE(TakeThreadDescription().IsNull()); // consumed

    // The first call used up the thread's error, so this one falls back to the message table.
    r = Catch([] { ThrowComErrorInfo(TEST_E_PLAIN); });
    EXPECT_EQ(r.description.Utf8(), "Plain text with a line break.\r\n");
}

TEST(ComErrors, ThrowComErrorFromObjectOnlyWhenTheObjectVouches)
{
    ComPtr<CVouching> vouching = CVouching::Make();
    ComPtr<CSilent> silent = CSilent::Make();
    struct Case {
        const char* what;
        Platform::IUnknown* object;
        GUID asked;
        GUID infoGuid;
        bool passed;
    };
    // The error passes if the object confirms the interface asked about and the error's GUID is
    // null or that same interface. Vouching for ITestThing does not help an error marked
    // IID_OTHER.
    const Case cases[] = {
        {"vouches, error of no interface", vouching->ControllingUnknown(), ITestThing::iid, Platform::GUID_NULL, true},
        {"vouches, error of that interface", vouching->ControllingUnknown(), ITestThing::iid, ITestThing::iid, true},
        {"vouches, error of another interface", vouching->ControllingUnknown(), ITestThing::iid, IID_OTHER, false},
        {"does not vouch for the interface", vouching->ControllingUnknown(), IID_OTHER, Platform::GUID_NULL, false},
        {"no ISupportErrorInfo", silent->ControllingUnknown(), ITestThing::iid, Platform::GUID_NULL, false},
        {"no object", nullptr, ITestThing::iid, Platform::GUID_NULL, false},
    };
    for (const Case& c : cases) {
        SetThreadError(u"from the callee", c.infoGuid);
        Raised r = Catch([&] { ThrowComErrorFromObject(E_FAIL, c.object, c.asked); });
        EXPECT_EQ(r.hr, E_FAIL) << c.what;
        EXPECT_EQ(r.hasInfo, c.passed) << c.what;
        if (c.passed) {
            EXPECT_EQ(r.description.Utf8(), "from the callee") << c.what;
        }

        SetThreadError(u"from the callee", c.infoGuid);
        // Starts filled, so a null result shows that the output is cleared when nothing is passed
        // on.
        Bstr description(u"stale");
        GetErrorDescriptionFromObject(c.object, c.asked, &description);
        EXPECT_EQ(description.IsNull(), !c.passed) << c.what;
        // Rows that pass nothing on may leave the error behind; the check after the loop needs the
        // thread empty.
        Platform::SetErrorInfo(0, nullptr);
    }
    // Nothing on the thread: nothing to pass on.
    Raised r = Catch([&] { ThrowComErrorFromObject(E_FAIL, vouching->ControllingUnknown(), ITestThing::iid); });
    EXPECT_FALSE(r.hasInfo);
}

TEST(ComErrors, MessagesWithInserts)
{
    Raised r = Catch([] { ThrowComErrorMessage(TEST_E_QUEUE_FULL, u"Sales", 12); });
    EXPECT_EQ(r.hr, TEST_E_QUEUE_FULL);
    EXPECT_EQ(r.description.Utf8(), "Queue Sales is full (12 calls).");

    // One text raised with another HRESULT.
    r = Catch([] { ThrowComErrorMessageId(E_FAIL, 0x80041102u, "Line 7", 0xBEEFu); });
    EXPECT_EQ(r.hr, E_FAIL);
    EXPECT_EQ(r.description.Utf8(), "Object Line 7 failed: 0000BEEF");

    // No table has the message: the HRESULT travels without text.
    r = Catch([] { ThrowComErrorMessage(E_TEST_UNKNOWN, "x"); });
    EXPECT_EQ(r.hr, E_TEST_UNKNOWN);
    EXPECT_FALSE(r.hasInfo);

    // A standard result falls back to the system's text.
    r = Catch([] { ThrowComErrorMessage(Platform::DISP_E_BADINDEX); });
    EXPECT_EQ(r.description.Utf8(), "Invalid index.\r\n");

    ComPtr<Platform::IErrorInfo> info;
    BuildMessageErrorInfo(0x80041101u, {}, &info);
    EXPECT_TRUE(info);
    // info still holds the object from the call before, so the false below shows that a missing
    // text resets it.
    BuildMessageErrorInfo(0x8004FFF1u, {}, &info);
    EXPECT_FALSE(info);
}

TEST(ComErrors, SetErrorInfoMessageReturnsItsResult)
{
    EXPECT_EQ(SetErrorInfoMessage(E_FAIL), E_FAIL);
    EXPECT_EQ(TakeThreadDescription().Utf8(), "Unspecified error\r\n");

    EXPECT_EQ(SetErrorInfoMessage(TEST_E_QUEUE_FULL, "Support", 3), TEST_E_QUEUE_FULL);
    EXPECT_EQ(TakeThreadDescription().Utf8(), "Queue Support is full (3 calls).");

    // Without a text the thread's error information is cleared.
    SetThreadError(u"old");
    EXPECT_EQ(SetErrorInfoMessage(E_TEST_UNKNOWN), E_TEST_UNKNOWN);
    EXPECT_TRUE(TakeThreadDescription().IsNull());
}

TEST(ComErrors, ThrowComErrorFormat)
{
    // Inserts are numbered from 1 and may come in any order: %2 is the number and %1 is the text.
    // A doubled percent sign prints one.
    Raised r = Catch([] { ThrowComErrorFormat(E_FAIL, u"%2 before %1, 100%%", "one", std::int32_t{2}); });
    EXPECT_EQ(r.description.Utf8(), "2 before one, 100%");
    // Numbers of every width and texts of every kind are inserts.
    r = Catch([] {
        ThrowComErrorFormat(E_FAIL, u"%1 %2 %3 %4 %5 %6", 1LL, 2ULL, short{3}, std::u16string(u"4"), std::string("5"),
                            Bstr(u"6"));
    });
    EXPECT_EQ(r.description.Utf8(), "1 2 3 4 5 6");
    // A format asking for an insert that was not given: the HRESULT without text.
    r = Catch([] { ThrowComErrorFormat(E_INVALIDARG, u"needs %3", "one"); });
    EXPECT_EQ(r.hr, E_INVALIDARG);
    EXPECT_FALSE(r.hasInfo);
}

TEST(ComErrors, ClippedQuotes)
{
    const std::u16string ten = u"0123456789";
    const std::u16string forty = u"abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    struct Case {
        const char16_t* text;
        std::ptrdiff_t length;
        std::u16string quoted;
    };
    // A quote keeps at most 35 characters and gets three dots once the length reaches 35, not 36:
    // 34 characters come back whole, while 35 and 36 give the same 35 with dots. A length of -1
    // means up to the terminating NUL, and a length past the NUL stops there.
    const Case cases[] = {
        {ten.c_str(), 10, u"0123456789"},
        {ten.c_str(), -1, u"0123456789"},
        {ten.c_str(), 4, u"0123"},
        {ten.c_str(), 100, u"0123456789"}, // never past the NUL
        {forty.c_str(), -1, forty.substr(0, 35) + u"..."},
        {forty.c_str(), 35, forty.substr(0, 35) + u"..."},
        {forty.c_str(), 36, forty.substr(0, 35) + u"..."},
        {forty.c_str(), 34, forty.substr(0, 34)},
        {nullptr, -1, u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClipQuotedText(c.text, c.length), c.quoted);
        Raised r = Catch([&] { ThrowComErrorFormatClipped(E_FAIL, u"XML: '%1' expected", c.text, c.length); });
        EXPECT_EQ(r.description.View(), u"XML: '" + c.quoted + u"' expected");
    }
}

TEST(ComErrors, Win32ErrorsAsResults)
{
    // The low 16 bits are kept under 0x8007: 5 gives 0x80070005, and 0x12345 loses its 1 and gives
    // 0x80072345.
    EXPECT_EQ(HresultFromWin32(5), static_cast<HRESULT>(0x80070005u));
    EXPECT_EQ(HresultFromWin32(0x12345), static_cast<HRESULT>(0x80072345u));
    // Zero and negative values come back as they are, so a value that is already a failed HRESULT
    // is not wrapped twice.
    EXPECT_EQ(HresultFromWin32(0), S_OK);
    EXPECT_EQ(HresultFromWin32(-5), -5);
    EXPECT_EQ(HresultFromWin32(static_cast<HRESULT>(0x80004005u)), E_FAIL);
}

TEST(ComErrors, AssertionsRaiseTheirExpression)
{
    const void* m_ptr = nullptr;
    // The text is the condition exactly as written in the source, with NULL unexpanded, so
    // renaming these variables changes the expected message.
    Raised r = Catch([&] { KELVO_ASSERT(m_ptr != NULL); });
    EXPECT_EQ(r.hr, E_FAIL);
    EXPECT_EQ(r.description.Utf8(), "Assertion failed - m_ptr != NULL");
    const void* p = &m_ptr;
    const void* _pSink = nullptr;
    r = Catch([&] { KELVO_ASSERT_ARG(p && _pSink); });
    EXPECT_EQ(r.hr, E_INVALIDARG);
    EXPECT_EQ(r.description.Utf8(), "Assertion failed - p && _pSink");
    EXPECT_NO_THROW(KELVO_ASSERT(p != nullptr));
}

TEST(ComErrors, MethodBoundarySetsTheThreadsErrorInformation)
{
    // Stands for a COM method: the exception must not leave it, so the handler moves the error to
    // the thread and returns the HRESULT.
    auto method = []() -> HRESULT {
        try {
            ThrowComErrorDescription(E_INVALIDARG, Bstr(u"bad argument"));
        } catch (const ComError& e) {
            return SetErrorInfoFromComError(e);
        }
    };
    EXPECT_EQ(method(), E_INVALIDARG);
    EXPECT_EQ(TakeThreadDescription().Utf8(), "bad argument");

    // An error without an object has to wipe this out, or the caller would read an old text as the
    // reason for the new failure.
    SetThreadError(u"stale");
    auto bare = []() -> HRESULT {
        try {
            RaiseComError(E_FAIL, nullptr);
        } catch (const ComError& e) {
            return SetErrorInfoFromComError(e);
        }
    };
    EXPECT_EQ(bare(), E_FAIL);
    EXPECT_TRUE(TakeThreadDescription().IsNull());
}
