// The snap-in's component data with its connection, the component of each view, and the
// about object.
#include "Components/Mmc/OstrelConsole/OstrelConsoleSnapin.h"

#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/ClientServer/RemoteLink/FacadeFactory.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Mmc/ConsoleUi/Reach.h"
#include "Components/Mmc/ConsoleUi/SnapinAbout.h"
#include "Components/Mmc/OstrelConsole/AccountNames.h"
#include "Components/Mmc/OstrelConsole/OstrelConsoleStrings.h"
#include "Components/Mmc/OstrelConsole/OstrelConsoleText.h"
#include "Components/Mmc/OstrelConsole/OstrelNodes.h"
#include "Components/Mmc/OstrelConsole/OtherComputerDialog.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/ImageHandles.h"
#include "Platform/Ui/Prompter.h"

#include <QApplication>
#include <QImage>

#include <pwd.h>
#include <unistd.h>

static void InitOstrelConsoleImages() { Q_INIT_RESOURCE(OstrelConsoleImages); }

namespace KELvo::OstrelConsole {

using namespace Platform;
using namespace Platform::Ui;

namespace {

std::u16string HostName()
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return {};
    return Utf8ToUtf16(host);
}

// The console's user as the facade factory is told it; the store takes the process anyway.
std::u16string LogonName()
{
    if (const passwd* user = ::getpwuid(::geteuid())) return Utf8ToUtf16(user->pw_name);
    return {};
}

} // namespace

std::u16string Text(unsigned id) { return OstrelText(id); }

COstrelConsole::COstrelConsole() = default;

COstrelConsole::~COstrelConsole()
{
    SetErrorInfo(0, nullptr);
}

CItemBase* COstrelConsole::CreateRootItem() { return new CItemRoot(this); }

// Eleven images at 16 and 32 pixels, the mask colour green. The handles live as long as the
// process, as the strips do.
void COstrelConsole::GetScopeImageStrip(HBITMAP* small, HBITMAP* large, COLORREF* mask)
{
    static const bool registered = (InitOstrelConsoleImages(), true);
    (void)registered;
    static const COwnedImage smallStrip(QImage(QStringLiteral(":/OstrelConsole/Ostrel16.png")));
    static const COwnedImage largeStrip(QImage(QStringLiteral(":/OstrelConsole/Ostrel32.png")));
    *small = smallStrip.Handle();
    *large = largeStrip.Handle();
    *mask = 0x00FF00;
}

// The store of this computer, made by its facade factory for the console's user, named by
// the host name once it is made. Another
// computer's store is out of this console's reach: the attempt fails with a text that says
// so, shown as the root's connection error. Entries made before a failing step keep their
// new values.
bool COstrelConsole::ConnectToServer()
{
    serverName_.clear();
    lastError_.clear();
    try {
        if (!IsLocalComputer(computer_)) {
            serverName_ = computer_;
            throw ComError(E_FAIL, OstrelText(IDS_OTHER_COMPUTER, {computer_}));
        }
        ComPtr<ICAFacadeFactory> factory;
        CheckComResult(CoCreateInstance(Ostrel::CLSID_OstrelDBFacadeFactory, nullptr, CLSCTX_ALL, IID_ICAFacadeFactory,
                                        factory.PutVoid()));
        ComPtr<IDispatch> facade;
        CheckComResult(factory->CreateFacade(Bstr(LogonName()), facade.Put()));
        ComPtr<IOstrelDBConnection> connection;
        CheckComResult(facade->QueryInterface(IOstrelDBConnection::iid, connection.PutVoid()));
        connection_ = connection;
        // Named once it answers: a refusal shows as the local computer's.
        serverName_ = HostName();
        ComPtr<IAccountBook> directory;
        CheckComResult(CoCreateInstance(CLSID_AccountBook, nullptr, CLSCTX_ALL, IID_IAccountBook, directory.PutVoid()));
        // The directory of this computer, as the server's own tools reach it; one that cannot
        // be reached only leaves names to the system.
        ComPtr<IAccountBookProvider> provider;
        if (SUCCEEDED(CoCreateInstance(CLSID_AccountBookProvider, nullptr, CLSCTX_ALL, IID_IAccountBookProvider,
                                       provider.PutVoid())))
            directory->Connect(provider.Get());
        else
            directory->OpenLocal();
        SetErrorInfo(0, nullptr);
        directory_ = directory;
        return true;
    } catch (const ComError& e) {
        const Bstr description = e.Description();
        lastError_ = description.View();
        // System texts end with a line break; the message puts the text on a line of its own.
        while (!lastError_.empty() && (lastError_.back() == u'\n' || lastError_.back() == u'\r' || lastError_.back() == u' '))
            lastError_.pop_back();
        // An error without a text still leaves the root in error.
        if (lastError_.empty()) lastError_ = Utf8ToUtf16(e.what());
        return false;
    }
}

IOstrelDBConnection* COstrelConsole::GetDBConnection()
{
    if (!connection_) ConnectToServer();
    return connection_.Get();
}

ComPtr<IOstrelDBSecurityManager> COstrelConsole::GetSecurityManager()
{
    ComPtr<IOstrelDBSecurityManager> manager;
    IOstrelDBConnection* connection = GetDBConnection();
    if (!connection) return manager;
    CheckComResult(connection->get_SecurityManager(manager.Put()));
    return manager;
}

void COstrelConsole::ConnectToAnotherComputer()
{
    COtherComputerDialog dialog(QString::fromStdU16String(computer_), MainWindow());
    if (Prompter().RunDialog(dialog) != QDialog::Accepted) return;
    const std::u16string chosen = dialog.Computer().toStdU16String();
    const bool sameNow = IsLocalComputer(chosen) && IsLocalComputer(computer_);
    if (chosen == computer_ || sameNow) return;
    computer_ = IsLocalComputer(chosen) ? std::u16string() : chosen;
    if (!ConnectToServer()) connection_.Reset();
}

std::u16string COstrelConsole::GetAccountDisplayName(std::u16string_view accountId) const
{
    return AccountDisplayName(accountId, directory_.Get());
}

HRESULT COstrelConsoleComponent::GetResultViewType(MMC_COOKIE cookie, LPOLESTR* viewType, long* options)
{
    if (cookie == 0 && SnapinData())
        if (CItemBase* root = SnapinData()->RootItem()) return root->GetResultViewType(viewType, options);
    return Base::GetResultViewType(cookie, viewType, options);
}

namespace {

class COstrelConsoleAbout final : public CSnapinAbout<COstrelConsoleAbout> {
public:
    static constexpr unsigned kDescription = IDS_DESCRIPTION, kProvider = IDS_PROVIDER, kVersion = IDS_VERSION;
    static std::u16string Text(unsigned id) { return OstrelText(id); }
};

} // namespace

HRESULT CreateOstrelConsole(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return ComBoundary([&] { return COstrelConsole::Make()->QueryInterface(riid, ppv); }, E_OUTOFMEMORY);
}

HRESULT CreateOstrelConsoleAbout(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return ComBoundary([&] { return COstrelConsoleAbout::Make()->QueryInterface(riid, ppv); }, E_OUTOFMEMORY);
}

} // namespace KELvo::OstrelConsole
