/*
 * Builds the pages of the route wizard and the two dialogs its rules page opens. Page constructors
 * fill their controls from the wizard's RoutePages values, and Store copies the controls back when
 * a page is left in either direction. The path is not fixed: each step asks NextRoutePage, which
 * decides from the page's id, the route type and the advanced choice. On the last page Collect
 * stores the pages again and turns their values into the route record, which is summarised on
 * entry and handed to CreateRoute on finishing. The test dialog runs the rules as they stand
 * against the dial plan without creating a route.
 */
#include "Components/Configurator/FirstRunConsole/RouteWizard.h"

#include "Components/Configurator/FirstRunConsole/ConsoleText.h"
#include "Components/Configurator/FirstRunConsole/FirstRunConsoleStrings.h"  // generated
#include "Platform/Com/Bstr.h"
#include "Platform/Ui/Prompter.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>

namespace KELvo::FirstRun {

namespace {

using Platform::Ui::MessageIcon;

QString Q(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

// The validator lets an empty box through, so callers that need a number still have to handle
// blank text. It is a child of the edit and is deleted with it. The length limit also bounds the
// value: 9 digits fit an int, while a box left at the default length can hold a number toInt
// refuses.
QLineEdit* DigitsEdit(QWidget* parent, int maxLength = 32767)
{
    auto* edit = new QLineEdit(parent);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    edit->setMaxLength(maxLength);
    return edit;
}

// The number in the box; an unreadable one beeps and focuses the box, and reads as 0.
int ReadNumber(QLineEdit* edit)
{
    // Blank text and a number too large for an int both leave ok false. The caller gets no other
    // sign than the 0, which is also what a typed "0" gives.
    bool ok = false;
    const int value = edit->text().toInt(&ok);
    if (ok)
        return value;
    Platform::Ui::Prompter().Beep();
    edit->setFocus();
    return 0;
}

// Both texts are string ids, so a page check that answers with an id, as CheckProviderPage does,
// can have its answer shown directly.
void ShowPageMessage(QWidget* owner, unsigned text, unsigned caption, MessageIcon icon)
{
    Platform::Ui::Prompter().ShowMessage(owner, WizardText(text), WizardText(caption), icon);
}

// A page of the route wizard: its template id gives the page after it from the tables.
class CRoutePage : public CConsoleWizardPage {
public:
    CRoutePage(CRouteWizard& wizard, int id) : m_wizard(wizard), m_id(id) {}
    int Mask() const override { return kMaskBack | kMaskNext; }
    int NextTemplate() const override
    {
        // The route type and the advanced flag are read at the moment of the call, so the answer
        // is right only once the page that edits them has stored its controls.
        return NextRoutePage(m_id, m_wizard.Record().type, m_wizard.Pages().advanced);
    }
    // Stores and lets the user go on. Pages with required fields override this, and store first
    // too, because their checks read the page values and not the controls.
    bool LeaveForward() override
    {
        Store();
        return true;
    }
    // Going back stores without checking, so half-filled fields are kept and cannot hold the user
    // on the page.
    void LeaveBack() override { Store(); }
    // Copies the controls into the wizard's page values.
    virtual void Store() {}

protected:
    void Header(unsigned title, unsigned subtitle)
    {
        setTitle(WizardText(title));
        setSubTitle(WizardText(subtitle));
    }
    RoutePages& Values() { return m_wizard.Pages(); }
    CRouteWizard& m_wizard;
    const int m_id;
};

class CRouteIntro final : public CRoutePage {
public:
    CRouteIntro(CRouteWizard& wizard) : CRoutePage(wizard, kRouteIntro)
    {
        setTitle(WizardText(IDS_ROUTE_WELCOME_TITLE));
        AddTextLabels(new QVBoxLayout(this), this, IDS_ROUTE_WELCOME_TEXT);
    }
    int Mask() const override { return kMaskNext; }
};

// The position of a button in the list is the route type's number: 0 gateway, 1 provider, 2 board.
// Enter and Store both rely on this, so a reordered or inserted button would change the type that
// is saved.
class CRouteSelect final : public CRoutePage {
public:
    CRouteSelect(CRouteWizard& wizard) : CRoutePage(wizard, kRouteSelect)
    {
        Header(IDS_ROUTE_TYPE_TITLE, IDS_ROUTE_TYPE_SUBTITLE);
        auto* layout = new QVBoxLayout(this);
        auto* group = new QButtonGroup(this);
        for (unsigned text : {IDS_ROUTE_TYPE_GATEWAY, IDS_ROUTE_TYPE_PROVIDER, IDS_ROUTE_TYPE_BOARD}) {
            auto* radio = new QRadioButton(WizardText(text), this);
            group->addButton(radio);
            layout->addWidget(radio);
            types.push_back(radio);
        }
        layout->addStretch();
    }
    // The type is shown on entry and not in the constructor, so until the page is first entered no
    // button is checked. An out-of-range type makes at() throw.
    void Enter() override { types.at(static_cast<std::size_t>(m_wizard.Record().type))->setChecked(true); }
    void Store() override
    {
        // When no button is checked the type in the record stays as it was, which lets Collect
        // store this page even if Enter has not run.
        for (std::size_t i = 0; i < types.size(); ++i)
            if (types[i]->isChecked())
                m_wizard.Record().type = static_cast<int>(i);
    }
    std::vector<QRadioButton*> types;
};

// Asks for the host and port of a gateway. Only the host is required to go on; the port box is
// greyed out while the standard port is ticked, but its text is kept.
class CRouteGatewayAddress final : public CRoutePage {
public:
    CRouteGatewayAddress(CRouteWizard& wizard) : CRoutePage(wizard, kRouteGatewayAddress)
    {
        Header(IDS_ROUTE_GATEWAY_TITLE, IDS_ROUTE_GATEWAY_SUBTITLE);
        auto* form = new QFormLayout(this);
        host = new QLineEdit(Q(Values().gatewayHost), this);
        port = DigitsEdit(this);
        port->setText(QString::number(Values().gatewayPort));
        standard = new QCheckBox(WizardText(IDS_STANDARD_PORT), this);
        standard->setChecked(Values().standardPort);
        form->addRow(WizardText(IDS_LABEL_HOST), host);
        form->addRow(WizardText(IDS_LABEL_PORT), port);
        form->addRow(standard);
        connect(standard, &QCheckBox::toggled, this, [this](bool on) { port->setEnabled(!on); });
        // The connection above only reacts to later changes, so the starting state has to be set
        // by hand.
        port->setEnabled(!standard->isChecked());
    }
    bool LeaveForward() override
    {
        Store();
        if (Values().gatewayHost.empty()) {
            ShowPageMessage(this, IDS_ALL_FIELDS_REQUIRED, IDS_ROUTE_CAPTION, MessageIcon::Exclamation);
            return false;
        }
        return true;
    }
    void Store() override
    {
        Values().gatewayHost = FieldText(host);
        Values().standardPort = standard->isChecked();
        // A blank port is accepted without a beep only when the standard port is ticked. Ticked
        // and blank stores 0, ticked with 5070 still stores 5070, and unticked and blank goes
        // through ReadNumber, which beeps, focuses the box and gives 0.
        Values().gatewayPort = Values().standardPort && port->text().isEmpty() ? 0 : ReadNumber(port);
    }
    QLineEdit* host;
    QLineEdit* port;
    QCheckBox* standard;
};

// Three edits share one list in a fixed order: 0 user, 1 domain, 2 proxy URI. The constructor,
// Store and the wizard's ProviderField all address them by these indexes.
class CRouteProviderAddress final : public CRoutePage {
public:
    CRouteProviderAddress(CRouteWizard& wizard) : CRoutePage(wizard, kRouteProviderAddress)
    {
        Header(IDS_ROUTE_PROVIDER_TITLE, IDS_ROUTE_PROVIDER_SUBTITLE);
        auto* form = new QFormLayout(this);
        for (unsigned label : {IDS_LABEL_PROVIDER_USER, IDS_LABEL_DOMAIN}) {
            auto* edit = new QLineEdit(this);
            form->addRow(WizardText(label), edit);
            fields.push_back(edit);
        }
        auto* box = new QGroupBox(WizardText(IDS_OUTBOUND_PROXY), this);
        auto* inner = new QFormLayout(box);
        // The two radio buttons have the group box as their parent, which is what makes them
        // exclude each other. Watching only one of them is therefore enough to enable the URI box.
        useDomain = new QRadioButton(WizardText(IDS_USE_DOMAIN), box);
        specifyProxy = new QRadioButton(WizardText(IDS_SPECIFY_PROXY), box);
        auto* uri = new QLineEdit(box);
        // Added after the loop so that it takes index 2.
        fields.push_back(uri);
        inner->addRow(useDomain);
        inner->addRow(specifyProxy);
        inner->addRow(WizardText(IDS_LABEL_SIP_URI), uri);
        form->addRow(box);
        fields[0]->setText(Q(Values().providerUser));
        fields[1]->setText(Q(Values().providerDomain));
        uri->setText(Q(Values().proxyUri));
        (Values().specifyProxy ? specifyProxy : useDomain)->setChecked(true);
        connect(specifyProxy, &QRadioButton::toggled, this, [uri](bool on) { uri->setEnabled(on); });
        uri->setEnabled(specifyProxy->isChecked());
    }
    bool LeaveForward() override
    {
        Store();
        // The check answers 0 for a page that may be left, or else the string id of the message to
        // show.
        const unsigned refused = CheckProviderPage(Values());
        if (refused == 0)
            return true;
        ShowPageMessage(this, refused, IDS_ROUTE_PROVIDER_TITLE, MessageIcon::Exclamation);
        return false;
    }
    void Store() override
    {
        Values().providerUser = FieldText(fields[0]);
        Values().providerDomain = FieldText(fields[1]);
        Values().proxyUri = FieldText(fields[2]);
        Values().specifyProxy = specifyProxy->isChecked();
    }
    std::vector<QLineEdit*> fields;
    QRadioButton* useDomain;
    QRadioButton* specifyProxy;
};

// Asks for the board's type, number and port. The number is kept as text of at most 5 digits and
// is required; the port is kept as an int.
class CRouteBoardAddress final : public CRoutePage {
public:
    CRouteBoardAddress(CRouteWizard& wizard) : CRoutePage(wizard, kRouteBoardAddress)
    {
        Header(IDS_ROUTE_BOARD_TITLE, IDS_ROUTE_BOARD_SUBTITLE);
        auto* form = new QFormLayout(this);
        type = new QComboBox(this);
        // The position in this list is the stored board type, so the entries must stay in the
        // order of the board constants.
        type->addItems({QStringLiteral("Brisk"), QStringLiteral("Digium")});
        type->setCurrentIndex(Values().boardType);
        number = DigitsEdit(this, 5);
        number->setText(Q(Values().boardNumber));
        port = DigitsEdit(this);
        port->setText(QString::number(Values().boardPort));
        form->addRow(WizardText(IDS_LABEL_BOARD_TYPE), type);
        form->addRow(WizardText(IDS_LABEL_BOARD_NUMBER), number);
        form->addRow(WizardText(IDS_LABEL_PORT), port);
    }
    bool LeaveForward() override
    {
        Store();
        if (Values().boardNumber.empty()) {
            ShowPageMessage(this, IDS_ALL_FIELDS_REQUIRED, IDS_ROUTE_CAPTION, MessageIcon::Exclamation);
            return false;
        }
        return true;
    }
    void Store() override
    {
        Values().boardNumber = FieldText(number);
        Values().boardPort = ReadNumber(port);
        // Everything but the second entry, including an index of -1 for no selection, is stored as
        // the first type, so the page values hold one of the two known constants.
        Values().boardType = type->currentIndex() == kBoardDigium ? kBoardDigium : kBoardBrisk;
    }
    QComboBox* type;
    QLineEdit* number;
    QLineEdit* port;
};

// Chooses between routing by a plain prefix and the advanced rules. The choice also steers the
// wizard, since NextTemplate passes the advanced flag to NextRoutePage.
class CRouteDestPattern final : public CRoutePage {
public:
    CRouteDestPattern(CRouteWizard& wizard) : CRoutePage(wizard, kRouteDestPattern)
    {
        Header(IDS_ROUTE_NUMBERS_TITLE, IDS_ROUTE_NUMBERS_SUBTITLE);
        auto* layout = new QVBoxLayout(this);
        byPrefix = new QRadioButton(WizardText(IDS_ROUTE_BY_PREFIX), this);
        auto* row = new QHBoxLayout;
        row->addSpacing(20);
        row->addWidget(new QLabel(WizardText(IDS_LABEL_PREFIX), this));
        prefix = new QLineEdit(Q(Values().prefixText), this);
        row->addWidget(prefix);
        advanced = new QRadioButton(WizardText(IDS_ROUTE_ADVANCED), this);
        layout->addWidget(byPrefix);
        layout->addLayout(row);
        layout->addWidget(advanced);
        layout->addStretch();
        (Values().advanced ? advanced : byPrefix)->setChecked(true);
        connect(byPrefix, &QRadioButton::toggled, this, [this](bool on) { prefix->setEnabled(on); });
        prefix->setEnabled(byPrefix->isChecked());
    }
    void Enter() override
    {
        // A provider is routed by its prefix only.
        const bool provider = m_wizard.Record().type == kRouteProvider;
        // Decided on each entry, because the user can go back and pick another type. Changing from
        // a provider to a gateway enables the button again but does not check it.
        advanced->setEnabled(!provider);
        if (provider) {
            // Checking this button unchecks the advanced one and, through its toggled signal,
            // enables the prefix box. The page value is cleared as well, so that it agrees with
            // the controls before the next Store.
            byPrefix->setChecked(true);
            Values().advanced = false;
        }
    }
    bool LeaveForward() override
    {
        Store();
        if (CheckNumbersPage(Values()) == 0)
            return true;
        ShowPageMessage(this, IDS_PREFIX_EMPTY, IDS_ROUTE_CAPTION, MessageIcon::Stop);
        return false;
    }
    void Store() override
    {
        Values().prefixText = FieldText(prefix);
        Values().advanced = advanced->isChecked();
    }
    QRadioButton* byPrefix;
    QRadioButton* advanced;
    QLineEdit* prefix;
};

// Edits the list of destination patterns and the rules applied to them. Each row keeps its whole
// pattern under Qt::UserRole in column 0, and the two visible columns are only a split of it. The
// split depends on m_f, the number of forwarded elements, and m_m, the element count of the
// longest row. Changes to the rows or to f end in SetForwarded, which brings the columns, the
// slider, the box, the buttons and the result into line.
class CRouteProcNumber final : public CRoutePage {
public:
    CRouteProcNumber(CRouteWizard& wizard) : CRoutePage(wizard, kRouteAdvancedRules)
    {
        Header(IDS_ROUTE_RULES_TITLE, IDS_ROUTE_RULES_SUBTITLE);
        auto* layout = new QVBoxLayout(this);
        auto* top = new QHBoxLayout;
        list = new QTreeWidget(this);
        list->setRootIsDecorated(false);
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setHeaderLabels({WizardText(IDS_COLUMN_STRIPPED), WizardText(IDS_COLUMN_FORWARDED)});
        list->header()->resizeSection(0, 190);
        top->addWidget(list);
        auto* buttons = new QVBoxLayout;
        for (unsigned text : {IDS_RULES_ADD, IDS_RULES_EDIT, IDS_RULES_REMOVE}) {
            auto* button = new QPushButton(WizardText(text), this);
            buttons->addWidget(button);
            // The buttons are addressed by position: 0 add, 1 edit, 2 remove, and 3 for the test
            // button appended further down. The connections and the wizard's RuleButton depend on
            // it.
            actions.push_back(button);
        }
        buttons->addStretch();
        top->addLayout(buttons);
        layout->addLayout(top);

        auto* form = new QFormLayout;
        auto* forwardRow = new QHBoxLayout;
        slider = new QSlider(Qt::Horizontal, this);
        forwarded = DigitsEdit(this, 4);
        forwarded->setMaximumWidth(60);
        forwardRow->addWidget(slider);
        forwardRow->addWidget(forwarded);
        form->addRow(WizardText(IDS_LABEL_FORWARDED_DIGITS), forwardRow);
        addPrefix = new QCheckBox(WizardText(IDS_ADD_PREFIX), this);
        prefix = new QLineEdit(this);
        form->addRow(addPrefix);
        form->addRow(WizardText(IDS_LABEL_PREFIX), prefix);
        forwardExtra = new QCheckBox(WizardText(IDS_FORWARD_EXTRA), this);
        form->addRow(forwardExtra);
        // Nine digits at most keep the value below the int limit.
        priority = DigitsEdit(this, 9);
        form->addRow(WizardText(IDS_LABEL_PRIORITY), priority);
        auto* resultRow = new QHBoxLayout;
        result = new QLineEdit(this);
        result->setReadOnly(true);
        auto* test = new QPushButton(WizardText(IDS_RULES_TEST), this);
        actions.push_back(test);
        resultRow->addWidget(result);
        resultRow->addWidget(test);
        form->addRow(WizardText(IDS_LABEL_RESULT), resultRow);
        layout->addLayout(form);

        // Filled from the page values; the list starts empty with f and m at 0.
        prefix->setText(Q(Values().rulesPrefix));
        priority->setText(QString::number(Values().priority));
        forwardExtra->setChecked(Values().forwardExtra);
        addPrefix->setChecked(Values().addPrefix);
        prefix->setEnabled(addPrefix->isChecked());
        // The page values are emptied to match the list, which is not filled from them.
        Values().rules.clear();
        // Needs the list, the buttons, the slider and the box to exist already, and runs before
        // the connections are made. It writes "0" into the empty box, sets the slider's range and
        // disables edit and remove, as there are no rows.
        SetForwarded(0);

        connect(actions[0], &QPushButton::clicked, this, [this] { Add(); });
        connect(actions[1], &QPushButton::clicked, this, [this] { Edit(); });
        connect(list, &QTreeWidget::itemDoubleClicked, this, [this] { Edit(); });
        connect(actions[2], &QPushButton::clicked, this, [this] { Remove(); });
        connect(actions[3], &QPushButton::clicked, this, [this] { Test(); });
        connect(slider, &QSlider::valueChanged, this, [this](int value) {
            if (value != m_f)
                SetForwarded(value);
        });
        // textEdited fires for typing only, so the setText calls made here and in SetForwarded do
        // not come back into this handler. Clearing the box fails the conversion and leaves f as
        // it was.
        connect(forwarded, &QLineEdit::textEdited, this, [this](const QString& text) {
            bool ok = false;
            const int value = text.toInt(&ok);
            if (!ok)
                return;
            // A count above the longest row is refused by putting the old one back. With m at 7
            // and f at 4, typing a 5 after the 4 makes 45, and the box returns to 4.
            if (value > m_m)
                forwarded->setText(QString::number(m_f));
            else
                SetForwarded(value);
        });
        connect(addPrefix, &QCheckBox::toggled, this, [this](bool on) {
            prefix->setEnabled(on);
            ShowResult();
        });
        connect(prefix, &QLineEdit::textChanged, this, [this] { ShowResult(); });
        connect(forwardExtra, &QCheckBox::toggled, this, [this] { ShowResult(); });
        connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { ShowResult(); });
        // The priority is taken over as it is typed, and blank text counts as 0 without a beep.
        // Store reads the box again through ReadNumber, which does beep.
        connect(priority, &QLineEdit::textEdited, this,
                [this](const QString& text) { Values().priority = text.toInt(); });
    }

    void Store() override
    {
        Values().rulesPrefix = FieldText(prefix);
        Values().addPrefix = addPrefix->isChecked();
        Values().forwardExtra = forwardExtra->isChecked();
        Values().priority = ReadNumber(priority);
        // Taken from m_f and not from the box, which may be blank in the middle of an edit.
        Values().forwardDigits = m_f;
        // Cleared first because Store runs many times, on leaving the page, before a test and from
        // Collect; otherwise the rows would pile up.
        Values().rules.clear();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            Values().rules.push_back(list->topLevelItem(i)->data(0, Qt::UserRole).toString().toStdU16String());
    }

    // f moves, every row is split again, the bar and the box follow.
    void SetForwarded(int f)
    {
        // The caller must pass a value from 0 to the longest row's length. The slider and the box
        // are limited to that range, and Edit and Remove pass 0 because their change may have
        // shortened the longest row.
        m_f = f;
        std::vector<std::u16string> rows;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows.push_back(list->topLevelItem(i)->data(0, Qt::UserRole).toString().toStdU16String());
        m_m = static_cast<int>(LongestPattern(rows));
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            // With f at 4, a row of 7 elements shows 3 stripped and 4 forwarded, while a row of 3
            // elements is forwarded whole. With f at 0 a parsed row is stripped completely.
            const PatternRow row = SplitPattern(rows[static_cast<std::size_t>(i)], m_f);
            list->topLevelItem(i)->setText(0, Q(row.stripped));
            list->topLevelItem(i)->setText(1, Q(row.forwarded));
        }
        // Changing the range can move the slider's value and emit valueChanged, which would call
        // this function again with the clamped value before the new f is in place.
        const QSignalBlocker block(slider);
        slider->setRange(0, m_m);
        slider->setValue(m_f);
        // Rewriting equal text would move the cursor to the end while the user is typing. Text
        // such as "07" differs from "7" and is normalised.
        if (forwarded->text() != QString::number(m_f))
            forwarded->setText(QString::number(m_f));
        const bool rowsLeft = list->topLevelItemCount() > 0;
        actions[1]->setEnabled(rowsLeft);
        actions[2]->setEnabled(rowsLeft);
        ShowResult();
    }

