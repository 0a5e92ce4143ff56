/*
 * Keeps one table from class name to CCtkClass, filled and emptied by the constructors and
 * destructors of registered classes and read by FindCtkClass, with its mutex held around each
 * access. CreateObject works apart from the table: it runs the class's creator and hands the new
 * object its context.
 */
#include "Components/Configuration/SettingsKit/CtkClass.h"

#include "Components/Common/Module/ComErrors.h"

#include <map>
#include <memory>
#include <mutex>

namespace KELvo {

namespace {

// Created by the first registration and destroyed with the last removal.
struct ClassTable {
    std::mutex mutex;
    std::unique_ptr<std::map<std::u16string, const CCtkClass*, std::less<>>> classes;
};

ClassTable& Table()
{
    // The first registered constructor builds the table before it finishes itself, so a static
    // class object is destroyed before the table and its destructor can still lock it.
    static ClassTable table;
    return table;
}

} // namespace

CCtkClass::CCtkClass(std::u16string_view name, std::u16string_view progId, Creator create, Registration registration)
    : m_name(name), m_progId(progId), m_create(create), m_registered(registration == Registration::Registered)
{
    if (!m_registered) return;
    ClassTable& table = Table();
    std::lock_guard lock(table.mutex);
    if (!table.classes) table.classes = std::make_unique<std::map<std::u16string, const CCtkClass*, std::less<>>>();
    table.classes->emplace(m_name, this);
}

CCtkClass::~CCtkClass()
{
    if (!m_registered) return;
    ClassTable& table = Table();
    std::lock_guard lock(table.mutex);
    if (!table.classes) return;
    // A second class of the same name was never entered, so it must not take out the entry of the
    // first.
    if (auto it = table.classes->find(m_name); it != table.classes->end() && it->second == this)
        table.classes->erase(it);
    if (table.classes->empty()) table.classes.reset();
}

ComPtr<ICtkObject> CCtkClass::CreateObject(CtkContext context, CCtkObjectBase** core) const
{
    context.cls = this;
    CCtkObjectBase* made = nullptr;
    ComPtr<ICtkObject> object = m_create ? m_create(&made) : nullptr;
    // A class with a null creator ends here too, before *core is written.
    if (!object || !made) ThrowComError(Platform::E_OUTOFMEMORY);
    made->SetContext(context);
    *core = made;
    return object;
}

const CCtkClass* FindCtkClass(std::u16string_view name)
{
    ClassTable& table = Table();
    std::lock_guard lock(table.mutex);
    if (!table.classes) return nullptr;
    auto it = table.classes->find(name);
    return it == table.classes->end() ? nullptr : it->second;
}

} // namespace KELvo
