#include "Components/ServiceBlocks/Users/ProfileBlocks.h"

#include "Platform/Com/SafeArray.h"

#include <algorithm>
#include <cwctype>

namespace KELvo::Profile {

namespace {

constexpr char kIndexRule[] = "Assertion failed - index >= 0";
constexpr char kInsertBound[] = "Assertion failed - index >= 0 && index <= ( upper + 1 )";
constexpr char kElementBound[] = "Assertion failed - index >= 0 && index <= upper";

bool ListElementType(Platform::VARTYPE vt)
{
    return vt == Platform::VT_I4 || vt == Platform::VT_BSTR || vt == Platform::VT_BOOL || vt == Platform::VT_UI4;
}

// "Index": absent is 0; a failed read or conversion ends the run with its code.
HRESULT ReadIndex(Platform::IDispatch* params, std::int32_t& index)
{
    index = 0;
    return ReadInt32Param(params, u"Index", index);
}

Variant Converted(const Variant& value, Platform::VARTYPE type)
{
    Variant out;
    Check(Platform::ChangeType(out, value, type));
    return out;
}

// A single value (or, when it is empty, the new element) made into a one-element list of
// its type; an empty list of no element type stays empty, so nothing is inserted into it.
Variant MakeList(const Variant& value, const Variant& element)
{
    const Platform::VARTYPE vt = value.IsEmpty() ? element.Type() : value.Type();
    if (vt == Platform::VT_EMPTY) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - vt != VT_EMPTY");
    if (!ListElementType(vt)) return Variant();
    Platform::SafeArray array(vt, value.IsEmpty() ? 0u : 1u);
    if (!value.IsEmpty()) Check(array.Put({0}, Converted(value, vt)));
    return Variant::FromArray(std::move(array));
}

// The typed operations on an array, positions counted from 0.
void Insert(Platform::SafeArray& array, std::int32_t at, const Variant& element)
{
    const std::int64_t count = static_cast<std::int64_t>(array.Count());
    if (at == -1) at = static_cast<std::int32_t>(count);
    if (at < 0 || at > count) ThrowComErrorDescription(Platform::E_FAIL, kInsertBound);
    Check(array.InsertElement(static_cast<std::size_t>(at), Converted(element, array.ElementType())));
}
void Replace(Platform::SafeArray& array, std::int32_t at, const Variant& element)
{
    if (at < 0 || at >= static_cast<std::int64_t>(array.Count())) ThrowComErrorDescription(Platform::E_FAIL, kElementBound);
    const Variant converted = Converted(element, array.ElementType());
    array.Elements()[static_cast<std::size_t>(at)] = converted;
}
void Remove(Platform::SafeArray& array, std::int32_t at)
{
    if (at < 0 || at >= static_cast<std::int64_t>(array.Count())) ThrowComErrorDescription(Platform::E_FAIL, kElementBound);
    Check(array.RemoveElement(static_cast<std::size_t>(at)));
}

} // namespace

std::int32_t CEditList::LoadConfig(IConfigObjectReader* reader)
{
    Bstr text;
    ReadString(reader, u"Command", kRequired, text);
    std::u16string word(text.View());
    for (char16_t& c : word)
        if (c < 0x80) c = static_cast<char16_t>(std::towupper(c));
    if (word == u"INSERT") command = ListCommand::Insert;
    else if (word == u"APPEND") command = ListCommand::Append;
    else if (word == u"REPLACE") command = ListCommand::Replace;
    else if (word == u"DELETE") command = ListCommand::Delete;
    else
        ThrowComErrorDescription(Platform::E_INVALIDARG, "The command '" + text.Utf8() +
                                                             "' is none of INSERT, APPEND, REPLACE and DELETE");
    return 1;
}

std::int32_t CEditListRun::Execute(IDispatchEx*, IDispatchEx*, IDispatchEx* params, IEventObject*)
{
    std::int32_t index = 0;
    if (HRESULT hr = ReadIndex(params, index); Platform::FAILED(hr)) return hr;
    Variant list, element;
    if (HRESULT hr = FetchParam(params, u"Value", list); Platform::FAILED(hr)) return hr;
    if (HRESULT hr = FetchParam(params, u"NewValue", element); Platform::FAILED(hr)) return hr;
    const ListCommand command = TheBlock().command;

    if (list.IsArray()) {
        if (command != ListCommand::Append && index < 0) ThrowComErrorDescription(Platform::E_FAIL, kIndexRule);
        Platform::SafeArray* array = list.Array();
        // Only the list element types are edited; other arrays go back as they came.
        if (array && (list.Type() & Platform::VT_BYREF) == 0 && ListElementType(array->ElementType())) {
            switch (command) {
            case ListCommand::Insert: Insert(*array, index, element); break;
            case ListCommand::Append: Insert(*array, -1, element); break;
            case ListCommand::Replace: Replace(*array, index, element); break;
            case ListCommand::Delete: Remove(*array, index); break;
            }
        }
    } else {
        switch (command) {
        case ListCommand::Insert:
            if (!((list.IsEmpty() && index == 0) || index == 1))
                ThrowComErrorDescription(Platform::E_FAIL,
                                         "Assertion failed - ( vArr.vt == VT_EMPTY && index == 0 ) || index == 1");
            list = MakeList(list, element);
            if (list.IsArray()) Insert(*list.Array(), index, element);
            break;
        case ListCommand::Append:
            list = MakeList(list, element);
            if (list.IsArray()) Insert(*list.Array(), -1, element);
            break;
        case ListCommand::Replace:
            if (index != 0) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - index == 0");
            list = element;
            break;
        case ListCommand::Delete:
            if (list.IsEmpty() || index != 0) return 1;
            list.Clear();
            break;
        }
    }
    try {
        PutByName(params, Bstr(u"Value"), list);
    } catch (const Platform::ComError& e) {
        return e.Error();
    }
    return 0;
}

std::int32_t CReadFromListRun::Execute(IDispatchEx*, IDispatchEx*, IDispatchEx* params, IEventObject*)
{
    std::int32_t index = 0;
    if (HRESULT hr = ReadIndex(params, index); Platform::FAILED(hr)) return hr;
    Variant list;
    if (HRESULT hr = FetchParam(params, u"Value", list); Platform::FAILED(hr)) return hr;
    if (list.IsEmpty()) return 1;
    if (list.IsArray()) {
        const Platform::SafeArray* array = (list.Type() & Platform::VT_BYREF) == 0 ? list.Array() : nullptr;
        const Platform::VARTYPE vt = array ? array->ElementType() : Platform::VT_EMPTY;
        if (!array || !ListElementType(vt))
            ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - !\"Type not supported\"");
        Platform::LONG lower = 0, upper = -1;
        Check(array->GetLBound(1, &lower));
        Check(array->GetUBound(1, &upper));
        if (index < lower || index > upper) return 1;
        Variant element;
        Check(array->Get({index}, &element));
        // A flag goes back as the 16-bit integer scripts read (-1 for true).
        if (vt == Platform::VT_BOOL)
            element = Converted(Variant(static_cast<std::int32_t>(element.Bool() ? -1 : 0)), Platform::VT_I2);
        PutByName(params, Bstr(u"ReturnValue"), element);
        return 0;
    }
    if (index != 0) return 1;
    PutByName(params, Bstr(u"ReturnValue"), list);
    return 0;
}

} // namespace KELvo::Profile
