// What the batch merger does, apart from how it shows it: every configuration script of a
// folder tree merged into the configuration store on one connection and committed once, so
// that either all of them take effect or, after the first failing script, none does.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace KELvo::BatchMerger {

// Where a run shows itself: the window, or standard output and error without a display.
class IBatchView {
public:
    virtual ~IBatchView() = default;
    // The scripts found, in the order they are merged.
    virtual void ShowScripts(const std::vector<std::filesystem::path>& scripts) = 0;
    // The step under way: a script's path, "Commiting transaction", "Done".
    virtual void ShowProgress(const std::string& text) = 0;
    virtual void SetProgressRange(int maximum) = 0;
    virtual void SetProgressValue(int value) = 0;
    // A message the user must see: its lines, and the title of its box.
    virtual void ShowMessage(const std::vector<std::string>& lines, const std::string& title) = 0;
};

// The scripts of a folder tree: the files of a folder whose names end in ".kcs" (in that
// case), in name order, then those of each subfolder, in name order, depth first. Folders
// reached through a link are not entered, so that a link back up cannot loop. Throws
// std::filesystem::filesystem_error when a folder cannot be read.
std::vector<std::filesystem::path> CollectScripts(const std::filesystem::path& folder);

// The folder of the command line: the arguments joined by blanks, else the program's own
// folder (that of program, the path the program runs from).
std::filesystem::path FolderOfCommandLine(const std::vector<std::string>& arguments, const std::filesystem::path& program);

// The run over the folder: the store ("KELvo.Configuration.2") and its read-write connection
// for "setup", the merger ("KELvo.Configuration.Merger.1") working in the folder, the
// scripts merged one by one, the commit. 0 when every script was merged and committed, else
// 1 (the failure shown as a message). COM must be initialised on the calling thread.
int RunBatchMerge(const std::filesystem::path& folder, IBatchView& view);

} // namespace KELvo::BatchMerger
