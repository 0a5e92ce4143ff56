// The console UI library's own string table, in English and Russian. The library is linked
// into many modules, each with a string table of its own whose ids may overlap these, so
// its texts are kept apart and follow the language of the module that shows them.
#pragma once
#include <QString>

namespace KELvo::ConsoleUi {

enum ConsoleUiString : unsigned {
    IDS_NAME = 149,
    IDS_VALUE = 150,
    IDS_EDIT_VALUE = 226,
    IDS_AUTHENTICATION_PARAMETERS = 249,
    IDS_OK = 1001,
    IDS_CANCEL = 1002,
    IDS_HELP = 1003,
    IDS_LABEL_NAME = 1004,
    IDS_LABEL_VALUE = 1005,
    IDS_LABEL_DESCRIPTION = 1006,
    IDS_LABEL_USER_NAME = 1007,
    IDS_LABEL_REALM = 1008,
    IDS_LABEL_PASSWORD = 1009,
    IDS_HELP_CANT_OPEN = 1010,
};

QString ConsoleUiText(unsigned id);

} // namespace KELvo::ConsoleUi
