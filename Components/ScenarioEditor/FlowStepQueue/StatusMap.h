// The states registered in the call distributor for one kind of its objects, as the
// call-center pages list them in a combo box: a map from state name to its display name and
// the page's flags, ordered by name in the user's locale.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"

#include <QComboBox>
#include <QString>

#include <map>

namespace KELvo::Queue {

class CStatusMap {
public:
    struct Entry {
        QString DisplayName;
        bool New = false;
        bool Hidden = false;
        bool Changed = false;
    };
    struct LocaleLess {
        bool operator()(const QString& a, const QString& b) const { return QString::localeAwareCompare(a, b) < 0; }
    };
    using Map = std::map<QString, Entry, LocaleLess>;

    explicit CStatusMap(Acd::ACDObjectsType type) : type_(type) {}
    virtual ~CStatusMap() = default;

    // Which state names the map takes.
    virtual bool Accepts(const QString& name) const
    {
        (void)name;
        return true;
    }
    // Reads the distributor's registered states of the map's kind (name, display name and an
    // unused value per state) into the map; raises the call's failure, or an assertion error
    // for a result that is not a list of texts.
    void Load(Acd::IACDConnection* connection);

    Map& Entries() { return entries_; }
    const Map& Entries() const { return entries_; }
    Acd::ACDObjectsType Type() const { return type_; }

private:
    Acd::ACDObjectsType type_;
    Map entries_;
};

// The IVR activities: only the states whose names begin with "ivr__".
class CStatusMapIVR : public CStatusMap {
public:
    using CStatusMap::CStatusMap;
    bool Accepts(const QString& name) const override { return name.startsWith(QStringLiteral("ivr__")); }
};

// A map with the combo box that shows it: one row per entry that is not hidden, in the map's
// order, the display name as text and the state name as data.
template <class MapT>
class CStatusComboDataT : public MapT {
public:
    CStatusComboDataT(Acd::ACDObjectsType type, QComboBox* box) : MapT(type), box_(box) {}

    void FillBox()
    {
        box_->clear();
        for (const auto& [name, entry] : this->Entries())
            if (!entry.Hidden) box_->addItem(entry.DisplayName, name);
        // The box would choose its first row by itself.
        box_->setCurrentIndex(-1);
    }
    // Selects the first row of the name; none when no row has it.
    void Select(const QString& name)
    {
        int found = -1;
        for (int i = 0; i < box_->count() && found < 0; ++i)
            if (QString::localeAwareCompare(box_->itemData(i).toString(), name) == 0) found = i;
        box_->setCurrentIndex(found);
    }
    // The state name of the selected row; empty when none is selected.
    QString SelectedName() const { return box_->currentIndex() < 0 ? QString() : box_->currentData().toString(); }
    QComboBox* Box() const { return box_; }

private:
    QComboBox* box_;
};

} // namespace KELvo::Queue
