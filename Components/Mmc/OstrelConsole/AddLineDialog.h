// The dialog that names a line to add to the Lines container: the lines the recording
// database knows and the container does not list, or any identifier typed. OK is enabled
// exactly while the box holds a text.
#pragma once
#include <QDialog>

#include <set>
#include <string>

class QComboBox;
class QPushButton;

namespace KELvo::OstrelConsole {

class CAddLineDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 225, kComboId = 211;
    // The most characters a line's identifier takes here.
    static constexpr int kTextLimit = 249;

    explicit CAddLineDialog(const std::set<std::u16string>& candidates, QWidget* parent = nullptr);

    // The text entered or chosen, after OK.
    const std::u16string& Line() const { return line_; }
    QComboBox* Combo() const { return combo_; }
    QPushButton* OkButton() const { return ok_; }

    void accept() override;

private:
    void UpdateOk();

    QComboBox* combo_;
    QPushButton* ok_;
    std::u16string line_;
};

} // namespace KELvo::OstrelConsole
