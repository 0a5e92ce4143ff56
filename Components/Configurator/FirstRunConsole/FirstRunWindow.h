// The console's window: the home page in a browser view, filled from the page model, with
// the page's links followed by the console. Counts are gathered by the worker and handed to
// the window as queued calls on the GUI thread; the worker never touches a widget.
#pragma once
#include "Components/Configurator/FirstRunConsole/HomePageLinks.h"
#include "Components/Configurator/FirstRunConsole/HomePageRender.h"
#include "Components/Configurator/FirstRunConsole/ThreadDriver.h"

#include <QMainWindow>

#include <memory>

class QTextBrowser;
class QUrl;

namespace KELvo::FirstRun {

class CFirstRunWindow : public QMainWindow, public ILinkSite {
    Q_OBJECT
public:
    // `sources` gives the counts (the server's on this computer in the program).
    CFirstRunWindow(std::shared_ptr<IHomePageSources> sources, LinkFolders folders, QWidget* parent = nullptr);
    ~CFirstRunWindow() override;

    QTextBrowser* Browser() const { return m_browser; }
    const HomePageView& View() const { return m_view; }
    // A new fill of the counts on the worker, the cells showing "Loading ..." meanwhile.
    void Refresh();
    // Only the table of provisioned phones (after the phone wizard).
    void RefreshPhones();
    void FollowPageLink(const QUrl& url);

    // ILinkSite
    void RunWizard(Wizard wizard) override;
    void StartProgram(const std::vector<std::string>& argv) override;
    void ShowTraceBox(const std::u16string& text, const std::u16string& caption) override;
    bool OpenTopic(const std::u16string& path) override;
    void ShowTopicNotOpened(const std::u16string& path) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Delivery;
    void Render();
    void TakeCounts(const HomePageCounts& counts);

    QTextBrowser* m_browser;
    std::string m_page;
    std::string m_loadingText;
    HomePageView m_view;
    LinkFolders m_folders;
    std::shared_ptr<Delivery> m_delivery;
    std::unique_ptr<CThreadDriver> m_worker;
    bool m_startedProvisioning = false;
};

} // namespace KELvo::FirstRun
