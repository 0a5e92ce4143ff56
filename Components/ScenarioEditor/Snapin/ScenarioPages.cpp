#include "Components/ScenarioEditor/Snapin/ScenarioPages.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/ScenarioEditor/Snapin/EditorResources.h"
#include "Components/ScenarioEditor/Snapin/ScenarioEditorStrings.h"
#include "Components/ScenarioEditor/Snapin/ScenarioNode.h"
#include "Components/ScenarioEditor/Snapin/ScenariosRootNode.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Registry/Key.h"
#include "Platform/Ui/Console/PropertyNotify.h"
#include "Platform/Ui/Prompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QVBoxLayout>

namespace KELvo::ScenarioEditor {

namespace {

// The longest name or description the General page takes.
constexpr int kTextLimit = 1024;

// Whether the virtual PBX answers external calls itself, which leaves automatic answering
// of a scenario nothing to decide; a missing key or value, or one of another type, is 0.
bool ExternalAutoAnswer()
{
    Platform::Registry::Key key;
    if (OpenSuiteKey("Switchboard", Platform::Registry::KEY_READ, key) != Platform::Registry::ERROR_SUCCESS)
        return false;
    std::uint32_t value = 0;
    return key.QueryDword("ExternalAutoAnswer", value) == Platform::Registry::ERROR_SUCCESS && value != 0;
}

void ShowPageHelp(int dialog, QWidget* control)
{
    const int controlId = control ? control->objectName().toInt() : 0;
    std::u16string path = HelpPath(static_cast<unsigned>(dialog), static_cast<unsigned>(controlId));
    MMCPropertyHelp(path.data());
}

// The error's description as the thread's error information holds it.
QString ErrorText(const Platform::ComError& error)
{
    const Platform::Bstr description = error.Description();
    return QString::fromStdU16String(std::u16string(description.View()));
}

} // namespace

// ---- Kind page ---------------------------------------------------------------------------

CScenarioKindPage::CScenarioKindPage(CScenariosRootNode* root, LONG_PTR handle) : root_(root), handle_(handle)
{
    setWindowTitle(UiText(IDS_KIND_PAGE_TITLE));
    setObjectName(QString::number(IDD_SCENARIO_KIND));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(UiText(IDS_KIND_PROMPT), this));
    system_ = new QRadioButton(UiText(IDS_KIND_SYSTEM), this);
    personalQueue_ = new QRadioButton(UiText(IDS_KIND_PERSONAL_QUEUE), this);
    outbound_ = new QRadioButton(UiText(IDS_KIND_OUTBOUND), this);
    system_->setObjectName(QStringLiteral("225"));
    personalQueue_->setObjectName(QStringLiteral("226"));
    outbound_->setObjectName(QStringLiteral("216"));
    for (QRadioButton* button : {system_, personalQueue_, outbound_}) {
        layout->addWidget(button);
        connect(button, &QRadioButton::clicked, this, [this] { SetModified(true); });
    }
    layout->addStretch();
    system_->setChecked(true);
}

CScenarioKindPage::~CScenarioKindPage()
{
    if (handle_) MMCFreeNotifyHandle(handle_);
}

void CScenarioKindPage::OnSetActive() { system_->setChecked(true); }

bool CScenarioKindPage::OnApply()
{
    if (!root_) return true;
    if (system_->isChecked()) root_->SetKind(kSystemKind);
    else if (personalQueue_->isChecked()) root_->SetKind(kPersonalQueueKind);
    else if (outbound_->isChecked()) root_->SetKind(kOutboundKind);
    return true;
}

void CScenarioKindPage::OnHelp(QWidget* control) { ShowPageHelp(IDD_SCENARIO_KIND, control); }

// ---- General page ------------------------------------------------------------------------

