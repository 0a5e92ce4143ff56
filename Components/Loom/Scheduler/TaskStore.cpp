#include "Components/Loom/Scheduler/TaskStore.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Loom/Recurrence/DescriptionText.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/PropertySet/PropertySet.h"

#include <limits>

namespace KELvo::Scheduler {

using Platform::Variant;
using Platform::PropertySet::IPersistentPropertySet;

namespace {

const Bstr kConfigUrl(u"ConfigURL");
const Bstr kServiceName(u"ServiceName");
const Bstr kParameters(u"Parameters");
const Bstr kTime(u"Time");
const Bstr kIds(u"IDs");
const Bstr kLastId(u"LastID");

Bstr FolderOf(std::int32_t id)
{
    return Bstr::FromUtf8(std::to_string(id));
}

// A fresh name-value text object for every description read or written.
ComPtr<IPersistentPropertySet> NewTextObject()
{
    ComPtr<IPersistentPropertySet> set;
    HRESULT hr = Platform::CoCreateInstance(Platform::PropertySet::CLSID_PersistentPropertySet, nullptr,
                                            Platform::CLSCTX_ALL, IPersistentPropertySet::iid, set.PutVoid());
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    return set;
}

// The writes of one store operation: the first write opens the batch, Commit ends it, and
// a batch still open when the holder goes is aborted.
class CStoreBatch {
public:
    explicit CStoreBatch(IPropertyGroup* group) : group_(group) {}
    ~CStoreBatch()
    {
        if (inBatch_) group_->AbortBatch();
    }
    CStoreBatch(const CStoreBatch&) = delete;
    CStoreBatch& operator=(const CStoreBatch&) = delete;

    void Put(const Bstr& folder, const Bstr& name, const Bstr& value)
    {
        Open();
        Check(group_->PutPropertyValue(folder, name, Variant(value)));
    }
    // The empty name erases the whole folder.
    void EraseFolder(const Bstr& folder)
    {
        Open();
        Check(group_->EraseProperty(folder, Bstr(u"")));
    }
    void Commit()
    {
        if (!inBatch_) return;
        inBatch_ = false;
        Check(group_->EndBatch());
    }

private:
    void Open()
    {
        if (inBatch_) return;
        Check(group_->BeginBatch());
        inBatch_ = true;
    }
    static void Check(HRESULT hr)
    {
        if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    }

    IPropertyGroup* group_;
    bool inBatch_ = false;
};

} // namespace

std::int32_t LeadingNumber(std::u16string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    std::int64_t value = 0;
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = std::min(value * 10 + (text[i] - u'0'), kLimit);
    if (negative) return static_cast<std::int32_t>(-value);
    return static_cast<std::int32_t>(std::min<std::int64_t>(value, kLimit - 1));
}

std::u16string FormatTaskIds(const std::vector<std::int32_t>& ids)
{
    std::u16string text;
    for (std::int32_t id : ids) {
        text += FolderOf(id).View();
        text += u'|';
    }
    return text;
}

std::vector<std::int32_t> ParseTaskIds(std::u16string_view text)
{
    std::vector<std::int32_t> ids;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'|') continue;
        ids.push_back(LeadingNumber(text.substr(start, i - start)));
        start = i + 1;
    }
    return ids;
}

CTaskStore::CTaskStore(ComPtr<IPropertyGroup> group) : group_(std::move(group)) {}

Bstr CTaskStore::ReadString(const Bstr& folder, const Bstr& name) const
{
    Variant value;
    HRESULT hr = group_->GetPropertyValue(RM_READ, folder, name, &value);
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    if (value.Type() == (Platform::VT_BSTR | Platform::VT_BYREF)) {
        Variant target;
        if (Platform::FAILED(value.Dereference(&target))) ThrowComError(Platform::E_FAIL);
        value = target;
    }
    if (value.Type() != Platform::VT_BSTR) ThrowComError(Platform::E_FAIL);
    return value.Str();
}

StoredTask CTaskStore::ReadTask(std::int32_t id) const
{
    const Bstr folder = FolderOf(id);
    StoredTask task;
    task.id = id;
    task.schedule = ReadDescriptionText(ReadString(folder, kTime), NewTextObject().Get());
    task.configUrl = ReadString(folder, kConfigUrl);
    task.serviceName = ReadString(folder, kServiceName);
    task.parameters = ReadString(folder, kParameters);
    return task;
}

CTaskStore::Loaded CTaskStore::LoadTasks() const
{
    Loaded loaded;
    Bstr index;
    try {
        index = ReadString(Bstr(kIndexFolder), kIds);
    } catch (const ComError& e) {
        loaded.indexResult = e.Error();
        return loaded;
    }
    for (std::int32_t id : ParseTaskIds(index.View())) {
        try {
            loaded.tasks[id] = ReadTask(id);
        } catch (const ComError&) {
            // A damaged task is skipped and left for an administrator to look at.
        }
    }
    try {
        loaded.lastId = LeadingNumber(ReadString(Bstr(kIndexFolder), kLastId).View());
    } catch (const ComError&) {
        loaded.lastId = 0;
    }
    return loaded;
}

void CTaskStore::WriteTask(const StoredTask& task) const
{
    const Bstr folder = FolderOf(task.id);
    CStoreBatch batch(group_.Get());
    batch.Put(folder, kConfigUrl, task.configUrl);
    batch.Put(folder, kServiceName, task.serviceName);
    batch.Put(folder, kParameters, task.parameters);
    batch.Put(folder, kTime, WriteDescriptionText(task.schedule, NewTextObject().Get()));
    batch.Commit();
}

void CTaskStore::WriteTaskIndex(const std::vector<std::int32_t>& ids, std::int32_t lastId) const
{
    CStoreBatch batch(group_.Get());
    batch.Put(Bstr(kIndexFolder), kIds, Bstr(FormatTaskIds(ids)));
    batch.Put(Bstr(kIndexFolder), kLastId, FolderOf(lastId));
    batch.Commit();
}

void CTaskStore::EraseTasks(const std::vector<std::int32_t>& erased, const std::vector<std::int32_t>& remaining) const
{
    CStoreBatch batch(group_.Get());
    for (std::int32_t id : erased) batch.EraseFolder(FolderOf(id));
    batch.Put(Bstr(kIndexFolder), kIds, Bstr(FormatTaskIds(remaining)));
    batch.Commit();
}

void CTaskStore::EraseFolder(std::int32_t id) const
{
    CStoreBatch batch(group_.Get());
    batch.EraseFolder(FolderOf(id));
    batch.Commit();
}

} // namespace KELvo::Scheduler
