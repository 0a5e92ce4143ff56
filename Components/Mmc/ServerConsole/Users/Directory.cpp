#include "Components/Mmc/ServerConsole/Users/Directory.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::ServerConsole {

using namespace Platform;

ComPtr<IAccountBook> OpenAccountBook()
{
    ComPtr<IAccountBook> book;
    CheckComResult(CoCreateInstance(CLSID_AccountBook, nullptr, CLSCTX_ALL, IID_IAccountBook, book.PutVoid()));
    if (!book) throw ComError(E_NOINTERFACE);
    CheckComResult(book->OpenLocal());
    return book;
}

ComPtr<IUdObjects> ChooseDirectoryUsers(IAccountBook* book, std::int32_t& count)
{
    if (!book) throw ComError(E_POINTER);
    ComPtr<IUdObjectPicker> picker;
    CheckComResult(book->GetObjectPicker(picker.Put()));
    if (!picker) throw ComError(E_NOINTERFACE);
    ComPtr<IUdObjects> chosen;
    CheckComResult(picker->SelectUsers(chosen.Put()));
    count = 0;
    if (chosen) CheckComResult(chosen->get_Count(&count));
    return chosen;
}

ComPtr<IUdGroup> GetUsersGroup(IAccountBook* book)
{
    if (!book) throw ComError(E_POINTER);
    ComPtr<IUdObject> object;
    CheckComResult(book->GetObject(UD_OBJECT_TYPE_GROUP, UD_ID_TYPE_WKNAME, Bstr(kUsersGroupName), object.Put()));
    ComPtr<IUdGroup> group;
    if (!object) throw ComError(E_NOINTERFACE);
    CheckComResult(object->QueryInterface(IID_IUdGroup, group.PutVoid()));
    return group;
}

std::optional<std::u16string> GetDirectoryDescription(const std::u16string& accountId)
{
    ComPtr<IAccountBook> book = OpenAccountBook();
    ComPtr<IUdObject> account;
    CheckComResult(book->GetObject(UD_OBJECT_TYPE_USER, UD_ID_TYPE_ID, Bstr(accountId), account.Put()));
    if (!account) throw ComError(E_NOINTERFACE);
    Bstr text;
    CheckComResult(account->get_Description(&text));
    if (text.IsNull()) return std::nullopt;
    return std::u16string(text.View());
}

} // namespace KELvo::ServerConsole
