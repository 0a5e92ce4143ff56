#include "Components/DeskGate/WrapperJournal.h"

#include "Platform/Com/ClassRegistry.h"

#include <new>

namespace KELvo::DeskGate {

namespace {

constexpr ArrayCheckTexts kEntryListTexts{"varArgs.vt & VT_ARRAY", "varArgs.parray->rgsabound[0].cElements != 0",
                                          "(sa.upper_bound() - sa.low_bound() + 1) == 2"};

// The most records one answer may carry: every record takes at least 68 bytes of the
// channel's largest message (16 MiB). A room for more is refused as one the process cannot
// allocate, rather than allocated for a client that asked for billions.
constexpr std::int32_t kMaxEntriesPerRead = static_cast<std::int32_t>((16u << 20) / kJournalRecordSize);

void Put32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Put16(std::string& out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void PutTime(std::string& out, const JournalTime& t)
{
    Put16(out, static_cast<std::uint16_t>(t.year));
    Put16(out, t.month);
    Put16(out, t.day);
    Put16(out, t.hour);
    Put16(out, t.minute);
    Put16(out, t.second);
    Put32(out, t.fraction);
}

} // namespace

std::string JournalWireRecord(const JournalRecord& record)
{
    const Bstr* texts[] = {&record.DispName1, &record.DialAddress1, &record.DispName2,
                           &record.DialAddress2, &record.LineID1, &record.LineID2};
    std::string out;
    out.reserve(kJournalRecordSize);
    Put32(out, static_cast<std::uint32_t>(record.DictKey));
    Put32(out, static_cast<std::uint32_t>(record.ClientType));
    Put32(out, static_cast<std::uint32_t>(record.ConvType));
    PutTime(out, record.ConnectedTime);
    PutTime(out, record.EndTime);
    for (const Bstr* text : texts) Put32(out, static_cast<std::uint32_t>(text->ByteLength()));
    for (const Bstr* text : texts) out += text->Bytes();
    return out;
}

HRESULT CWrapperJournal::InvokeMethod(const Bstr& name, const Variant* in, Variant* out)
{
    if (SelectMethod(name, {u"GetEntryList"}) < 0) return NoSuchMethod();
    if (!journal_) {
        Platform::SetErrorInfo(0, nullptr);
        return Platform::E_INVALIDARG;
    }
    return Platform::ComBoundary([&] {
        const SafeArray args = CheckArgumentArray(in, 2, kEntryListTexts);
        const auto numbers = IntegerElements(args, 2);
        const std::int32_t capacity = numbers[0];
        std::vector<JournalRecord> records;
        std::int32_t count = 0;
        if (capacity > 0) {
            if (capacity > kMaxEntriesPerRead) ThrowServerError(Platform::E_OUTOFMEMORY);
            try {
                records.resize(static_cast<std::size_t>(capacity));
            } catch (const std::bad_alloc&) {
                ThrowServerError(Platform::E_OUTOFMEMORY);
            }
            CheckServerResult(journal_->Read(capacity, &count, records.data(), numbers[1]));
            if (count < 0 || count > capacity) ThrowServerError(Platform::E_UNEXPECTED);
        }
        SafeArray entries(Platform::VT_BSTR, static_cast<Platform::ULONG>(count), 0);
        for (std::int32_t i = 0; i < count; ++i)
            CheckServerResult(entries.Put({i}, Variant(Bstr::FromBytes(JournalWireRecord(records[static_cast<std::size_t>(i)])))));
        *out = Variant::FromArray(std::move(entries));
    });
}

void CWrapperJournalManager::Init()
{
    CheckServerResult(Platform::CoCreateInstance(CLSID_JournalMgr, nullptr, kServerContext,
                                                 Platform::IidOf<IJournalMgr>(), manager_.PutVoid()));
}

HRESULT CWrapperJournalManager::InvokeMethod(const Bstr& name, const Variant* in, Variant* out)
{
    if (SelectMethod(name, {u"RequestUserJournal"}) < 0) return NoSuchMethod();
    Platform::SetErrorInfo(0, nullptr);
    if (!manager_) return Platform::E_FAIL;
    if (!in || in->Type() != Platform::VT_BSTR) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        const Bstr& user = in->Str();
        std::lock_guard guard(lock_);
        ComPtr<IJournalHandle> journal;
        CheckServerResult(manager_->OpenJournal(user, journal.Put()));
        ComPtr<CWrapperJournal> result;
        for (const auto& [name, wrapper] : journals_)
            if (name == user.View()) result = wrapper;
        if (!result) {
            result = CWrapperJournal::Make(std::move(journal));
            if (!result) ThrowAssertion("spDispJournal");
            journals_.emplace_back(std::u16string(user.View()), result);
        }
        *out = Variant(static_cast<Platform::IDispatch*>(result.Get()));
    });
}

} // namespace KELvo::DeskGate
