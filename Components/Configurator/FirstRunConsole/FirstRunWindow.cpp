/*
 * Shows the home page and keeps it current. Everything visible comes from one view model, m_view,
 * which Render turns into HTML together with the page template; code that changes the model has to
 * call Render for the change to appear. Refresh draws the page in its loading state and starts the
 * worker, whose counts return through a queued TakeCounts. A clicked link either flips a setting
 * in the model or goes to FollowLink, which gets this window as its site for wizards, programs and
 * help topics.
 */
#include "Components/Configurator/FirstRunConsole/FirstRunWindow.h"

#include "Components/Configurator/FirstRunConsole/ConsoleText.h"
#include "Components/Configurator/FirstRunConsole/CreateUserWizard.h"
#include "Components/Configurator/FirstRunConsole/ImportUserWizard.h"
#include "Components/Configurator/FirstRunConsole/ServerImportDirectory.h"
#include "Components/Configurator/FirstRunConsole/PhoneWizard.h"
#include "Components/Configurator/FirstRunConsole/RedundancyWizard.h"
#include "Components/Configurator/FirstRunConsole/RouteWizard.h"
#include "Components/Configurator/FirstRunConsole/ServerPhoneServices.h"
#include "Components/PhoneConfiguration/Provisioning/Provisioning.h"
#include "Components/Configurator/FirstRunConsole/ServerAccountServices.h"
#include "Components/Configurator/FirstRunConsole/FirstRunConsoleStrings.h"  // generated
#include "Components/Configurator/FirstRunConsole/ServerRedundancyServices.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Ui/Prompter.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>

#include <mutex>

// The page and its images live in this library's resources, which a static library must
// register itself.
static void InitFirstRunResources()
{
    // This macro cannot be used inside a namespace, which is why the function stands outside
    // KELvo::FirstRun.
    Q_INIT_RESOURCE(FirstRunConsole);
}