    void ShowResult()
    {
        // Several rows can be selected but the box shows one. The current row is preferred; if it
        // is not itself selected, as after Ctrl-clicking it off, the first selected row is used.
        QTreeWidgetItem* item = list->currentItem();
        if (!item || !item->isSelected()) {
            const auto selected = list->selectedItems();
            item = selected.isEmpty() ? nullptr : selected.front();
        }
        if (!item)
            return;
        // Split again from the stored pattern, so the result does not depend on whether the
        // columns have been refreshed yet. Selection signals can arrive before SetForwarded has
        // run.
        const PatternRow row = SplitPattern(item->data(0, Qt::UserRole).toString().toStdU16String(), m_f);
        result->setText(Q(RowResult(row, addPrefix->isChecked(), FieldText(prefix), forwardExtra->isChecked())));
    }

    void Add()
    {
        CDestPatternDialog dialog(QString(), this);
        if (Platform::Ui::Prompter().RunDialog(dialog) != QDialog::Accepted)
            return;
        auto* item = new QTreeWidgetItem(list);
        // The pattern must be set before the row is selected, because the selection signal runs
        // ShowResult, which reads it.
        item->setData(0, Qt::UserRole, dialog.Pattern()->text());
        // Without this the rows selected earlier would stay selected in the extended selection
        // mode, and a following remove would delete them too.
        list->clearSelection();
        list->setCurrentItem(item);
        item->setSelected(true);
        // f is kept here, since adding a row cannot make the longest one shorter. The call is
        // still needed to fill the new row's columns and widen the slider's range.
        SetForwarded(m_f);
    }

