// The account chooser: the users the directory offers (the computer's, and the domain's in
// directory mode) by name and where they come from, several at once when the listing allows
// it; scopes that could not be listed are named above the list. OK is enabled while a row is
// selected and chooses the selected rows in the listing's order. GUI thread only.
#pragma once
#include "Components/AccountBook/Client/UserChooser.h"

#include <QDialog>

#include <optional>
#include <string>
#include <vector>

class QPushButton;
class QTreeWidget;

namespace KELvo::ServerConsole {

class CAccountChooserDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kListId = 1000;
    static constexpr int kUnavailableId = 1001;

    explicit CAccountChooserDialog(const AccountBookClient::UserPickerListing& listing, QWidget* parent = nullptr);
    // The paths of the rows chosen; empty until OK.
    const std::vector<std::u16string>& Chosen() const { return chosen_; }
    void accept() override;

private:
    const AccountBookClient::UserPickerListing& listing_;
    QTreeWidget* list_;
    QPushButton* ok_;
    std::vector<std::u16string> chosen_;
};

// The chooser as the directory's picker asks it: the window, modal over owner.
class CAccountChooser final : public AccountBookClient::IUserChooser {
public:
    explicit CAccountChooser(QWidget* owner = nullptr) : owner_(owner) {}
    std::optional<std::vector<std::u16string>> ChooseUsers(const AccountBookClient::UserPickerListing& listing) override;

private:
    QWidget* owner_;
};

} // namespace KELvo::ServerConsole
