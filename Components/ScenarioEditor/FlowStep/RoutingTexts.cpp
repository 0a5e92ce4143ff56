#include "Components/ScenarioEditor/FlowStep/RoutingTexts.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTime>

namespace KELvo::AA {

namespace {

// The strings follow RoutingText one for one from the first.
constexpr unsigned kFirstText = IDS_RT_UNCONFIGURED_RULE;
static_assert(IDS_RT_CALL_OUTGOING - kFirstText == static_cast<unsigned>(RoutingText::Outgoing));

} // namespace

std::u16string FormatMinuteOfDay(int minute)
{
    QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
    // Some locales' short format still carries seconds; the rules work to the minute.
    format.remove(QRegularExpression(QStringLiteral("[:.]ss?")));
    const QTime time(minute / 60 % 24, minute % 60);
    return QLocale::system().toString(time, format).toStdU16String();
}

const CRoutingTexts& ModuleRoutingTexts()
{
    static const CRoutingTexts texts{
        [](RoutingText id) {
            return std::u16string(LoadModuleString(kFirstText + static_cast<unsigned>(id)).View());
        },
        [](int minute) { return FormatMinuteOfDay(minute < 0 ? 0 : minute); },
    };
    return texts;
}

} // namespace KELvo::AA
