/*
 * Collects the details of a new call and places it on the line given to the constructor. The
 * constructor fills the two lists, and the related call list shows the line's calls as they were
 * at that moment. PlaceCall reads the fields, copies them into a parameter object made by the line
 * and passes that on with the destination. Neither placing a call nor a failure closes the dialog,
 * so the same entries can be used again; Cancel rejects it.
 */
#include "Components/DesktopTools/SwitchboardViewer/PlaceCallDialog.h"

#include "Components/DesktopTools/SwitchboardViewer/EngineReads.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerStrings.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerTables.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerText.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Ui/Prompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace KELvo::SwitchboardViewer {

namespace {

QLineEdit* Edit(QWidget* owner, const char* name)
{
    auto* edit = new QLineEdit(owner);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

// Takes the text as it stands, without trimming; an empty field gives an empty string.
Platform::Bstr B(const QLineEdit* edit) { return Platform::Bstr(edit->text().toStdU16String()); }

} // namespace

CPlaceCallDialog::CPlaceCallDialog(QWidget* owner, Platform::ComPtr<ISwitchboardPrivateLine> line, const QString& destination)
    : QDialog(owner), m_pLine(std::move(line))
{
    setObjectName(QStringLiteral("frmPlaceCallEx"));
    setWindowTitle(Text(IDS_PLACE_CALL_CAPTION));
    tbxDestAddress = Edit(this, "tbxDestAddress");
    tbxDestAddress->setText(destination);
    tbxCountryCode = Edit(this, "tbxCountryCode");
    // The engine's record holds the code in 16 bits.
    tbxCountryCode->setValidator(new QIntValidator(-32768, 32767, tbxCountryCode));
    tbxCountryCode->setText(QStringLiteral("0"));
    tbxCalledPartyName = Edit(this, "tbxCalledPartyName");
    tbxComment = Edit(this, "tbxComment");
    tbxCallData = Edit(this, "tbxCallData");
    cbxRelatedCall = new QComboBox(this);
    cbxRelatedCall->setObjectName(QStringLiteral("cbxRelatedCall"));
    // The entry for no call must stay first: PlaceCall takes only indexes above 0 as calls, and
    // Clear goes back to index 0.
    cbxRelatedCall->addItem(Text(IDS_NONE));
    // Only the GUID text is kept, not the call, so the dialog holds no references to calls;
    // CallOfLine looks the call up again when it is needed.
    for (const auto& [guid, call] : CallsOfLine(m_pLine.Get())) cbxRelatedCall->addItem(guid);
    cbxMediaType = new QComboBox(this);
    cbxMediaType->setObjectName(QStringLiteral("cbxMediaType"));
    // PlaceCall turns the chosen text back into its value with MediaTypeOf, so the entries must
    // stay exactly as MediaTypeTexts gives them.
    for (const std::u16string& type : MediaTypeTexts()) cbxMediaType->addItem(QString::fromStdU16String(type));
    tbxCreatorGuid = Edit(this, "tbxCreatorGuid");
    cbxMute = new QCheckBox(Text(IDS_MUTE_CALL), this);
    cbxMute->setObjectName(QStringLiteral("cbxMute"));
    cbxSecure = new QCheckBox(Text(IDS_SECURE_CALL), this);
    cbxSecure->setObjectName(QStringLiteral("cbxSecure"));
    cbxBlockID = new QCheckBox(Text(IDS_BLOCK_ID), this);
    cbxBlockID->setObjectName(QStringLiteral("cbxBlockID"));
    frameBlockID = new QGroupBox(this);
    frameBlockID->setObjectName(QStringLiteral("frameBlockID"));
    tbxCallerID = Edit(frameBlockID, "tbxCallerID");
    tbxCallerIDName = Edit(frameBlockID, "tbxCallerIDName");
    cmdPlaceCall = new QPushButton(Text(IDS_PLACE_CALL), this);
    cmdPlaceCall->setObjectName(QStringLiteral("cmdPlaceCall"));
    // Pressing Enter in a field places the call.
    cmdPlaceCall->setDefault(true);
    cmdClear = new QPushButton(Text(IDS_CLEAR), this);
    cmdClear->setObjectName(QStringLiteral("cmdClear"));
    cmdCancel = new QPushButton(Text(IDS_CANCEL), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    connect(cmdPlaceCall, &QPushButton::clicked, this, &CPlaceCallDialog::PlaceCall);
    connect(cmdClear, &QPushButton::clicked, this, &CPlaceCallDialog::Clear);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* fields = new QFormLayout;
    fields->addRow(Text(IDS_DEST_ADDRESS), tbxDestAddress);
    fields->addRow(Text(IDS_COUNTRY_CODE), tbxCountryCode);
    fields->addRow(Text(IDS_CALLED_PARTY_NAME), tbxCalledPartyName);
    fields->addRow(Text(IDS_COMMENT), tbxComment);
    fields->addRow(Text(IDS_CALL_DATA), tbxCallData);
    fields->addRow(Text(IDS_RELATED_CALL), cbxRelatedCall);
    fields->addRow(Text(IDS_MEDIA_TYPE), cbxMediaType);
    fields->addRow(Text(IDS_CREATOR_GUID), tbxCreatorGuid);
    auto* boxes = new QHBoxLayout;
    boxes->addWidget(cbxMute);
    boxes->addWidget(cbxSecure);
    boxes->addWidget(cbxBlockID);
    auto* caller = new QFormLayout(frameBlockID);
    caller->addRow(Text(IDS_CALLER_ID), tbxCallerID);
    caller->addRow(Text(IDS_CALLER_NAME), tbxCallerIDName);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdPlaceCall);
    buttons->addWidget(cmdClear);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(boxes);
    layout->addWidget(frameBlockID);
    layout->addLayout(buttons);
}

Platform::ComPtr<ISwitchboardCall> CPlaceCallDialog::CallOfLine(const QString& guid) const
{
    // Reads the line's calls anew, so a call that ended since the dialog opened is not found. The
    // result is then null, and the new call is placed without a related call.
    for (auto& [text, call] : CallsOfLine(m_pLine.Get()))
        if (text == guid) return call;
    return nullptr;
}

void CPlaceCallDialog::PlaceCall()
{
    if (!m_pLine) return;
    // One bit for each box: secure 1, mute 2, block ID 4. Secure and block ID together give 5, all
    // three give 7.
    const std::int32_t flags = (cbxSecure->isChecked() ? 1 : 0) | (cbxMute->isChecked() ? 2 : 0) | (cbxBlockID->isChecked() ? 4 : 0);
    const Platform::ComPtr<ISwitchboardCall> related =
        cbxRelatedCall->currentIndex() > 0 ? CallOfLine(cbxRelatedCall->currentText()) : nullptr;
    const auto media = static_cast<SwitchboardMediaType>(MediaTypeOf(cbxMediaType->currentText().toStdU16String()));
    // The validator lets unfinished input such as an empty field or a lone minus stand; toShort
    // turns that into 0.
    const auto country = static_cast<std::int16_t>(tbxCountryCode->text().toShort());
    Platform::ComPtr<ISwitchboardPlaceCallParameters> params;
    Platform::HRESULT hr = m_pLine->CreatePlaceCallParams(params.Put());
    // Keeps the first failure. The argument is evaluated before set is entered, so the later put
    // calls still run after one has failed, but their results no longer change hr.
    const auto set = [&](Platform::HRESULT next) {
        if (Platform::SUCCEEDED(hr)) hr = next;
    };
    // Without a parameter object there is nothing to fill, and params must not be used.
    if (Platform::SUCCEEDED(hr)) {
        set(params->put_CountryCode(country));
        set(params->put_CreatorGuid(B(tbxCreatorGuid)));
        set(params->put_Comment(B(tbxComment)));
        set(params->put_MediaType(media));
        set(params->put_Flags(flags));
        set(params->put_CallingID(B(tbxCallerID)));
        set(params->put_CallingIDName(B(tbxCallerIDName)));
        set(params->put_CalledIDName(B(tbxCalledPartyName)));
        set(params->put_RelatedCall(related.Get()));
        set(params->put_Data(B(tbxCallData)));
    }
    Platform::ComPtr<ISwitchboardCall> call;
    // Skipped when any parameter was refused, so a call is not placed with only part of its
    // details. The new call's reference is dropped when the method returns; the dialog does not
    // follow the call.
    if (Platform::SUCCEEDED(hr)) hr = m_pLine->PlaceCall2(B(tbxDestAddress), params.Get(), call.Put());
    if (Platform::FAILED(hr))
        Platform::Ui::Prompter().ShowMessage(this, Text(IDS_PLACE_CALL_FAILED), AppTitle(), Platform::Ui::MessageIcon::None);
}

// Brings the fields back to their state at opening, except the destination, which keeps what it
// holds.
void CPlaceCallDialog::Clear()
{
    // "0" rather than empty, the same text the constructor sets.
    tbxCountryCode->setText(QStringLiteral("0"));
    for (QLineEdit* edit : {tbxCalledPartyName, tbxComment, tbxCallData, tbxCreatorGuid, tbxCallerID, tbxCallerIDName})
        edit->clear();
    cbxRelatedCall->setCurrentIndex(0);
    cbxMediaType->setCurrentIndex(0);
    for (QCheckBox* box : {cbxMute, cbxSecure, cbxBlockID}) box->setChecked(false);
}

} // namespace KELvo::SwitchboardViewer
