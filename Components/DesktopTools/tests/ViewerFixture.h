// The switchboard viewer over the scenario's virtual PBX, offscreen with a scripted prompter:
// an internal line, a virtual line and a trunk, the server's "StartUp" list at the root, and
// the viewer started as the program starts it, through the object manager.
#pragma once
#include "Components/DesktopTools/SwitchboardViewer/LineWindow.h"
#include "Components/DesktopTools/SwitchboardViewer/Logger.h"
#include "Components/DesktopTools/SwitchboardViewer/MainFrame.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerProgram.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"

#include <QCoreApplication>
#include <QMdiSubWindow>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace KELvo::SwitchboardViewer::Tests {

[[maybe_unused]] static const bool g_viewerApp = Testing::UseOffscreenApplication();

class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        phone_ = scenario_->AddInternalLine(u"Phone301", u"301");
        scenario_->AddLine(u"Virtual700", u"700");
        scenario_->AddTrunk(u"Trunk9", u"9", u"700");
        StoreStartUp();
        scenario_->Load();
    }
    void TearDown() override
    {
        if (frame_) Stop();
        scenario_.reset();
    }

    // The server's start-up list, empty: the viewer loads it once at its start.
    void StoreStartUp();

    // Starts the viewer as its program does: false (and the failure recorded) when it fails.
    void Start()
    {
        ViewerConnection connection = ConnectToSwitchboard();
        manager_ = connection.manager;
        frame_ = std::make_unique<CMainFrame>(connection.pbx);
        frame_->onEnded = [this] { ++ended_; };
        frame_->Load();
        frame_->show();
        Deliver();
    }
    // Closes the frame as the user does and ends the program's hold on the engine.
    void Stop()
    {
        frame_->close();
        frame_.reset();
        manager_ = nullptr;
    }
    CMainFrame& F() { return *frame_; }

    // A line window of the frame over the given line (a fake one, say), shown, its logger
    // not subscribed: the case raises the logger's events itself.
    CLineWindow* OpenLineWindow(ISwitchboardPrivateLine* line, const QString& name = QStringLiteral("Phone301"),
                                const QString& address = QStringLiteral("301"))
    {
        auto* window = new CLineWindow(F(), name, address);
        F().AddChild(window, true, false)->show();
        window->SetLogger(CLogger::Make(Platform::ComPtr<ISwitchboardPrivateLine>(line), *window));
        return window;
    }
    // The texts of the message boxes shown so far, and forgotten.
    QStringList TakeMessages()
    {
        QStringList texts;
        for (const auto& message : prompter_.messages) texts << message.text;
        prompter_.messages.clear();
        return texts;
    }

    // The engine's events are posted to the frame, and closed windows deleted later: both
    // done here.
    static void Deliver()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    Platform::ComPtr<KELvo::CInternalLine> phone_;
    Testing::ScriptedPrompter prompter_;
    Platform::ComPtr<IActiveObjectManager> manager_;
    std::unique_ptr<CMainFrame> frame_;
    int ended_ = 0;
};

} // namespace KELvo::SwitchboardViewer::Tests
