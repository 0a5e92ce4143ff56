// The windowed merge tool's program, as a function, so that tests run it in their own
// process with a scripted prompter: every text it shows goes through the prompter of
// Platform/Ui (caption "Merge Script"; errors with the stop icon, other texts with the
// information icon unless silent).
#pragma once
#include <filesystem>

namespace KELvo {

// The program's main: merges the scripts named, or registers (/RegServer) or removes
// (/UnregServer) the desktop's file types of scripts. Makes the application object when
// there is none.
int RunMergeTool(int argc, char** argv);

// Where the desktop's file types of scripts are written: the desktop entry and the MIME
// package under the user's data folder ($XDG_DATA_HOME, else ~/.local/share).
std::filesystem::path MergeToolDesktopEntry();
std::filesystem::path MergeToolMimePackage();

} // namespace KELvo