namespace KELvo::FirstRun {

namespace {

constexpr std::uint32_t kStopTimeoutMs = 1000;

// Only the exact id 1049 selects the Russian page; any other, such as 1033, gets the English one.
// The result is empty if the resource cannot be opened.
std::string PageOfLanguage(Platform::EventLog::LANGID language)
{
    InitFirstRunResources();
    QFile page(language == 1049 ? ":/FirstRunConsole/home_ru.html" : ":/FirstRunConsole/home_en.html");
    if (!page.open(QIODevice::ReadOnly))
        return {};
    return page.readAll().toStdString();
}

QString Q(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

} // namespace

// Where the worker hands its counts: the window while it lives. The window clears it, under
// the lock, before it goes, so a fill that ends later posts nothing.
struct CFirstRunWindow::Delivery {
    // Guards window, which the worker reads and the destructor clears. The worker's function
    // shares ownership of this struct, so the lock is still there for a fill that outlasts the
    // window.
    std::mutex lock;
    QPointer<CFirstRunWindow> window;
};

// Refresh comes last because it needs the rest: the template and loading text to render, the
// provisioning library for the phone table, and the worker to start.
CFirstRunWindow::CFirstRunWindow(std::shared_ptr<IHomePageSources> sources, LinkFolders folders, QWidget* parent)
    : QMainWindow(parent),
      m_browser(new QTextBrowser(this)),
      m_folders(std::move(folders)),
      m_delivery(std::make_shared<Delivery>())
{
    const auto language = Platform::EventLog::ModuleLanguage(Platform::EventLog::ThisModule());
    setWindowTitle(Q(ConsoleText(IDS_CONSOLE_TITLE)));
    m_page = PageOfLanguage(language);
    m_loadingText = Platform::Utf16ToUtf8(ConsoleText(IDS_LOADING));
    m_view.state = LoadHomePageState();
    // Stops the browser from opening a clicked link itself, which would replace the page with a
    // target such as "show_at_logon". The click still arrives through anchorClicked.
    m_browser->setOpenLinks(false);
    m_browser->setOpenExternalLinks(false);
    setCentralWidget(m_browser);
    connect(m_browser, &QTextBrowser::anchorClicked, this, &CFirstRunWindow::FollowPageLink);
    m_delivery->window = this;
    // The function holds the sources and the delivery by shared pointer and does not capture the
    // window, so it stays valid whichever ends first.
    m_worker = std::make_unique<CThreadDriver>(
        [sources, delivery = m_delivery](std::uint32_t, const CStopRequest& stop) {
            HomePageCounts counts;
            FillHomePageCounts(*sources, counts);
            // The fill is not given the stop request, so it runs to its end and its counts are
            // dropped here.
            if (stop.IsSet())
                return;
            // Held over both the test and the posting, so the destructor cannot clear the pointer
            // between them. The queued call tests its own QPointer again, as it runs later on the
            // GUI thread.
            std::lock_guard guard(delivery->lock);
            if (delivery->window)
                QMetaObject::invokeMethod(
                    delivery->window.data(), [window = delivery->window, counts] {
                        if (window)
                            window->TakeCounts(counts);
                    },
                    Qt::QueuedConnection);
        },
        kStopTimeoutMs);
    // The phone table and the phone wizard read the provisioning library, loaded once here.
    if (!CProvisioning::GetInstance()) {
        std::string damage;
        m_startedProvisioning = StartProvisioning(damage);
        m_view.phoneError = damage;
    }
    resize(720, 640);
    Refresh();
}

// The lock is released before the worker is reset, so a fill waiting for it can go on, find no
// window and end. Provisioning is stopped last, and only if this window started it.
CFirstRunWindow::~CFirstRunWindow()
{
    {
        std::lock_guard guard(m_delivery->lock);
        m_delivery->window = nullptr;
    }
    m_worker.reset();
    if (m_startedProvisioning)
        StopProvisioning();
}

// Changes the model without drawing; the caller renders.
void CFirstRunWindow::RefreshPhones()
{
    m_view.phoneModels = ProvisionedPhoneModels();
}

// The redundancy names are read here on the GUI thread, so they are on the page at once while the
// counts are still being gathered. The old names are cleared first so that none of them linger.
void CFirstRunWindow::Refresh()
{
    RefreshPhones();
    m_view.loading = true;
    m_view.counts.servers = {};
    ReadRedundancyNames(m_view.counts.servers);
    Render();
    if (!m_worker->Start(0, false))
        m_view.loading = false;  // a fill runs: its counts come
}

void CFirstRunWindow::TakeCounts(const HomePageCounts& counts)
{
    // Replaces the whole set, including the server names Refresh has put there, so the fill has to
    // supply those too.
    m_view.counts = counts;
    m_view.loading = false;
    Render();
}

void CFirstRunWindow::Render()
{
    m_browser->setHtml(QString::fromStdString(RenderHomePage(m_page, m_view, m_loadingText)));
}

void CFirstRunWindow::FollowPageLink(const QUrl& url)
{
    const std::string link = url.toString().toStdString();
    // Section 0 is a valid answer, and a negative one means the link is no section toggle. Toggles
    // just redraw: they need no new counts, and the changed state reaches storage when the window
    // closes.
    if (const int section = ToggledSection(link); section >= 0) {
        m_view.state.expanded[static_cast<std::size_t>(section)] = !m_view.state.expanded[static_cast<std::size_t>(section)];
        Render();
        return;
    }
    if (link == "show_at_logon") {
        m_view.state.showAtLogon = !m_view.state.showAtLogon;
        Render();
        return;
    }
    FollowLink(url.toString().toStdU16String(), m_folders, *this);
}

// In each branch the services are declared before the sheet that uses them, so they are destroyed
// after it. The dialog's result is not looked at: a cancelled sheet may still have changed
// something, as when one user was created and the wizard was cancelled at the next.
void CFirstRunWindow::RunWizard(Wizard wizard)
{
    if (wizard == Wizard::CreateUser) {
        CServerAccountServices services;
        CCreateUserWizard sheet(services, this);
        Platform::Ui::Prompter().RunDialog(sheet);
    } else if (wizard == Wizard::ImportUser) {
        CServerImportDirectory directory;
        CServerAccountServices services;
        // The import wizard also gets a factory, which makes a separate services object at each
        // call, besides the one it shares with this function.
        CImportUserWizard sheet(directory, services, [] { return std::make_shared<CServerAccountServices>(); }, this);
        Platform::Ui::Prompter().RunDialog(sheet);
    } else if (wizard == Wizard::CreateRoute) {
        CRouteWizard sheet(this);
        Platform::Ui::Prompter().RunDialog(sheet);
    } else if (wizard == Wizard::CreatePhone) {
        CServerPhoneServices services;
        CWizardCreatePhone sheet(services, this);
        Platform::Ui::Prompter().RunDialog(sheet);
        // Only the phone table changed.
        RefreshPhones();
        Render();
        return;
    } else if (wizard == Wizard::Redundancy) {
        CServerRedundancyServices machine;
        CRedundancyWizard sheet(machine, this);
        Platform::Ui::Prompter().RunDialog(sheet);
    }
    // The page shows what the wizard changed.
    Refresh();
}

void CFirstRunWindow::StartProgram(const std::vector<std::string>& argv)
{
    StartProgramApart(argv, "/dev/null");
}

void CFirstRunWindow::ShowTraceBox(const std::u16string& text, const std::u16string& caption)
{
    // Shown without an owner, unlike the topic message below, which belongs to this window.
    Platform::Ui::Prompter().ShowMessage(nullptr, Q(text), Q(caption), Platform::Ui::MessageIcon::Information);
}

bool CFirstRunWindow::OpenTopic(const std::u16string& path)
{
    return Platform::Ui::Prompter().OpenHelpTopic(this, Q(path));
}

void CFirstRunWindow::ShowTopicNotOpened(const std::u16string& path)
{
    Platform::Ui::Prompter().ShowMessage(this, Q(path), QStringLiteral("HTML Help: Can't open help topic"),
                                         Platform::Ui::MessageIcon::Information);
}

// The expanded sections and the logon setting live in memory until this point; the constructor
// loads them again at the next start.
void CFirstRunWindow::closeEvent(QCloseEvent* event)
{
    SaveHomePageState(m_view.state, QCoreApplication::applicationFilePath().toStdString());
    QMainWindow::closeEvent(event);
}

} // namespace KELvo::FirstRun