    void Edit()
    {
        // Works on the current row, which a double click also sets, and not on the whole
        // selection. Cancelling the dialog leaves the pattern and f untouched.
        QTreeWidgetItem* item = list->currentItem();
        if (!item)
            return;
        CDestPatternDialog dialog(item->data(0, Qt::UserRole).toString(), this);
        if (Platform::Ui::Prompter().RunDialog(dialog) != QDialog::Accepted)
            return;
        item->setData(0, Qt::UserRole, dialog.Pattern()->text());
        // The edited pattern may be shorter than f, so counting starts again from 0.
        SetForwarded(0);
    }

    void Remove()
    {
        // selectedItems returns a list of its own, so the loop is not disturbed as rows go.
        // Deleting an item also takes it out of the tree.
        for (QTreeWidgetItem* item : list->selectedItems())
            delete item;
        // Selects the first row that is left, so that a result can be shown and a further remove
        // has something to act on.
        if (list->topLevelItemCount() > 0) {
            list->setCurrentItem(list->topLevelItem(0));
            list->topLevelItem(0)->setSelected(true);
        }
        SetForwarded(0);
    }

    void Test()
    {
        // Brings the page values up to date first, since the candidate is built from them and not
        // from the controls.
        Store();
        TestCandidate underTest;
        // The rows become one pattern, whose alternatives MatchCandidate tries one by one. The key
        // name is left empty, and that is how the dialog recognises this route among the stored
        // ones.
        underTest.pattern = Platform::Utf16ToUtf8(JoinPatterns(Values().rules));
        // The candidate has no flag for adding a prefix, so an unticked box is expressed as an
        // empty prefix even when the edit still holds text.
        underTest.prefix = Values().addPrefix ? Platform::Utf16ToUtf8(Values().rulesPrefix) : std::string();
        underTest.forwardDigits = Values().forwardDigits;
        underTest.forwardExtra = Values().forwardExtra;
        underTest.priority = Values().priority;
        CTestNumberDialog dialog(underTest, this);
        Platform::Ui::Prompter().RunDialog(dialog);
    }

