#include "Components/Configurator/FirstRunConsole/PhoneWizard.h"

#include "Components/Configurator/FirstRunConsole/ConsoleText.h"
#include "Components/Configurator/FirstRunConsole/FirstRunConsoleStrings.h"  // generated
#include "Platform/Ui/Prompter.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace KELvo::FirstRun {

namespace {

QString Q(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

void ShowPhoneMessage(QWidget* owner, unsigned text)
{
    Platform::Ui::Prompter().ShowMessage(owner, WizardText(text), WizardText(IDS_PHONE_CAPTION),
                                         Platform::Ui::MessageIcon::Information);
}

QLabel* Note(unsigned text, QWidget* page)
{
    auto* label = new QLabel(WizardText(text), page);
    label->setWordWrap(true);
    return label;
}

QTreeWidget* ReportList(QWidget* page, const QStringList& columns, const std::vector<int>& widths)
{
    auto* list = new QTreeWidget(page);
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setHeaderLabels(columns);
    for (std::size_t i = 0; i < widths.size(); ++i)
        list->header()->resizeSection(static_cast<int>(i), widths[i]);
    return list;
}

class CPhonePage : public CConsoleWizardPage {
public:
    CPhonePage(int next) : m_next(next) {}
    int Mask() const override { return kMaskBack | kMaskNext; }
    int NextTemplate() const override { return m_next; }
    // Copies the controls into the wizard's data.
    virtual void Store(PhoneData&) const {}

protected:
    void Header(unsigned title, unsigned subtitle)
    {
        setTitle(WizardText(title));
        setSubTitle(WizardText(subtitle));
    }
    int m_next;
};

class CPhoneIntro final : public CPhonePage {
public:
    CPhoneIntro() : CPhonePage(kPhoneType)
    {
        setTitle(WizardText(IDS_PHONE_WELCOME_TITLE));
        AddTextLabels(new QVBoxLayout(this), this, IDS_PHONE_WELCOME_TEXT);
    }
    int Mask() const override { return kMaskNext; }
};

class CPhoneType final : public CPhonePage {
public:
    CPhoneType() : CPhonePage(kPhoneUsers)
    {
        Header(IDS_PHONE_TYPE_TITLE, IDS_PHONE_TYPE_SUBTITLE);
        auto* layout = new QVBoxLayout(this);
        auto* group = new QButtonGroup(this);
        assigned = new QRadioButton(WizardText(IDS_PHONE_ASSIGNED), this);
        roaming = new QRadioButton(WizardText(IDS_PHONE_ROAMING), this);
        group->addButton(assigned);
        group->addButton(roaming);
        assigned->setChecked(true);
        layout->addWidget(assigned);
        layout->addWidget(roaming);
        layout->addWidget(Note(IDS_PHONE_ROAMING_NOTE, this));
        layout->addStretch();
    }
    int NextTemplate() const override { return roaming->isChecked() ? kPhoneNumber : kPhoneUsers; }
    void Store(PhoneData& data) const override { data.roaming = roaming->isChecked(); }
    QRadioButton* assigned;
    QRadioButton* roaming;
};

class CPhoneUsers final : public CPhonePage {
public:
    CPhoneUsers(IPhoneServices& services, const std::vector<std::u16string>& provisioned) : CPhonePage(kPhoneParams)
    {
        Header(IDS_PHONE_USERS_TITLE, IDS_PHONE_USERS_SUBTITLE);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(WizardText(IDS_LABEL_AVAILABLE_USERS), this));
        list = ReportList(this, {WizardText(IDS_COLUMN_USER_NAME), WizardText(IDS_COLUMN_EXTENSION)}, {200, 100});
        layout->addWidget(list);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        for (const PhoneUser& user : ListableUsers(services, provisioned))
            new QTreeWidgetItem(list, {Q(user.name), Q(user.number)});
        QApplication::restoreOverrideCursor();
        if (list->topLevelItemCount() > 0)
            list->setCurrentItem(list->topLevelItem(0));
    }
    int Mask() const override { return list->topLevelItemCount() > 0 ? kMaskBack | kMaskNext : kMaskBack; }
    void Store(PhoneData& data) const override
    {
        if (const QTreeWidgetItem* user = list->currentItem()) {
            data.userName = user->text(0).toStdU16String();
            data.phoneNumber = user->text(1).toStdU16String();
        }
    }
    QTreeWidget* list;
};

class CPhoneNumber final : public CPhonePage {
public:
    CPhoneNumber(const std::vector<std::u16string>& provisioned) : CPhonePage(kPhoneWorkstations), m_provisioned(provisioned)
    {
        Header(IDS_PHONE_NUMBER_TITLE, IDS_PHONE_NUMBER_SUBTITLE);
        auto* form = new QFormLayout(this);
        number = new QLineEdit(this);
        number->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), number));
        form->addRow(WizardText(IDS_LABEL_PHONE_NUMBER), number);
    }
    bool LeaveForward() override
    {
        const unsigned refused = CheckRoamingNumber(Text(), m_provisioned);
        if (refused == 0)
            return true;
        ShowPhoneMessage(this, refused);
        return false;
    }
    void Store(PhoneData& data) const override { data.phoneNumber = Text(); }
    std::u16string Text() const { return number->text().left(63).toStdU16String(); }
    QLineEdit* number;

