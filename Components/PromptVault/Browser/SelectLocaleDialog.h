// The modal dialog that picks one language an item does not have yet, from the offered
// languages in their fixed order. It only chooses; the caller acts on the choice.
#pragma once
#include <QDialog>

#include <cstdint>
#include <vector>

class QListWidget;
class QPushButton;

namespace KELvo::PromptEditing {

class SelectLocaleDialog : public QDialog {
    Q_OBJECT
public:
    explicit SelectLocaleDialog(std::vector<std::uint16_t> excluded, QWidget* parent = nullptr);
    // Offers the given languages, in that order, instead of the browser's list.
    SelectLocaleDialog(std::vector<std::uint16_t> excluded, const std::vector<std::uint16_t>& offered,
                       QWidget* parent = nullptr);

    // The chosen language, -1 when none; follows the selection and is read once more when
    // the dialog ends, whichever button ends it.
    std::int32_t ChosenLanguage() const { return chosen_; }
    QListWidget* List() const { return list_; }
    QPushButton* OkButton() const { return ok_; }

    void accept() override;
    void reject() override;

private:
    void UpdateSelection();

    std::vector<std::uint16_t> excluded_;
    std::int32_t chosen_ = -1;
    QListWidget* list_;
    QPushButton* ok_;
};

} // namespace KELvo::PromptEditing
