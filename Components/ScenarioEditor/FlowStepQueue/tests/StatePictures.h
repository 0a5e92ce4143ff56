// Pictures of the call-center states' pages and dialogs for review, in English and in
// Russian: <build>/screenshots/FlowStepQueue/<name>-<language>.png.
#pragma once
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Ui/PropertySheet.h"

#include <QDir>
#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>

namespace Testing::StatePictures {

// The folder the pictures go to, made when missing.
inline QString Folder()
{
    const char* build = std::getenv("KELVO_BUILD_DIR");
    const QString dir = QString::fromUtf8(build ? build : ".") + "/screenshots/FlowStepQueue";
    EXPECT_TRUE(QDir().mkpath(dir)) << dir.toStdString();
    return dir;
}

// Runs `each` with the module in English and then in Russian, given the pictures' language
// suffix; the module's language is the default again afterwards.
inline void InBothLanguages(const std::function<void(const char* suffix)>& each)
{
    namespace Log = Platform::EventLog;
    for (auto [language, suffix] : {std::pair{Log::LANG_ENGLISH_US, "en"}, std::pair{Log::LANG_RUSSIAN, "ru"}}) {
        Log::SetModuleLanguage(Log::ThisModule(), language);
        each(suffix);
    }
    Log::SetModuleLanguage(Log::ThisModule(), 0);
}

// The pages a state makes with that transition shown, in a sheet of the name, saved as
// <name>-<suffix>.png.
template <class State>
void Pages(State* state, std::int32_t shown, const QString& name, const char* suffix)
{
    Platform::Ui::CPropertySheet sheet(name);
    auto callback = Platform::Ui::MakeSheetCallback(&sheet);
    ASSERT_EQ(state->CreatePropertyPages(callback.Get(), shown), Platform::S_OK) << name.toStdString();
    sheet.resize(sheet.sizeHint().expandedTo(QSize(460, 400)));
    sheet.show();
    const QString file = Folder() + QString("/%1-%2.png").arg(name, suffix);
    EXPECT_TRUE(sheet.grab().save(file)) << file.toStdString();
}

} // namespace Testing::StatePictures