CScenarioGeneralPage::CScenarioGeneralPage(CScenarioNode* node, LONG_PTR handle) : node_(node), handle_(handle)
{
    setWindowTitle(UiText(IDS_GENERAL_PAGE_TITLE));
    setObjectName(QString::number(IDD_SCENARIO_GENERAL));
    auto* layout = new QFormLayout(this);
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("201"));
    name_->setMaxLength(kTextLimit);
    description_ = new QPlainTextEdit(this);
    description_->setObjectName(QStringLiteral("217"));
    description_->setTabChangesFocus(true);
    address_ = new QLineEdit(this);
    address_->setObjectName(QStringLiteral("218"));
    warning_ = new QLabel(this);
    warning_->setObjectName(QStringLiteral("219"));
    warning_->setWordWrap(true);
    autoAnswer_ = new QCheckBox(UiText(IDS_GENERAL_AUTO_ANSWER), this);
    autoAnswer_->setObjectName(QStringLiteral("224"));
    layout->addRow(UiText(IDS_GENERAL_NAME), name_);
    layout->addRow(UiText(IDS_GENERAL_DESCRIPTION), description_);
    layout->addRow(UiText(IDS_GENERAL_ADDRESS), address_);
    layout->addRow(autoAnswer_);
    layout->addRow(warning_);

    // A plain-text edit has no length limit of its own: what goes past it is cut.
    connect(description_, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = description_->toPlainText();
        if (text.size() > kTextLimit) {
            QSignalBlocker block(description_);
            description_->setPlainText(text.left(kTextLimit));
            description_->moveCursor(QTextCursor::End);
        }
        SetModified(true);
    });
    connect(name_, &QLineEdit::textEdited, this, [this] { SetModified(true); });
    connect(address_, &QLineEdit::textEdited, this, [this] { SetModified(true); });
    connect(autoAnswer_, &QCheckBox::clicked, this, [this] { SetModified(true); });

    if (ExternalAutoAnswer()) autoAnswer_->setEnabled(false);
    if (node_) {
        node_->RegisterPage(this);
        serviceId_ = node_->id;
    }
    try {
        services_.Connect();
        connected_ = true;
    } catch (const Platform::ComError&) {
        // The page stays usable; it shows what the node knows and saves nothing.
    }
    LoadControls();
}

CScenarioGeneralPage::~CScenarioGeneralPage()
{
    if (node_) node_->UnregisterPage(this);
    if (handle_) MMCFreeNotifyHandle(handle_);
}

void CScenarioGeneralPage::LoadControls()
{
    const QSignalBlocker blockName(name_), blockDescription(description_), blockAddress(address_);
    if (!node_) return;
    name_->setText(QString::fromStdU16String(node_->DisplayName()));
    description_->setPlainText(QString::fromStdU16String(node_->Description()));
    QString warning;
    std::u16string address, answer = u"1";
    if (connected_) {
        try {
            CheckComResult(services_.Toolkit()->Refresh());
            std::u16string name;
            try {
                services_.GetScenarioNameAndDescription(serviceId_, &name, nullptr);
            } catch (const Platform::ComError&) {
                warning = UiText(IDS_DELETED_OUTSIDE);
            }
            if (warning.isEmpty()) {
                services_.GetScenarioAddress(serviceId_, &address);
                services_.ReadScenarioInputs(serviceId_, nullptr, nullptr, &answer, nullptr);
            }
        } catch (const Platform::ComError&) {
            // What cannot be read shows empty; the scenario stays as it is.
        }
    }
    address_->setText(QString::fromStdU16String(address));
    warning_->setText(warning);
    autoAnswer_->setChecked(answer != u"0" && (answer == u"1" || answer == u"2"));
}

bool CScenarioGeneralPage::Validate()
{
    if (!node_ || !node_->Root()) return true;
    const std::u16string name = name_->text().toStdU16String();
    if (!node_->Root()->IsNameUnused(name) && name != node_->DisplayName()) {
        Prompter().ShowMessage(this, UiText(IDS_NAME_TAKEN), UiText(IDS_INCORRECT_NAME), MessageIcon::Exclamation);
        name_->setFocus();
        return false;
    }
    return true;
}

bool CScenarioGeneralPage::Save()
{
    if (!node_) return true;
    const std::u16string name = name_->text().toStdU16String();
    const std::u16string description = description_->toPlainText().toStdU16String();
    const std::u16string address = address_->text().toStdU16String();
    const std::u16string answer = autoAnswer_->isChecked() ? u"1" : u"0";
    if (connected_) {
        try {
            CheckComResult(services_.Toolkit()->Refresh());
            // Nothing of the apply is written when the toolkit refuses a part of it: the
            // node keeps its texts too.
            services_.UpdateScenarioService(serviceId_, name, description, answer, address);
        } catch (const Platform::ComError& error) {
            Prompter().ShowMessage(QApplication::activeWindow(), ErrorText(error), UiText(IDS_EDITOR_CAPTION),
                                   MessageIcon::Stop);
            return false;
        }
    }
    node_->SetDisplayName(name);
    node_->SetDescription(description);
    MMCPropertyChangeNotify(handle_, reinterpret_cast<LPARAM>(node_));
    return true;
}

bool CScenarioGeneralPage::OnApply()
{
    if (!Validate() || !Save()) return false;
    LoadControls();
    return true;
}

void CScenarioGeneralPage::OnHelp(QWidget* control) { ShowPageHelp(IDD_SCENARIO_GENERAL, control); }

void CScenarioGeneralPage::OnNodeChanged(LPARAM first, LPARAM)
{
    if (first == 0) LoadControls();
}

void CScenarioGeneralPage::OnNodeGone()
{
    node_ = nullptr;
    if (Platform::Ui::CPropertySheet* sheet = Sheet()) sheet->CloseAsCancelled();
}

} // namespace KELvo::ScenarioEditor