    QTreeWidget* list;
    std::vector<QPushButton*> actions;
    QSlider* slider;
    QLineEdit* forwarded;
    QCheckBox* addPrefix;
    QLineEdit* prefix;
    QCheckBox* forwardExtra;
    QLineEdit* priority;
    QLineEdit* result;

private:
    int m_f = 0;
    int m_m = 0;
};

// Lets the user block the caller id and give a replacement. The replacement can be edited only
// while blocking is ticked, but its text is stored either way and comes back if the box is ticked
// again.
class CRouteReplaceNumber final : public CRoutePage {
public:
    CRouteReplaceNumber(CRouteWizard& wizard) : CRoutePage(wizard, kRouteCallerId)
    {
        Header(IDS_ROUTE_CALLER_ID_TITLE, IDS_ROUTE_CALLER_ID_SUBTITLE);
        auto* form = new QFormLayout(this);
        block = new QCheckBox(WizardText(IDS_BLOCK_CALLER_ID), this);
        block->setChecked(Values().blockCallerId);
        replacement = new QLineEdit(Q(Values().callerIdReplacement), this);
        form->addRow(block);
        form->addRow(WizardText(IDS_LABEL_REPLACE_CALLER_ID), replacement);
        auto* hint = new QLabel(WizardText(IDS_CALLER_ID_HINT), this);
        hint->setWordWrap(true);
        form->addRow(hint);
        connect(block, &QCheckBox::toggled, replacement, &QWidget::setEnabled);
        replacement->setEnabled(block->isChecked());
    }
    void Store() override
    {
        Values().blockCallerId = block->isChecked();
        Values().callerIdReplacement = FieldText(replacement);
    }
    QCheckBox* block;
    QLineEdit* replacement;
};

// Name, realm and password with the realm's hint; the password masked.
std::vector<QLineEdit*> AccountFields(QFormLayout* form, QWidget* page, unsigned nameLabel)
{
    // The order is a contract with both account pages, which read and write index 0 as the name, 1
    // as the realm and 2 as the password.
    std::vector<QLineEdit*> fields;
    for (unsigned label : {nameLabel, IDS_LABEL_REALM, IDS_LABEL_ROUTE_PASSWORD}) {
        auto* edit = new QLineEdit(page);
        form->addRow(WizardText(label), edit);
        fields.push_back(edit);
    }
    fields[2]->setEchoMode(QLineEdit::Password);
    auto* hint = new QLabel(WizardText(IDS_REALM_HINT), page);
    hint->setWordWrap(true);
    form->addRow(hint);
    return fields;
}

// Asks for the credentials of incoming calls. The fields are disabled while authentication is off,
// yet Store still saves what they hold, so switching it off and on loses nothing.
class CRouteAuthIncoming final : public CRoutePage {
public:
    CRouteAuthIncoming(CRouteWizard& wizard) : CRoutePage(wizard, kRouteAuthIncoming)
    {
        Header(IDS_ROUTE_AUTH_TITLE, IDS_ROUTE_AUTH_SUBTITLE);
        auto* form = new QFormLayout(this);
        authenticate = new QCheckBox(WizardText(IDS_AUTHENTICATE_INCOMING), this);
        authenticate->setChecked(Values().authenticateIncoming);
        form->addRow(authenticate);
        fields = AccountFields(form, this, IDS_LABEL_AUTH_ID);
        fields[0]->setText(Q(Values().authId));
        fields[1]->setText(Q(Values().authRealm));
        fields[2]->setText(Q(Values().authPassword));
        connect(authenticate, &QCheckBox::toggled, this, [this] { Enable(); });
        // Sets the starting state, and must come after AccountFields has filled the list it walks
        // over.
        Enable();
    }
    void Store() override
    {
        Values().authenticateIncoming = authenticate->isChecked();
        Values().authId = FieldText(fields[0]);
        Values().authRealm = FieldText(fields[1]);
        Values().authPassword = FieldText(fields[2]);
    }
    QCheckBox* authenticate;
    std::vector<QLineEdit*> fields;

private:
    // Reads the check box itself and not a signal argument, so the constructor and the toggled
    // signal can share it.
    void Enable()
    {
        for (QLineEdit* field : fields)
            field->setEnabled(authenticate->isChecked());
    }
};

// The boxes are matched to the page values by position: 0 for G.711 A-law, 1 for G.711 mu-law, 2
// for RFC 2833. The labels, the constructor, Store and the wizard's Codec all have to keep that
// order.
class CRouteCodecs final : public CRoutePage {
public:
    CRouteCodecs(CRouteWizard& wizard) : CRoutePage(wizard, kRouteCodecs)
    {
        Header(IDS_ROUTE_CODECS_TITLE, IDS_ROUTE_CODECS_SUBTITLE);
        auto* layout = new QVBoxLayout(this);
        for (unsigned text : {IDS_CODEC_G711A, IDS_CODEC_G711U, IDS_CODEC_RFC2833}) {
            auto* box = new QCheckBox(WizardText(text), this);
            layout->addWidget(box);
            codecs.push_back(box);
        }
        layout->addStretch();
        codecs[0]->setChecked(Values().g711a);
        codecs[1]->setChecked(Values().g711u);
        codecs[2]->setChecked(Values().rfc2833);
    }
    void Store() override
    {
        Values().g711a = codecs[0]->isChecked();
        Values().g711u = codecs[1]->isChecked();
        Values().rfc2833 = codecs[2]->isChecked();
    }
    std::vector<QCheckBox*> codecs;
};

// Holds the name, realm and password for the provider, in the same field order as the incoming
// account but stored in values of their own.
class CRouteRegAccount final : public CRoutePage {
public:
    CRouteRegAccount(CRouteWizard& wizard) : CRoutePage(wizard, kRouteProviderAccount)
    {
        Header(IDS_ROUTE_ACCOUNT_TITLE, IDS_ROUTE_ACCOUNT_SUBTITLE);
        fields = AccountFields(new QFormLayout(this), this, IDS_LABEL_AUTH_NAME);
        fields[0]->setText(Q(Values().accountName));
        fields[1]->setText(Q(Values().accountRealm));
        fields[2]->setText(Q(Values().accountPassword));
    }
    void Store() override
    {
        Values().accountName = FieldText(fields[0]);
        Values().accountRealm = FieldText(fields[1]);
        Values().accountPassword = FieldText(fields[2]);
    }
    std::vector<QLineEdit*> fields;
};

// The last page shows the collected route and creates it. It has no values to store, so it is not
// among the pages Collect walks over.
class CRouteFinish final : public CRoutePage {
public:
    CRouteFinish(CRouteWizard& wizard, IMessageSink& messages) : CRoutePage(wizard, kRouteFinish), m_messages(messages)
    {
        setTitle(WizardText(IDS_ROUTE_DONE_TITLE));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(WizardText(IDS_ROUTE_DONE_TEXT), this));
        summary = new QPlainTextEdit(this);
        summary->setReadOnly(true);
        layout->addWidget(summary);
        layout->addWidget(new QLabel(WizardText(IDS_ROUTE_DONE_HINT), this));
    }
    int Mask() const override { return kMaskBack | kMaskFinish; }
    // There is no page after this one, so the tables are not asked.
    int NextTemplate() const override { return -1; }
    void Enter() override
    {
        // The record has to be rebuilt on each entry, because the user may have gone back and
        // changed something since the summary was last written.
        m_wizard.Collect();
        summary->setPlainText(Q(RouteSummaryText(m_wizard.Record())));
        summary->moveCursor(QTextCursor::End);
    }
    bool LeaveForward() override
    {
        m_wizard.Collect();
        // The route is created here and nowhere earlier in the wizard. The answer of CreateRoute
        // decides whether the page may be left, and its messages go to the sink owned by the
        // wizard.
        return CreateRoute(m_wizard.Record(), m_messages);
    }
    void LeaveBack() override {}
    QPlainTextEdit* summary;

private:
    IMessageSink& m_messages;
};

} // namespace