private:
    const std::vector<std::u16string>& m_provisioned;
};

class CPhoneWorkstations final : public CPhonePage {
public:
    CPhoneWorkstations(PhoneData& data) : CPhonePage(kPhoneParams), m_data(data)
    {
        Header(IDS_PHONE_STATIONS_TITLE, IDS_PHONE_STATIONS_SUBTITLE);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(WizardText(IDS_LABEL_ALIASES), this));
        auto* row = new QHBoxLayout;
        list = ReportList(this, {WizardText(IDS_COLUMN_NAME)}, {200});
        row->addWidget(list);
        auto* buttons = new QVBoxLayout;
        add = new QPushButton(WizardText(IDS_ALIASES_ADD), this);
        remove = new QPushButton(WizardText(IDS_ALIASES_REMOVE), this);
        remove->setEnabled(false);
        buttons->addWidget(add);
        buttons->addWidget(remove);
        buttons->addStretch();
        row->addLayout(buttons);
        layout->addLayout(row);
        layout->addWidget(Note(IDS_ALIASES_NOTE, this));
        connect(add, &QPushButton::clicked, this, [this] {
            CCreateAliasDlg dialog(this);
            if (Platform::Ui::Prompter().RunDialog(dialog) != QDialog::Accepted)
                return;
            auto* item = new QTreeWidgetItem(list, {dialog.Text()});
            list->setCurrentItem(item);
            remove->setEnabled(list->topLevelItemCount() > 0);
        });
        connect(remove, &QPushButton::clicked, this, [this] {
            delete list->currentItem();
            remove->setEnabled(list->topLevelItemCount() > 0);
            if (list->topLevelItemCount() > 0)
                list->setCurrentItem(list->topLevelItem(0));
        });
    }
    void Enter() override { m_data.aliases.clear(); }
    void Store(PhoneData& data) const override
    {
        std::vector<std::u16string> aliases;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            aliases.push_back(list->topLevelItem(i)->text(0).toStdU16String());
        data.aliases = JoinAliases(aliases);
    }
    QTreeWidget* list;
    QPushButton* add;
    QPushButton* remove;

private:
    PhoneData& m_data;
};

class CPhoneParams final : public CPhonePage {
public:
    CPhoneParams(IPhoneServices& services, const std::map<std::u16string, std::u16string>& models,
                 const std::vector<std::u16string>& configured)
        : CPhonePage(kPhoneFinish), m_services(services), m_configured(configured)
    {
        Header(IDS_PHONE_PARAMS_TITLE, IDS_PHONE_PARAMS_SUBTITLE);
        auto* form = new QFormLayout(this);
        model = new QComboBox(this);
        mac = new QComboBox(this);
        mac->setEditable(true);
        mac->setInsertPolicy(QComboBox::NoInsert);
        form->addRow(WizardText(IDS_LABEL_PHONE_MODEL), model);
        form->addRow(WizardText(IDS_LABEL_MAC), mac);
        form->addRow(Note(IDS_PHONE_PARAMS_NOTE, this));
        for (const auto& [name, id] : models)
            model->addItem(Q(name), Q(id));
        model->setCurrentIndex(std::max(0, model->findData(Q(kUnknownModel))));
        RefillMacs();
        connect(model, &QComboBox::currentIndexChanged, this, [this] { RefillMacs(); });
    }
    bool LeaveForward() override
    {
        const unsigned refused = CheckPhoneParams(MacText(), ModelId(), m_configured);
        if (refused == 0)
            return true;
        ShowPhoneMessage(this, refused);
        return false;
    }
    int NextTemplate() const override { return kPhoneFinish; }
    void Store(PhoneData& data) const override
    {
        data.mac = MacText();
        data.modelId = ModelId();
    }
    std::u16string ModelId() const { return model->currentData().toString().toStdU16String(); }
    std::u16string MacText() const { return mac->currentText().left(63).toStdU16String(); }
    QComboBox* model;
    QComboBox* mac;

private:
    // The devices that asked for a file of the model and have none configured yet.
    void RefillMacs()
    {
        mac->clear();
        const std::u16string id = ModelId();
        std::vector<std::u16string> detected = m_services.DetectedMacs(id);
        std::sort(detected.begin(), detected.end());  // a sorted box
        for (const std::u16string& found : detected)
            mac->addItem(Q(found));
        if (mac->count() > 0)
            mac->setCurrentIndex(0);
        mac->setEnabled(id != kUnknownModel);
    }
    IPhoneServices& m_services;
    const std::vector<std::u16string>& m_configured;
};

