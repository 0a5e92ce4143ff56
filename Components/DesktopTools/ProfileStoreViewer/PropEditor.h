// dlgPropEditor: one property's value as text, with the type it is written back as.
#pragma once
#include "Components/DesktopTools/ProfileStoreViewer/ProfileValues.h"
#include "Platform/Com/Variant.h"

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace KELvo::ProfileStoreViewer {

class CPropEditor : public QDialog {
public:
    explicit CPropEditor(QWidget* owner);

    // The name and the value's text, the type option the value's type selects; Save is
    // greyed until the user changes something.
    void Init(const QString& name, const Platform::Variant& value);
    // Choosing a type: the text converted to it (empty when it does not convert).
    void TypeChosen(ValueType type);
    void Save();

    bool isOK = false;
    Platform::Variant outVal;

    QLineEdit* txtName;
    QPlainTextEdit* txtValue;
    QRadioButton* optType[3];
    QPushButton* cmdOK;
    QPushButton* CancelButton;

private:
    ValueType type_ = ValueType::String;
};

} // namespace KELvo::ProfileStoreViewer
