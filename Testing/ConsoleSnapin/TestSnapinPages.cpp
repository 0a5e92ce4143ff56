#include "Testing/ConsoleSnapin/TestSnapinPages.h"

#include "Platform/Ui/Console/PropertyNotify.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QLineEdit>

namespace Testing {

using namespace Platform;

CTestConnectionPage::CTestConnectionPage(KELvo::CNamespaceExtensionHelper* connection, IUnknown* keep)
    : connection_(connection), keep_(keep)
{
    setWindowTitle(tr("Connection"));
    auto* form = new QFormLayout(this);
    computer_ = new QLineEdit(this);
    computer_->setObjectName("computer");
    form->addRow(tr("&Computer:"), computer_);
}

bool CTestConnectionPage::OnApply()
{
    if (!computer_->text().isEmpty())
        connection_->SetConnectionProperty(Bstr(u"Computer"), Variant(Bstr(computer_->text().toStdU16String())));
    return true;
}

CTestGeneralPage::CTestGeneralPage(KELvo::CItemBase* item, Ui::LONG_PTR handle) : handle_(handle)
{
    setWindowTitle(tr("General"));
    record_.item = item;
    record_.completed = [this] {
        taken_ = true;
        pending_ = false;
    };
    auto* form = new QFormLayout(this);
    name_ = new QLineEdit(QString::fromStdU16String(item->Name()), this);
    name_->setObjectName("name");
    form->addRow(tr("&Name:"), name_);
}

CTestGeneralPage::~CTestGeneralPage()
{
    // The notification is queued with the record's address: one still on its way is
    // delivered before the record goes with the page.
    if (pending_) QCoreApplication::sendPostedEvents();
    if (handle_) Ui::MMCFreeNotifyHandle(handle_);
}

QString CTestGeneralPage::NewName() const { return name_->text(); }

bool CTestGeneralPage::OnApply()
{
    pending_ = true;
    return SUCCEEDED(Ui::MMCPropertyChangeNotify(handle_, reinterpret_cast<Ui::LPARAM>(&record_)));
}

} // namespace Testing