class CPhoneFinish final : public CPhonePage {
public:
    CPhoneFinish(CWizardCreatePhone& wizard) : CPhonePage(-1), m_wizard(wizard)
    {
        setTitle(WizardText(IDS_PHONE_DONE_TITLE));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(WizardText(IDS_PHONE_DONE_TEXT), this));
        summary = new QPlainTextEdit(this);
        summary->setReadOnly(true);
        layout->addWidget(summary);
        layout->addWidget(new QLabel(WizardText(IDS_PHONE_DONE_HINT), this));
    }
    int Mask() const override { return kMaskBack | kMaskFinish; }
    void Enter() override
    {
        summary->setPlainText(Q(m_wizard.SummaryText()));
        summary->moveCursor(QTextCursor::End);
    }
    bool LeaveForward() override { return m_wizard.FinishPhone(); }
    QPlainTextEdit* summary;

private:
    CWizardCreatePhone& m_wizard;
};

} // namespace

CCreateAliasDlg::CCreateAliasDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(WizardText(IDS_ALIAS_CAPTION));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(WizardText(IDS_LABEL_ALIAS), this));
    m_alias = new QLineEdit(this);
    row->addWidget(m_alias);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setEnabled(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_alias, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_ok->setEnabled(AcceptsAlias(text.toStdU16String())); });
}

QString CCreateAliasDlg::Text() const
{
    return Q(TrimAlias(m_alias->text().toStdU16String()));
}

struct CWizardCreatePhone::Pages {
    CPhoneType* type;
    CPhoneUsers* users;
    CPhoneNumber* number;
    CPhoneWorkstations* workstations;
    CPhoneParams* params;
    CPhoneFinish* finish;
};

CWizardCreatePhone::CWizardCreatePhone(IPhoneServices& services, QWidget* parent)
    : CConsoleWizard(WizardText(IDS_PHONE_CAPTION), parent),
      m_services(services),
      m_finish(services),
      m_extensions(services.ProvisionedExtensions()),
      m_configuredMacs(services.ConfiguredMacs()),
      m_models(services.ModelNames()),
      m_pages(std::make_unique<Pages>())
{
    // A phone without provisioning is always possible, whether or not the installation's
    // models name one.
    bool unknown = false;
    for (const auto& [name, id] : m_models)
        unknown = unknown || id == kUnknownModel;
    if (!unknown)
        m_models.emplace(ConsoleText(IDS_OTHER_MODEL), kUnknownModel);
    m_data.password = services.NewPassword();
    m_pages->type = new CPhoneType;
    m_pages->users = new CPhoneUsers(services, m_extensions);
    m_pages->number = new CPhoneNumber(m_extensions);
    m_pages->workstations = new CPhoneWorkstations(m_data);
    m_pages->params = new CPhoneParams(services, m_models, m_configuredMacs);
    m_pages->finish = new CPhoneFinish(*this);
    AddPage(kPhoneIntro, new CPhoneIntro);
    AddPage(kPhoneType, m_pages->type);
    AddPage(kPhoneUsers, m_pages->users);
    AddPage(kPhoneNumber, m_pages->number);
    AddPage(kPhoneWorkstations, m_pages->workstations);
    AddPage(kPhoneParams, m_pages->params);
    AddPage(kPhoneFinish, m_pages->finish);
    setStartId(kPhoneIntro);
}

CWizardCreatePhone::~CWizardCreatePhone() = default;

void CWizardCreatePhone::StorePages()
{
    m_pages->type->Store(m_data);
    if (m_data.roaming) {
        m_pages->number->Store(m_data);
        m_pages->workstations->Store(m_data);
    } else {
        m_pages->users->Store(m_data);
    }
    m_pages->params->Store(m_data);
    CompletePhoneData(m_data);
}

std::u16string CWizardCreatePhone::SummaryText()
{
    StorePages();
    return PhoneSummary(m_data, m_models);
}

bool CWizardCreatePhone::FinishPhone()
{
    StorePages();
    return m_finish.Finish(m_data);
}

QRadioButton* CWizardCreatePhone::Roaming() const { return m_pages->type->roaming; }
QTreeWidget* CWizardCreatePhone::Users() const { return m_pages->users->list; }
QLineEdit* CWizardCreatePhone::Number() const { return m_pages->number->number; }
QTreeWidget* CWizardCreatePhone::Aliases() const { return m_pages->workstations->list; }
QPushButton* CWizardCreatePhone::AddAlias() const { return m_pages->workstations->add; }
QPushButton* CWizardCreatePhone::RemoveAlias() const { return m_pages->workstations->remove; }
QComboBox* CWizardCreatePhone::Model() const { return m_pages->params->model; }
QComboBox* CWizardCreatePhone::Mac() const { return m_pages->params->mac; }
QPlainTextEdit* CWizardCreatePhone::Summary() const { return m_pages->finish->summary; }

} // namespace KELvo::FirstRun
