/*
 * Reports merge actions as output lines in place of changing the store. Actions that open a level
 * push its name, and ReleaseObject pops it, so the trace can say which object is being left.
 */
#include "Components/Configuration/SettingsMerger/MergeActions.h"

#include "Components/Configuration/SettingsMerger/MergeContext.h"
#include "Platform/Base/Hresult.h"

namespace KELvo {

// Sets number, source and description together so no text from an earlier error remains; the line
// and file stay as they were.
bool SetComError(CMergeContext& context, std::int32_t hr)
{
    context.Error.Number = hr;
    context.Error.Source = u"COM Error";
    context.Error.Description.clear();
    return hr == 0;
}

bool CMergeTrace::CreateObject(const std::u16string& name, const std::u16string* className, const std::u16string&)
{
    context_.Output(u"Create Object " + name + u" of Class " + (className ? *className : u"(null)"), false);
    names_.push_back(name);
    return true;
}

bool CMergeTrace::DeleteObject(const std::u16string& name)
{
    context_.Output(u"Delete Object " + name, false);
    return true;
}

bool CMergeTrace::DeleteAndPush(const std::u16string& name)
{
    context_.Output(u"Delete Object Push " + name, false);
    names_.push_back(name);
    return true;
}

bool CMergeTrace::OpenObject(const std::u16string& name)
{
    context_.Output(u"OpenObject " + name, false);
    names_.push_back(name);
    return true;
}

// Prints the value as the script gave it. No conversion or path look-up takes place, so a value
// the store would refuse still passes here.
bool CMergeTrace::PutProperty(const PropertyItem& item)
{
    context_.Output(u"Put " + std::u16string(DeclaredTypeName(item.DeclaredType)) + u" Property " + item.Name + u" = " +
                        item.Value,
                    false);
    return true;
}

// The descriptor's text is left out of the line.
bool CMergeTrace::PutSecurityDescriptor(const std::u16string&)
{
    context_.Output(u"Put Security Descriptor", false);
    return true;
}

bool CMergeTrace::ReleaseObject()
{
    // No root entry is kept here, so the stack may empty completely; a release beyond that fails
    // with E_FAIL.
    if (names_.empty())
        return SetComError(context_, static_cast<std::int32_t>(::Platform::E_FAIL));
    context_.Output(u"Release Object " + names_.back(), false);
    names_.pop_back();
    return SetComError(context_, 0);
}

} // namespace KELvo
