#include "Components/Mmc/ConsoleUi/ConsoleUiStrings.h"

#include "Platform/EventLog/MessageTable.h"

namespace KELvo::ConsoleUi {

namespace {

struct Text {
    unsigned id;
    const char16_t* english;
    const char16_t* russian;
};

constexpr Text kTexts[] = {
    {IDS_NAME, u"Name", u"Имя"},
    {IDS_VALUE, u"Value", u"Значение"},
    {IDS_EDIT_VALUE, u"Edit Value", u"Изменение значения"},
    {IDS_AUTHENTICATION_PARAMETERS, u"Authentication Parameters", u"Параметры аутентификации"},
    {IDS_OK, u"OK", u"ОК"},
    {IDS_CANCEL, u"Cancel", u"Отмена"},
    {IDS_HELP, u"Help", u"Справка"},
    {IDS_LABEL_NAME, u"Name:", u"Имя:"},
    {IDS_LABEL_VALUE, u"Value:", u"Значение:"},
    {IDS_LABEL_DESCRIPTION, u"Description:", u"Описание:"},
    {IDS_LABEL_USER_NAME, u"User name:", u"Имя пользователя:"},
    {IDS_LABEL_REALM, u"Realm:", u"Область (realm):"},
    {IDS_LABEL_PASSWORD, u"Password:", u"Пароль:"},
    {IDS_HELP_CANT_OPEN, u"HTML Help: Can't open help topic", u"HTML Help: Can't open help topic"},
};

} // namespace

QString ConsoleUiText(unsigned id)
{
    namespace Log = Platform::EventLog;
    const bool russian = Log::ModuleLanguage(Log::ThisModule()) == Log::LANG_RUSSIAN;
    for (const Text& text : kTexts)
        if (text.id == id) return QString::fromStdU16String(russian ? text.russian : text.english);
    return QString();
}

} // namespace KELvo::ConsoleUi