CDestPatternDialog::CDestPatternDialog(const QString& text, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(WizardText(IDS_PATTERN_CAPTION));
    auto* layout = new QVBoxLayout(this);
    m_pattern = new QLineEdit(text, this);
    layout->addWidget(m_pattern);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A row being edited already passed AcceptsPattern when it was added, so only emptiness is
    // tested here and an unchanged pattern can be confirmed. From the first change on, the full
    // check decides.
    m_ok->setEnabled(!text.isEmpty());
    connect(m_pattern, &QLineEdit::textChanged, this,
            [this](const QString& now) { m_ok->setEnabled(AcceptsPattern(now.toStdU16String())); });
}

CTestNumberDialog::CTestNumberDialog(const TestCandidate& underTest, QWidget* parent)
    : QDialog(parent), m_underTest(underTest)
{
    setWindowTitle(WizardText(IDS_PATTERN_CAPTION));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(WizardText(IDS_LABEL_PHONE_NUMBER_TEST), this));
    m_number = new QLineEdit(this);
    // This only limits the characters that can be typed. "12+3" passes here but leaves the test
    // button disabled, since AcceptsTestNumber allows a plus sign only at the start.
    m_number->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9+]*")), m_number));
    row->addWidget(m_number);
    m_test = new QPushButton(WizardText(IDS_TEST_BUTTON), this);
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter in the number box
    // could then press one of them.
    m_test->setAutoDefault(false);
    m_test->setEnabled(false);
    row->addWidget(m_test);
    auto* close = new QPushButton(WizardText(IDS_CLOSE_BUTTON), this);
    close->setAutoDefault(false);
    row->addWidget(close);
    layout->addLayout(row);
    layout->addWidget(new QLabel(WizardText(IDS_LABEL_MATCHED), this));
    m_matched = new QTreeWidget(this);
    m_matched->setRootIsDecorated(false);
    m_matched->setHeaderLabels({WizardText(IDS_COLUMN_PATTERN), WizardText(IDS_COLUMN_DESCRIPTION),
                                WizardText(IDS_COLUMN_TYPE), WizardText(IDS_COLUMN_PRIORITY)});
    const int widths[] = {150, 180, 60, 50};
    for (int column = 0; column < 4; ++column)
        m_matched->header()->resizeSection(column, widths[column]);
    // RunTest selects each row in turn. In single selection mode each of those calls would drop
    // the row selected before it.
    m_matched->setSelectionMode(QAbstractItemView::MultiSelection);
    layout->addWidget(m_matched);
    auto* resultRow = new QHBoxLayout;
    resultRow->addWidget(new QLabel(WizardText(IDS_LABEL_RESULT), this));
    m_result = new QLineEdit(this);
    m_result->setReadOnly(true);
    resultRow->addWidget(m_result);
    layout->addLayout(resultRow);
    connect(m_number, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_test->setEnabled(AcceptsTestNumber(text.toStdU16String())); });
    connect(m_test, &QPushButton::clicked, this, &CTestNumberDialog::RunTest);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void CTestNumberDialog::keyPressEvent(QKeyEvent* event)
{
    // Enter does not close the dialog; Escape still does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Accepting the event stops it here; QDialog's own handler would go on to press a default
        // button.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CTestNumberDialog::RunTest()
{
    const std::string number = m_number->text().toStdString();
    m_matched->clear();
    // The old index pointed into the rows just cleared. It stays at -1 when the route under test
    // does not match the number.
    m_highlighted = -1;
    // The candidates arrive in competing order, winner first, and the rows are added in that
    // order, so the list reads from the winner down.
    const std::vector<TestCandidate> candidates = TestNumber(m_underTest, number);
    // Indexed by CandidateType, so the words must keep the order of that enum.
    static const char* const types[] = {"gateway", "registrar", "board"};
    for (const TestCandidate& candidate : candidates) {
        auto* item = new QTreeWidgetItem(m_matched);
        // Shows the alternative that matched best, not the route's whole pattern.
        item->setText(0, QString::fromStdString(candidate.bestAlternative));
        if (!candidate.keyName.empty() && candidate.type >= 0 && candidate.type <= 2)
            item->setText(2, QString::fromLatin1(types[candidate.type]));
        // The type column stays blank for the route under test, which has no key name, and for a
        // type number outside the table.
        item->setText(3, QString::number(candidate.priority));
        item->setSelected(true);
        if (candidate.keyName.empty())
            m_highlighted = m_matched->indexOfTopLevelItem(item);
    }
    // Marks the route being built in white on grey, to tell it apart from the stored routes it
    // competes with.
    if (m_highlighted >= 0) {
        QTreeWidgetItem* own = m_matched->topLevelItem(m_highlighted);
        for (int column = 0; column < 4; ++column) {
            own->setForeground(column, QColor(255, 255, 255));
            own->setBackground(column, QColor(128, 128, 128));
        }
    }
    // Only the first candidate sends the call. For the number 123456789, a best alternative of 6
    // elements and 4 forwarded digits, the first 2 are stripped: "3456789" with extra digits
    // forwarded, "3456" without, each after the winner's prefix.
    if (!candidates.empty())
        m_result->setText(QString::fromStdString(CandidateResult(candidates.front(), number)));
}

// Typed pointers to the pages, so that the accessors can reach their controls and Collect can
// store them. They do not own the pages; destroying this struct deletes none of them.
struct CRouteWizard::Controls {
    CRouteSelect* select;
    CRouteGatewayAddress* gateway;
    CRouteProviderAddress* provider;
    CRouteBoardAddress* board;
    CRouteDestPattern* numbers;
    CRouteProcNumber* rules;
    CRouteReplaceNumber* callerId;
    CRouteAuthIncoming* auth;
    CRouteCodecs* codecs;
    CRouteRegAccount* account;
    CRouteFinish* finish;
    std::vector<CRoutePage*> all;
};

// The page values are made from the record before the body runs, because the page constructors
// read them through the wizard. The controls start as null pointers and are filled in the body, so
// no accessor may be used before that.
CRouteWizard::CRouteWizard(QWidget* parent)
    : CConsoleWizard(WizardText(IDS_ROUTE_CAPTION), parent),
      m_messages(this),
      m_pages(RoutePages::From(m_record)),
      m_controls(std::make_unique<Controls>())
{
    Controls& c = *m_controls;
    auto* intro = new CRouteIntro(*this);
    c.select = new CRouteSelect(*this);
    c.gateway = new CRouteGatewayAddress(*this);
    c.provider = new CRouteProviderAddress(*this);
    c.board = new CRouteBoardAddress(*this);
    c.numbers = new CRouteDestPattern(*this);
    c.rules = new CRouteProcNumber(*this);
    c.callerId = new CRouteReplaceNumber(*this);
    c.auth = new CRouteAuthIncoming(*this);
    c.codecs = new CRouteCodecs(*this);
    c.account = new CRouteRegAccount(*this);
    // The page keeps a reference to the sink, which is a member of the wizard.
    c.finish = new CRouteFinish(*this, m_messages);
    // Holds the pages with something to store. A new page with values has to be added here as
    // well, or Collect would miss changes made since it was last left; the intro and finish pages
    // have none.
    c.all = {c.select, c.gateway, c.provider, c.board, c.numbers, c.rules, c.callerId, c.auth, c.codecs, c.account};
    // Pages are registered under their template ids, the same numbers NextTemplate returns. The
    // path comes from those answers and not from the order of these calls.
    AddPage(kRouteIntro, intro);
    AddPage(kRouteSelect, c.select);
    AddPage(kRouteDestPattern, c.numbers);
    AddPage(kRouteGatewayAddress, c.gateway);
    AddPage(kRouteProviderAddress, c.provider);
    AddPage(kRouteBoardAddress, c.board);
    AddPage(kRouteAdvancedRules, c.rules);
    AddPage(kRouteCallerId, c.callerId);
    AddPage(kRouteAuthIncoming, c.auth);
    AddPage(kRouteCodecs, c.codecs);
    AddPage(kRouteProviderAccount, c.account);
    AddPage(kRouteFinish, c.finish);
    // States the first page explicitly; QWizard would otherwise begin with the lowest id.
    setStartId(kRouteIntro);
}

// Defined here, where Controls is a complete type, as the unique_ptr needs that to delete it.
CRouteWizard::~CRouteWizard() = default;

// Stores the listed pages, including those the chosen route type skips, and then builds the record
// from the values. The type page writes its choice straight into the record, so it is in place
// before CollectRouteParams runs. Calling this repeatedly is expected: the finish page does so on
// entry and again on finishing.
void CRouteWizard::Collect()
{
    for (CRoutePage* page : m_controls->all)
        page->Store();
    // The numbers page's own choice wins over what was stored when it was last left.
    CollectRouteParams(m_pages, m_record);
}

// This and the accessors below hand out the live controls, not copies of their values; a change
// made through them reaches the page values at the next Store. Those that take an index throw
// std::out_of_range for a bad one.
QRadioButton* CRouteWizard::TypeButton(int type) const { return m_controls->select->types.at(static_cast<std::size_t>(type)); }
QLineEdit* CRouteWizard::GatewayHost() const { return m_controls->gateway->host; }
QLineEdit* CRouteWizard::GatewayPort() const { return m_controls->gateway->port; }
QCheckBox* CRouteWizard::StandardPort() const { return m_controls->gateway->standard; }
// Index 0 is the user, 1 the domain, 2 the proxy URI.
QLineEdit* CRouteWizard::ProviderField(int index) const { return m_controls->provider->fields.at(static_cast<std::size_t>(index)); }
QRadioButton* CRouteWizard::SpecifyProxy() const { return m_controls->provider->specifyProxy; }
QComboBox* CRouteWizard::BoardType() const { return m_controls->board->type; }
QLineEdit* CRouteWizard::BoardNumber() const { return m_controls->board->number; }
QLineEdit* CRouteWizard::BoardPort() const { return m_controls->board->port; }
QRadioButton* CRouteWizard::ByPrefix() const { return m_controls->numbers->byPrefix; }
QRadioButton* CRouteWizard::Advanced() const { return m_controls->numbers->advanced; }
QLineEdit* CRouteWizard::Prefix() const { return m_controls->numbers->prefix; }
QTreeWidget* CRouteWizard::Rules() const { return m_controls->rules->list; }
// Index 0 adds, 1 edits, 2 removes and 3 opens the number test.
QPushButton* CRouteWizard::RuleButton(int index) const { return m_controls->rules->actions.at(static_cast<std::size_t>(index)); }
QSlider* CRouteWizard::ForwardedSlider() const { return m_controls->rules->slider; }
QLineEdit* CRouteWizard::ForwardedBox() const { return m_controls->rules->forwarded; }
QCheckBox* CRouteWizard::AddPrefix() const { return m_controls->rules->addPrefix; }
QLineEdit* CRouteWizard::RulesPrefix() const { return m_controls->rules->prefix; }
QCheckBox* CRouteWizard::ForwardExtra() const { return m_controls->rules->forwardExtra; }
QLineEdit* CRouteWizard::Priority() const { return m_controls->rules->priority; }
QLineEdit* CRouteWizard::RuleResult() const { return m_controls->rules->result; }
QCheckBox* CRouteWizard::BlockCallerId() const { return m_controls->callerId->block; }
QLineEdit* CRouteWizard::CallerIdReplacement() const { return m_controls->callerId->replacement; }
QCheckBox* CRouteWizard::AuthenticateIncoming() const { return m_controls->auth->authenticate; }
// Index 0 is the id, 1 the realm, 2 the password; AccountField below uses the same order.
QLineEdit* CRouteWizard::AuthField(int index) const { return m_controls->auth->fields.at(static_cast<std::size_t>(index)); }
QCheckBox* CRouteWizard::Codec(int index) const { return m_controls->codecs->codecs.at(static_cast<std::size_t>(index)); }
QLineEdit* CRouteWizard::AccountField(int index) const { return m_controls->account->fields.at(static_cast<std::size_t>(index)); }
QPlainTextEdit* CRouteWizard::Summary() const { return m_controls->finish->summary; }

} // namespace KELvo::FirstRun
