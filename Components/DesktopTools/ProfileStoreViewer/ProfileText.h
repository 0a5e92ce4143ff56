// What the profile store viewer's windows share: their texts from the program's string
// table, in the language chosen for it, and the text of a failure.
#pragma once
#include <QString>

namespace Platform {
class ComError;
}

namespace KELvo::ProfileStoreViewer {

// The string-table entry; empty when there is none.
QString Text(unsigned id);
// The program's name, the title of its message boxes.
QString AppTitle();
// A failure's description; without one, the system's text of its code.
QString ErrorText(const Platform::ComError& error);

} // namespace KELvo::ProfileStoreViewer
