// The users of the configuration as the PIN authentication page shows and picks them: a list of
// users in chosen columns (CUserList) and the modal "Select Users" dialog over every user of the
// configuration (CUserListDlg). Users come through one toolkit connection.
//
// Sorting by a header click goes in the direction of a flag every list of the module shares,
// descending at first and turned over by each click, by the natural order of the column's
// texts (case counts).
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"

#include <QDialog>
#include <QTreeWidget>

#include <memory>
#include <vector>

class QPushButton;

namespace KELvo::FlowStep2 {

namespace CUserBrowser {

    // Columns by their bit of a column mask, in this order.
enum Column : unsigned {
        kName = 1,
        kPhoneNumber = 2,
        kVoiceMail = 4,
        kMailBox = 8,
        kProfile = 16,
        kGuid = 32,
    };
inline constexpr unsigned kCheckBoxes = 0x100000;
inline constexpr unsigned kSingleSelection = 0x200000;

    struct Record {
        Platform::ComPtr<ICtkUser> user;
        Platform::Bstr displayName;
        Platform::Bstr dialableAddress;
        Platform::Bstr guid;
    };

    class CUserList : public QTreeWidget {
        Q_OBJECT
    public:
        explicit CUserList(QWidget* parent);

        void Bind(ICtkConnection* connection, unsigned mask);
        // The row of a user of type 1, -1 for any other user; a failing call of the toolkit
        // gives its result in *hr.
        int Add(ICtkUser* user, Platform::HRESULT* hr);
        Platform::HRESULT FillWithAllUsers();
        // Users no longer there are left out.
        Platform::HRESULT FillFromGuids(const std::vector<Platform::Bstr>& guids);
        void RemoveSelected();
        // The checked rows' users with check boxes, else the selected rows', in row order.
        std::vector<Record> Collect() const;
        // Every row's user in the order the rows were added, whatever the sorting.
        std::vector<Record> Records() const;
        bool HasGuid(const Platform::Bstr& guid) const;

        void Sort(int column, bool ascending);
        void HeaderClicked(int column);

    private:
        void SizeColumns();
        QString TextOf(const Record& record, unsigned column) const;

        Platform::ComPtr<ICtkConnection> connection_;
        unsigned mask_ = 0;
        std::vector<unsigned> columns_;  // the shown columns' bits, in list order
        std::vector<std::shared_ptr<Record>> records_;
    };

    class CUserListDlg : public QDialog {
        Q_OBJECT
    public:
        static constexpr int kDialogId = 1101;
        CUserListDlg(ICtkConnection* connection, unsigned mask, QWidget* parent);

        // Fills the list; the toolkit's failure, else S_OK.
        Platform::HRESULT Initialise();
        CUserList* List() const { return list_; }
        QPushButton* OkButton() const { return ok_; }
        const std::vector<Record>& Chosen() const { return chosen_; }

        void accept() override;

    private:
        CUserList* list_;
        QPushButton* ok_;
        Platform::ComPtr<ICtkConnection> connection_;
        unsigned mask_;
        std::vector<Record> chosen_;
    };

} // namespace CUserBrowser

} // namespace KELvo::FlowStep2
