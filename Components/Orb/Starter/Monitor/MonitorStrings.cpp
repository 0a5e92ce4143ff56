#include "Components/Orb/Starter/Monitor/MonitorStrings.h"

#include <map>

namespace KELvo::Starter::Monitor {

namespace {

struct Texts {
    const char* english;
    const char* russian;
};

const std::map<int, Texts>& Table()
{
    static const std::map<int, Texts> table{
        {101, {"Kelvo Call Center Server - Running", "Kelvo Call Center Server - работает"}},
        {102, {"Kelvo Call Center Server - Stopped", "Kelvo Call Center Server - остановлен"}},
        {103, {"Kelvo Call Center Server - Starting", "Kelvo Call Center Server - запускается"}},
        {104, {"Kelvo Call Center Server - Stopping", "Kelvo Call Center Server - останавливается"}},
        {105, {"&Start Kelvo Call Center Server", "&Запустить Kelvo Call Center Server"}},
        {107, {"&Terminate Kelvo Call Center Server", "&Завершить Kelvo Call Center Server"}},
        {108, {"&Manage Kelvo Call Center Server...", "&Управление Kelvo Call Center Server..."}},
        {109, {"Kelvo Call Center Server start t&ype", "&Тип запуска Kelvo Call Center Server"}},
        {110, {"&Manual", "В&ручную"}},
        {111, {"&Automatic", "&Автоматически"}},
        {116, {"&Remove this icon from taskbar", "&Убрать этот значок с панели задач"}},
        {117, {"&About...", "&О программе..."}},
        {119, {"Kelvo Call Center Server - Pending termination", "Kelvo Call Center Server - ожидается завершение"}},
        {120, {"Kelvo Call Center Server Monitor", "Монитор Kelvo Call Center Server"}},
        {121, {"Kelvo Call Center Server has successfully terminated.", "Kelvo Call Center Server успешно завершён."}},
        {122, {"Kelvo Call Center Server has successfully started.", "Kelvo Call Center Server успешно запущен."}},
        {123, {"Kelvo Call Center Server has successfully stopped.", "Kelvo Call Center Server успешно остановлен."}},
        {124,
         {"Kelvo Call Center Server start failed.\n\nNOTE: See the Event Log for details.",
          "Не удалось запустить Kelvo Call Center Server.\n\nПРИМЕЧАНИЕ: подробности см. в журнале событий."}},
        {125,
         {"Unable to terminate Kelvo Call Center Server for unknown reason.\n\nPlease, try again.",
          "Не удалось завершить Kelvo Call Center Server по неизвестной причине.\n\nПожалуйста, повторите попытку."}},
        {126,
         {"The service \"Kelvo Call Center Server\" is not registered.\n\nNOTE: This may be caused by incorrect installation.\n",
          "Служба \"Kelvo Call Center Server\" не зарегистрирована.\n\nПРИМЕЧАНИЕ: возможно, установка выполнена неправильно.\n"}},
        {128,
         {"Kelvo Call Center Server failure detected.\n\nNOTE: See the Event Log for details.",
          "Обнаружен сбой Kelvo Call Center Server.\n\nПРИМЕЧАНИЕ: подробности см. в журнале событий."}},
        {129, {"&Options...", "&Параметры..."}},
        {130, {"Access denied.", "Доступ запрещён."}},
        {kTextConfirmTerminate1,
         {"WARNING: Terminating Kelvo Call Center Server may destroy some unsaved data (for instance, in Kelvo Call "
          "Center Server management console). It is recommended to save the data before the termination.",
          "ПРЕДУПРЕЖДЕНИЕ: завершение Kelvo Call Center Server может уничтожить несохранённые данные (например, в "
          "консоли управления Kelvo Call Center Server). Рекомендуется сохранить данные перед завершением."}},
        {kTextConfirmTerminate2,
         {"Are you sure you want to terminate Kelvo Call Center Server?",
          "Вы действительно хотите завершить Kelvo Call Center Server?"}},
        {kTextConfirmExit1,
         {"You are about to remove the icon from taskbar status area. Are you sure?",
          "Значок будет убран из области уведомлений панели задач. Вы уверены?"}},
        {kTextConfirmExit2,
         {"NOTE: To show the icon again later, use corresponding command in Start menu.",
          "ПРИМЕЧАНИЕ: чтобы снова показать значок, используйте соответствующую команду в меню \"Пуск\"."}},
        {kTextDontAsk, {"Don't &ask me next time", "&Больше не спрашивать"}},
        {kTextOptionsTitle, {"Kelvo Call Center Server Monitor Options", "Параметры монитора Kelvo Call Center Server"}},
        {kTextOptionsInterval, {"&Polling interval (seconds):", "&Интервал опроса (секунды):"}},
        {kTextConfirmTermination,
         {"Confirm Kelvo Call Center Server &termination", "Подтверждать &завершение Kelvo Call Center Server"}},
        {kTextConfirmRemove, {"Confirm &removing icon from taskbar", "Подтверждать &удаление значка с панели задач"}},
        {kTextConfirmStop, {"Confirm Kelvo Call Center Server &stop", "Подтверждать &остановку Kelvo Call Center Server"}},
        {kTextAboutTitle, {"About", "О программе"}},
        {kTextProductName, {"Kelvo Call Center Server", "Kelvo Call Center Server"}},
        {kTextVersionTemplate, {"Version %d.%d (Build %d%s)", "Версия %d.%d (сборка %d%s)"}},
        {kTextYes, {"&Yes", "&Да"}},
        {kTextNo, {"&No", "&Нет"}},
        {kTextOk, {"OK", "ОК"}},
        {kTextCancel, {"Cancel", "Отмена"}},
    };
    return table;
}

} // namespace

std::string MonitorString(int id, int language)
{
    const auto& table = Table();
    auto it = table.find(id);
    if (it == table.end()) return {};
    return language == kLanguageRussian ? it->second.russian : it->second.english;
}

} // namespace KELvo::Starter::Monitor
