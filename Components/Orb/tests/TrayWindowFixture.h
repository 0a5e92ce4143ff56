// The tray monitor's window offscreen, on fake services and processes, with the scripted
// prompter answering its menus and dialogs and the console's start recorded.
#pragma once
#include "Components/Orb/Starter/Monitor/MonitorText.h"
#include "Components/Orb/Starter/Monitor/TrayWindow.h"
#include "Components/Orb/Starter/TrayControl.h"
#include "Components/Orb/tests/TrayMonitorOptions.h"
#include "Testing/FakeProcessSet.h"
#include "Testing/FakeServiceManager.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"
#include "Testing/VirtualClock.h"

#include <QIcon>
#include <QImage>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace KELvo::Starter::Monitor::Tests {

class TrayWindowTest : public ::testing::Test {
protected:
    TrayWindowTest()
    {
        ClearOptions();
        SetState(Platform::Service::SERVICE_STOPPED);
    }

    // The window in the language, made anew.
    CTrayWindow& Window(int language = kLanguageEnglish)
    {
        window.reset();
        window = std::make_unique<CTrayWindow>(TrayWindowSeams{
            services, control, [this] { return serverUp; }, [this](std::uint32_t) { processes.Reap(); }, language,
            [this](const QStringList& arguments) { consoles.push_back(arguments); }});
        return *window;
    }
    void SetState(Platform::DWORD state, Platform::DWORD exitCode = 0)
    {
        services.services[kServerServiceName].status = Testing::FakeServiceManager::State(state, exitCode);
    }
    // The picture the notification area shows is the one of that id.
    bool Shows(int icon) const
    {
        const auto image = [](const QIcon& i) { return i.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32); };
        return image(window->TrayIcon().icon()) == image(QIcon(MonitorPicture(icon)));
    }

    Testing::ScriptedPrompter prompter;
    Testing::VirtualClock clock;
    Testing::FakeServiceManager services;
    Testing::FakeProcesses processes;
    CTrayControl control{processes, services, clock};
    bool serverUp = false;
    std::vector<QStringList> consoles;
    std::unique_ptr<CTrayWindow> window;
};

} // namespace KELvo::Starter::Monitor::Tests
