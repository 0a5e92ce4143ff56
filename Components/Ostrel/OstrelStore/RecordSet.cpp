#include "Components/Ostrel/OstrelStore/RecordSet.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Ostrel/OstrelStore/MediaStream.h"
#include "Components/Ostrel/OstrelStore/RightsEditor.h"
#include "Components/Ostrel/RecordingDb/RecordingSettings.h"
#include "Platform/Com/SafeArray.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <new>
#include <set>
#include <system_error>

namespace KELvo::Ostrel {

namespace Db = Platform::Db;
using Platform::Variant;

namespace {

constexpr int kRecordFieldCount = 16;
constexpr int kStartTimeField = 7;
constexpr int kMediaFileField = 14;

// Column read for each record field, and the column an order key or a change names.
constexpr const char* kRecordColumns[kRecordFieldCount] = {
    "pkId", "OrgName", "OrgNumber", "OrgLine", "DestName", "DestNumber", "DestLine", "StartTime", "Direction",
    "Duration", "RawParty", "Comment", "SessionID", "Importance",
    "case when MediaFileName is null then 0 else 1 end as IsMediaFileAvailable", "QueueID"};
constexpr Platform::VARTYPE kChangeTypes[kRecordFieldCount] = {
    Platform::VT_I4,   Platform::VT_BSTR, Platform::VT_BSTR, Platform::VT_BSTR, Platform::VT_BSTR, Platform::VT_BSTR,
    Platform::VT_BSTR, Platform::VT_DATE, Platform::VT_I4,   Platform::VT_I4,   Platform::VT_BSTR, Platform::VT_BSTR,
    Platform::VT_BSTR, Platform::VT_I4,   Platform::VT_BOOL, Platform::VT_BSTR};

constexpr int kPartyFieldCount = 9;
constexpr const char* kPartyColumns[kPartyFieldCount] = {"TimeOffsetInMs", "Duration",      "Line",
                                                         "LineType",       "Number",        "PartyOrder",
                                                         "IsDestination",  "DisplayName",   "SID"};

std::vector<int> FieldsOf(std::int32_t mask, int count)
{
    std::vector<int> fields;
    for (int f = 0; f < count; ++f)
        if (static_cast<std::uint32_t>(mask) & (1u << f)) fields.push_back(f);
    return fields;
}

Variant ToVariant(const Db::Value& v, bool date = false)
{
    switch (v.GetType()) {
    case Db::Value::Type::Int32: return Variant(v.AsInt32());
    case Db::Value::Type::Int64: return Variant(static_cast<std::int32_t>(v.AsInt64()));
    case Db::Value::Type::Double: return date ? Variant::Date(v.AsDouble()) : Variant(v.AsDouble());
    case Db::Value::Type::Text: return Variant::FromUtf8(v.AsText());
    default: return Variant::Null();
    }
}

// Keeps a statement's values in row order.
class CValues final : public IRowReceiver {
public:
    void Put(std::int32_t index, const Db::Value& value) override
    {
        if (static_cast<std::size_t>(index) >= values.size()) values.resize(index + 1);
        values[index] = value;
    }
    std::vector<Db::Value> values;
};

std::string IdList(std::vector<std::int32_t> ids)
{
    std::sort(ids.begin(), ids.end());
    std::string list;
    for (std::int32_t id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
    return list;
}

// A VARIANT's value as VT_I4; the conversion's failure raised.
std::int32_t ToI4(const Variant& v)
{
    Variant out;
    if (HRESULT hr = Platform::ChangeType(out, v, Platform::VT_I4); Platform::FAILED(hr)) ThrowComError(hr);
    return out.I4();
}

const Variant& Deref(const Variant* v, Variant& holder)
{
    if (v && (v->Type() & Platform::VT_BYREF) && Platform::SUCCEEDED(v->Dereference(&holder))) return holder;
    return *v;
}

template <class F>
HRESULT Guarded(F&& body)
{
    try {
        return body();
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    } catch (const std::bad_alloc&) {
        return SetErrorInfoMessage(Platform::E_OUTOFMEMORY);
    }
}

} // namespace

std::vector<int> RecordFieldsOf(std::int32_t mask)
{
    return FieldsOf(mask, kRecordFieldCount);
}

std::string OrderKeys(const Variant* orderByArray)
{
    if (!orderByArray) return {};
    Variant holder;
    const Variant& given = Deref(orderByArray, holder);
    if (given.Type() != (Platform::VT_ARRAY | Platform::VT_I4) && given.Type() != (Platform::VT_ARRAY | Platform::VT_VARIANT))
        return {};
    const Platform::SafeArray* array = given.Array();
    if (!array) return {};
    std::map<std::int32_t, std::int32_t> pairs; // mask -> direction, walked by signed mask
    const auto elements = array->Elements();
    for (std::size_t i = 0; i + 1 < elements.size(); i += 2) {
        std::int32_t mask = 0;
        std::int32_t direction = 0;
        try {
            mask = ToI4(elements[i]);
            direction = ToI4(elements[i + 1]);
        } catch (const ComError&) {
            ThrowComError(Platform::E_INVALIDARG);
        }
        pairs[mask] = direction;
    }
    std::string keys;
    std::uint32_t walked = 0;
    for (const auto& [mask, direction] : pairs) {
        if (walked & static_cast<std::uint32_t>(mask)) ThrowComError(Platform::E_INVALIDARG);
        walked |= static_cast<std::uint32_t>(mask);
        if (direction != 0 && direction != 1) ThrowComError(Platform::E_INVALIDARG);
        for (int f : RecordFieldsOf(mask)) {
            // The availability is an expression: it is the key itself.
            keys += f == kMediaFileField ? std::string("case when c.MediaFileName is null then 0 else 1 end")
                                         : std::string("c.") + kRecordColumns[f];
            keys += direction == 0 ? " ASC," : " DESC,";
        }
    }
    if (!keys.empty()) keys.pop_back();
    return keys;
}

COstrelDBRecords::COstrelDBRecords(Platform::ComPtr<IOstrelDBConnection> connection, CCallerRightsSnapshot& rights,
                                   std::shared_ptr<CStoreDatabase> database, std::vector<std::int32_t> ids)
    : connection_(std::move(connection)), rights_(rights), database_(std::move(database)), ids_(std::move(ids))
{
    // Without the key there is no account, and the files are reached without a log-on.
    (void)Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
        .Open(kOstrelSettingsKeyPath, settings_, Platform::Registry::KEY_READ);
}

std::int32_t COstrelDBRecords::IdAt(std::int32_t index) const
{
    if (static_cast<std::uint32_t>(index) >= ids_.size()) ThrowComError(Platform::E_INVALIDARG);
    return ids_[static_cast<std::size_t>(index)];
}

HRESULT COstrelDBRecords::get_Count(std::int32_t* recordsCount)
{
    if (!recordsCount) return SetErrorInfoMessage(Platform::E_POINTER);
    std::lock_guard guard(lock_);
    *recordsCount = static_cast<std::int32_t>(ids_.size());
    return Platform::S_OK;
}

HRESULT COstrelDBRecords::GetFields(std::int32_t recordIndexStart, std::int32_t recordsCount, std::int32_t fieldsMask,
                                    Variant* fieldsSafeArray)
{
    if (!fieldsSafeArray) return SetErrorInfoMessage(Platform::E_POINTER);
    return Guarded([&] {
        std::lock_guard guard(lock_);
        if (static_cast<std::uint32_t>(recordIndexStart) >= ids_.size() || recordsCount < 0)
            return SetErrorInfoMessage(Platform::E_INVALIDARG);
        const std::size_t count =
            std::min<std::size_t>(static_cast<std::size_t>(recordsCount), ids_.size() - recordIndexStart);
        const std::vector<int> fields = RecordFieldsOf(fieldsMask);
        Platform::SafeArray array(Platform::VT_VARIANT,
                                  {Platform::SafeArrayBound{static_cast<Platform::ULONG>(fields.size()), 0},
                                   Platform::SafeArrayBound{static_cast<Platform::ULONG>(count), 0}});
        std::map<std::int32_t, std::int32_t> positions;
        std::vector<std::int32_t> asked;
        for (std::size_t i = 0; i < count; ++i) {
            positions.emplace(ids_[recordIndexStart + i], static_cast<std::int32_t>(i));
            asked.push_back(ids_[recordIndexStart + i]);
        }
        if (!fields.empty() && count > 0) {
            std::string sql = "select pkId";
            for (int f : fields) sql += std::string(",") + kRecordColumns[f];
            sql += " from RQ_CallRecord  where pkId in (" + IdList(asked) + ")";
            CValues rows;
            const std::int32_t read = database_->RunCommand(std::make_shared<CStoreCommand>(sql, std::vector<Db::Value>{}, &rows));
            const std::size_t width = fields.size() + 1;
            rows.values.resize(static_cast<std::size_t>(read) * width);
            for (std::int32_t r = 0; r < read; ++r) {
                const Variant id = ToVariant(rows.values[r * width]);
                if (id.Type() != Platform::VT_I4) continue;
                auto at = positions.find(id.I4());
                if (at == positions.end()) continue;
                for (std::size_t c = 0; c < fields.size(); ++c) {
                    const Platform::LONG where[] = {static_cast<Platform::LONG>(c), at->second};
                    array.Put(where, ToVariant(rows.values[r * width + 1 + c], fields[c] == kStartTimeField));
                }
            }
        }
        *fieldsSafeArray = Variant::FromArray(std::move(array));
        return Platform::S_OK;
    });
}

HRESULT COstrelDBRecords::GetParties(std::int32_t recordIndex, std::int32_t partiesFieldsMask, Variant* fieldsSafeArray)
{
    if (!fieldsSafeArray) return SetErrorInfoMessage(Platform::E_POINTER);
    return Guarded([&] {
        std::lock_guard guard(lock_);
        const std::int32_t id = IdAt(recordIndex);
        const std::vector<int> fields = FieldsOf(partiesFieldsMask, kPartyFieldCount);
        std::int32_t read = 0;
        CValues rows;
        if (!fields.empty()) {
            std::string sql = "select ";
            for (std::size_t c = 0; c < fields.size(); ++c) sql += (c ? "," : "") + std::string(kPartyColumns[fields[c]]);
            sql += " from RQ_Parties p left outer join RQ_User u on p.fkUser = u.pkID where fkCallRecord=?";
            read = database_->RunCommand(std::make_shared<CStoreCommand>(sql, std::vector<Db::Value>{id}, &rows));
        }
        rows.values.resize(static_cast<std::size_t>(read) * fields.size());
        Platform::SafeArray array(Platform::VT_VARIANT,
                                  {Platform::SafeArrayBound{static_cast<Platform::ULONG>(fields.size()), 0},
                                   Platform::SafeArrayBound{static_cast<Platform::ULONG>(read), 0}});
        for (std::int32_t r = 0; r < read; ++r)
            for (std::size_t c = 0; c < fields.size(); ++c) {
                const Platform::LONG where[] = {static_cast<Platform::LONG>(c), r};
                array.Put(where, ToVariant(rows.values[r * fields.size() + c]));
            }
        *fieldsSafeArray = Variant::FromArray(std::move(array));
        return Platform::S_OK;
    });
}

bool COstrelDBRecords::RecordPermitted(std::int32_t id, std::int32_t publicRight)
{
    CValues rows;
    const std::int32_t read = database_->RunCommand(std::make_shared<CStoreCommand>(
        "select Line, SID from RQ_Parties p left outer join RQ_User u on p.fkUser = u.pkID where fkCallRecord=?",
        std::vector<Db::Value>{id}, &rows));
    rows.values.resize(static_cast<std::size_t>(read) * 2);
    const Platform::Security::Token token = CallerToken();
    // Rights another process changed since the selection count for this check too.
    std::shared_ptr<CRecordingSecurityStore> store = CRecordingSecurityStore::Acquire();
    store->EnsureLoaded();
    store->RefreshIfChanged();
    rights_.Refresh(*store, *database_, token);
    bool allowed = false;
    for (std::int32_t r = 0; r < read; ++r)
        for (int c = 0; c < 2; ++c) {
            const Db::Value& v = rows.values[r * 2 + c];
            if (v.GetType() != Db::Value::Type::Text || v.AsText().empty()) continue;
            const ObjectRight answer =
                rights_.CheckObjectRight(publicRight, c == 0 ? kObjectLine : kObjectUser, v.AsText(), token);
            if (!answer.notDenied) return false;
            allowed = allowed || answer.allowed;
        }
    return allowed;
}

HRESULT COstrelDBRecords::SetFields(std::int32_t recordIndex, std::int32_t fieldsMask, const Variant* fieldsSafeArray)
{
    return Guarded([&] {
        std::lock_guard guard(lock_);
        const std::int32_t id = IdAt(recordIndex);
        const std::vector<int> fields = RecordFieldsOf(fieldsMask);
        // The identifier and the file's availability are not columns a change can write.
        if (fields.empty() || (fieldsMask & (RecordingField_RecordID | RecordingField_IsMediaFileAvailable)) ||
            !fieldsSafeArray)
            return SetErrorInfoMessage(Platform::E_INVALIDARG);
        Variant holder;
        const Variant& given = Deref(fieldsSafeArray, holder);
        std::vector<const Variant*> values;
        if (given.Type() == (Platform::VT_ARRAY | Platform::VT_VARIANT) && given.Array() && given.Array()->Dims() == 1) {
            for (const Variant& v : given.Array()->Elements()) values.push_back(&v);
        } else if (!given.IsArray() && fields.size() == 1) {
            values.push_back(&given);
        }
        if (values.size() != fields.size()) return SetErrorInfoMessage(Platform::E_INVALIDARG);
        if (!RecordPermitted(id, kPublicChange)) return SetErrorInfoMessage(Platform::E_ACCESSDENIED);

        auto command = std::make_shared<CStoreCommand>();
        std::string sql = "UPDATE RQ_CallRecord SET ";
        for (std::size_t i = 0; i < fields.size(); ++i) {
            sql += (i ? "," : "") + std::string(kRecordColumns[fields[i]]) + "=?";
            Variant converted;
            if (HRESULT hr = Platform::ChangeType(converted, *values[i], kChangeTypes[fields[i]]); Platform::FAILED(hr))
                return SetErrorInfoMessage(hr);
            switch (kChangeTypes[fields[i]]) {
            case Platform::VT_I4: command->AddParameter(converted.I4()); break;
            case Platform::VT_DATE: command->AddParameter(converted.Dt()); break;
            default: command->AddParameter(Platform::Utf16ToUtf8(converted.Str().View())); break;
            }
        }
        command->SetText(sql + " where pkId=?");
        command->AddParameter(id);
        database_->PostCommand(std::move(command));
        return Platform::S_OK;
    });
}

std::string COstrelDBRecords::MediaFileName(std::int32_t id)
{
    CValues rows;
    const std::int32_t read = database_->RunCommand(std::make_shared<CStoreCommand>(
        "select MediaFileName from RQ_CallRecordView where pkId = ?", std::vector<Db::Value>{id}, &rows));
    if (read > 0 && !rows.values.empty() && rows.values[0].GetType() == Db::Value::Type::Text)
        return rows.values[0].AsText();
    return {};
}

HRESULT COstrelDBRecords::GetMediaFileName(std::int32_t recordIndex, Platform::Bstr* fileName)
{
    if (!fileName) return SetErrorInfoMessage(Platform::E_POINTER);
    return Guarded([&] {
        std::lock_guard guard(lock_);
        const std::int32_t id = IdAt(recordIndex);
        if (!RecordPermitted(id, kPublicListen)) return SetErrorInfoMessage(Platform::E_ACCESSDENIED);
        const std::string name = MediaFileName(id);
        *fileName = name.empty() ? Platform::Bstr() : Platform::Bstr(Platform::Utf8ToUtf16(name));
        return Platform::S_OK;
    });
}

HRESULT COstrelDBRecords::GetMediaStream(std::int32_t recordIndex, IOstrelMediaStream** stream)
{
    if (!stream) return SetErrorInfoMessage(Platform::E_POINTER);
    *stream = nullptr;
    Platform::Bstr name;
    if (HRESULT hr = GetMediaFileName(recordIndex, &name); Platform::FAILED(hr)) return hr;
    // The file is reached with the store's own identity, after the log-on to its share (whose
    // outcome shows, if at all, as the open error).
    const std::string file = Platform::Utf16ToUtf8(name.View());
    {
        std::lock_guard guard(lock_);
        LogOnToShare(settings_, file);
    }
    return COstrelMediaStream::Open(file, stream);
}

void COstrelDBRecords::Delete(std::vector<std::int32_t> indexes, bool fileOnly)
{
    if (std::set<std::int32_t>(indexes.begin(), indexes.end()).size() != indexes.size())
        ThrowComError(Platform::E_INVALIDARG);
    std::vector<std::int32_t> ids;
    for (std::int32_t index : indexes) ids.push_back(IdAt(index));
    if (ids.empty()) return;
    for (std::int32_t id : ids)
        if (!RecordPermitted(id, kPublicDelete)) ThrowComError(Platform::E_ACCESSDENIED);
    std::vector<std::string> files;
    std::string share;
    for (std::int32_t id : ids) {
        files.push_back(MediaFileName(id));
        // One log-on per share met; a failed one shows as a file left in place.
        const std::string next = RecordingSharePart(files.back());
        if (!next.empty() && next != share) LogOnToShare(settings_, files.back());
        share = next;
    }
    for (const std::string& file : files) {
        std::error_code ignored;
        if (!file.empty()) std::filesystem::remove(file, ignored);
    }
    const std::string list = IdList(ids);
    database_->PostCommand(std::make_shared<CStoreCommand>("update RQ_CallRecord Set MediaFileName=NULL  where pkId in (" + list + ")"));
    if (fileOnly) return;
    database_->PostCommand(std::make_shared<CStoreCommand>("delete from RQ_CallRecord  where pkId in (" + list + ")"));
    std::sort(indexes.begin(), indexes.end(), std::greater<>());
    for (std::int32_t index : indexes) ids_.erase(ids_.begin() + index);
}

HRESULT COstrelDBRecords::DeleteRecords(const Variant* indexesArray, Platform::VARIANT_BOOL deleteFileOnly)
{
    if (!indexesArray) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    return Guarded([&] {
        std::lock_guard guard(lock_);
        Variant holder;
        const Variant& given = Deref(indexesArray, holder);
        std::vector<std::int32_t> indexes;
        if (given.Type() == Platform::VT_I4) {
            indexes.push_back(given.I4());
        } else if ((given.Type() == (Platform::VT_ARRAY | Platform::VT_I4) ||
                    given.Type() == (Platform::VT_ARRAY | Platform::VT_VARIANT)) && given.Array()) {
            for (const Variant& v : given.Array()->Elements()) indexes.push_back(ToI4(v));
        } else {
            return SetErrorInfoMessage(Platform::E_INVALIDARG);
        }
        Delete(std::move(indexes), deleteFileOnly != 0);
        return Platform::S_OK;
    });
}

HRESULT COstrelDBRecords::DeleteRecordsRange(std::int32_t recordStart, std::int32_t recordsCount,
                                             Platform::VARIANT_BOOL deleteFileOnly)
{
    return Guarded([&] {
        std::lock_guard guard(lock_);
        if (recordsCount < 0) return SetErrorInfoMessage(Platform::E_INVALIDARG);
        std::vector<std::int32_t> indexes;
        for (std::int32_t i = 0; i < recordsCount; ++i) indexes.push_back(recordStart + i);
        Delete(std::move(indexes), deleteFileOnly != 0);
        return Platform::S_OK;
    });
}

} // namespace KELvo::Ostrel
