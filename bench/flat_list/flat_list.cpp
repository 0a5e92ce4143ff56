// flat_list [--rows N]
//
// A sorted flat list drawn offscreen, filled with N rows (10,000 by default) of user-like
// texts (a name with a number, a login, an extension, a department), and then sorted by the
// name column in natural order by a header click. Goals: filled within 200 ms, sorted
// within 100 ms. Ends with one line
//   flat_list result: rows=N fill_ms=… sort_ms=…
// and exit status 1 when a goal is missed.
#include "Components/Mmc/ConsoleUi/ListCtrlFlatSorted.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    int rows = 10000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoi(argv[i + 1]);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    static const char* const kFirst[] = {"Anna", "Boris", "Carol", "Dmitry", "Elena", "Frank", "Galina", "Hugo"};
    static const char* const kLast[] = {"Ivanova", "Smith", "Petrov", "Jones", "Sokolova", "Brown", "Orlov"};
    static const char* const kDepartments[] = {"Sales", "Support 1", "Support 2", "Support 10", "Billing"};
    std::mt19937 random(146);
    QList<QTreeWidgetItem*> items;
    items.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        const QString first = QString::fromLatin1(kFirst[random() % std::size(kFirst)]);
        const QString last = QString::fromLatin1(kLast[random() % std::size(kLast)]);
        items.push_back(new QTreeWidgetItem(
            {QStringLiteral("%1 %2 %3").arg(first, last).arg(random() % 1000), (first.left(1) + last).toLower() + QString::number(i),
             QString::number(1000 + random() % 9000), QString::fromLatin1(kDepartments[random() % std::size(kDepartments)])}));
    }

    KELvo::ConsoleUi::CListCtrlFlatSorted list;
    list.setHeaderLabels({"Name", "Login", "Extension", "Department"});
    list.resize(800, 600);
    list.show();
    app.processEvents();

    const Clock::time_point fillStart = Clock::now();
    list.addTopLevelItems(items);
    list.repaint();
    const double fillMs = Since(fillStart);

    const Clock::time_point sortStart = Clock::now();
    list.ColumnClicked(0);
    list.repaint();
    const double sortMs = Since(sortStart);

    std::printf("flat_list result: rows=%d fill_ms=%.1f sort_ms=%.1f\n", list.topLevelItemCount(), fillMs, sortMs);
    return fillMs <= 200 && sortMs <= 100 ? 0 : 1;
}
