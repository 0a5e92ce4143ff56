/*
 * Passes named desktop calls on to two server objects, the task scheduler and the personal-rules
 * data manager. Init has to create the server object first; until then a known method name answers
 * E_FAIL. InvokeMethod picks the method by name, checks and converts the argument array, then
 * makes the server call. Failures are raised inside the ComBoundary block, which turns them into
 * the returned result.
 */
#include "Components/DeskGate/WrapperMeetingBook.h"

#include "Platform/Com/ClassRegistry.h"

namespace KELvo::DeskGate {

namespace {

// The last text spells out the element count, so it has to change together with the 6 that Add
// passes to CheckArgumentArray.
constexpr ArrayCheckTexts kAddTexts{"varArgs.vt & VT_ARRAY", "varArgs.parray->rgsabound[0].cElements != 0",
                                    "sa.GetSize() == 6"};
constexpr ArrayCheckTexts kPairTexts{"varArgs.vt & VT_ARRAY", "varArgs.parray->rgsabound[0].cElements != 0",
                                     "sa.GetSize() == 2"};

} // namespace

void CWrapperMeetingBook::Init()
{
    CheckServerResult(Platform::CoCreateInstance(CLSID_TaskScheduler, nullptr, kServerContext,
                                                 Platform::IidOf<IScheduledTasks>(), tasks_.PutVoid()));
}

HRESULT CWrapperMeetingBook::InvokeMethod(const Bstr& name, const Variant* in, Variant* out)
{
    // The result is the position in this list, 0 for Add and 1 for Remove, so reordering the names
    // would swap the branches below.
    const int which = SelectMethod(name, {u"Add", u"Remove"});
    if (which < 0) return NoSuchMethod();
    return Platform::ComBoundary([&] {
        if (!tasks_) ThrowServerError(Platform::E_FAIL);
        if (which == 0) {
            const SafeArray args = CheckArgumentArray(in, 6, kAddTexts);
            // One target type for each element: v[0] is text, v[1] and v[2] are dates, v[3] to
            // v[5] are 32-bit integers. The accessors in the Add call must agree with this list.
            const auto v = ConvertedElements(args, {Platform::VT_BSTR, Platform::VT_DATE, Platform::VT_DATE,
                                                    Platform::VT_I4, Platform::VT_I4, Platform::VT_I4});
            ComPtr<IScheduleItem> item;
            CheckServerResult(tasks_->Add(Bstr(kConferenceObjectAddress), Bstr(kConferenceService), v[0].Str(),
                                          v[1].Dt(), v[2].Dt(), v[3].I4(), v[4].I4(), v[5].I4(), Bstr(),
                                          item.Put()));
            // A call that succeeds but gives no item counts as a failure, since get_id is called
            // through this pointer next.
            if (!item) ThrowAssertion("spItem");
            Bstr id;
            CheckServerResult(item->get_id(&id));
            *out = Variant(id);
        } else {
            // Remove takes one plain value, not an array. It goes to the scheduler unconverted,
            // and a missing argument becomes a default-constructed variant.
            const Variant idxOrId = in ? *in : Variant();
            CheckServerResult(tasks_->Remove(&idxOrId));
        }
    });
}

void CWrapperDataManager::Init()
{
    CheckServerResult(Platform::CoCreateInstance(CLSID_DataManager, nullptr, kServerContext,
                                                 Platform::IidOf<IDataManager>(), manager_.PutVoid()));
}

HRESULT CWrapperDataManager::InvokeMethod(const Bstr& name, const Variant* in, Variant* out)
{
    const int which = SelectMethod(name, {u"CheckForwardCycling", u"ResetData"});
    if (which < 0) return NoSuchMethod();
    return Platform::ComBoundary([&] {
        if (!manager_) ThrowServerError(Platform::E_FAIL);
        // Both methods take exactly two strings, so the check and the conversion come before the
        // choice between them.
        const SafeArray args = CheckArgumentArray(in, 2, kPairTexts);
        const auto text = StringElements(args, 2);
        if (which == 0) {
            ComPtr<IDataService> service;
            CheckServerResult(manager_->RequestDataService2(service.Put()));
            if (!service) ThrowAssertion("spDataService");
            FORWARD_CHECK answer{};
            CheckServerResult(service->CheckForwardCycling(text[0], text[1], &answer));
            *out = Variant(static_cast<std::int32_t>(answer));
        } else {
            CheckServerResult(manager_->ResetData(text[0], text[1]));
        }
    });
}

} // namespace KELvo::DeskGate
