// Deleting a multiple selection: the progress texts, the break by Esc answered Yes and No,
// the first failing delete, and a list without a status bar.
#include "Components/Mmc/ServerConsole/MultiDelete.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

namespace KELvo::ServerConsole {
namespace {

using namespace Platform;

std::string Narrow(const std::u16string& s) { return Utf16ToUtf8(s); }

// Esc held before the deletions given (by their index), as the key source answers.
class CScriptedKeys : public IKeyState {
public:
    bool EscapeDown() override { return std::find(escapeAt.begin(), escapeAt.end(), polls++) != escapeAt.end(); }
    bool ShiftDown() override { return false; }
    std::vector<int> escapeAt;
    int polls = 0;
};

class CSite : public IMultiDeleteSite {
public:
    explicit CSite(int count)
    {
        for (int i = 1; i <= count; ++i) selected.push_back(i * 10);
    }
    bool ConfirmDeleteMany() override { return confirm; }
    std::vector<std::intptr_t> SelectedItems() override { return selected; }
    bool HasStatus() override { return status; }
    void SetStatusText(const std::u16string& text) override { texts.push_back(Narrow(text)); }
    bool AskYesNo(const std::u16string& text) override
    {
        questions.push_back(Narrow(text));
        const bool yes = answers.empty() ? false : answers.front();
        if (!answers.empty()) answers.pop_front();
        return yes;
    }
    void DeleteItem(std::intptr_t cookie) override
    {
        if (cookie == failing) throw ComError(E_ACCESSDENIED, std::u16string_view(u"refused"));
        deleted.push_back(cookie);
        selected.erase(std::find(selected.begin(), selected.end(), cookie));
    }
    void ReportError(const ComError& e) override { errors.push_back(e.Error()); }

    bool confirm = true;
    bool status = true;
    std::intptr_t failing = -1;
    std::deque<bool> answers;
    std::vector<std::intptr_t> selected, deleted;
    std::vector<std::string> texts, questions;
    std::vector<HRESULT> errors;
};

class ServerConsoleMultiDeleteTest : public ::testing::Test {
protected:
    ServerConsoleMultiDeleteTest() { SetKeyState(&keys); }
    ~ServerConsoleMultiDeleteTest() override { SetKeyState(nullptr); }
    CScriptedKeys keys;
};

std::string Progress(int percent, int i, int n)
{
    return "Deleting items (hold down ESC for several seconds to break)|%" + std::to_string(percent) + "|" +
           std::to_string(i) + "/" + std::to_string(n) + " done";
}

TEST_F(ServerConsoleMultiDeleteTest, ProgressCountsEveryItemThenDone)
{
    for (int n : {5, 3}) {
        CSite site(n);
        EXPECT_EQ(DeleteSelectedItems(site), S_OK);
        std::vector<std::string> want;
        for (int i = 1; i <= n; ++i) want.push_back(Progress(i * 100 / n, i, n));
        want.push_back("Done");
        EXPECT_EQ(site.texts, want) << n;
        EXPECT_EQ(site.deleted.size(), static_cast<std::size_t>(n));
    }
}

TEST_F(ServerConsoleMultiDeleteTest, NoConfirmationDeletesNothingAndSaysNothing)
{
    CSite site(3);
    site.confirm = false;
    EXPECT_EQ(DeleteSelectedItems(site), S_OK);
    EXPECT_TRUE(site.deleted.empty());
    EXPECT_TRUE(site.texts.empty());
}

TEST_F(ServerConsoleMultiDeleteTest, EscapeAnsweredYesStopsBeforeTheItem)
{
    CSite site(4);
    keys.escapeAt = {0};
    site.answers = {true};
    EXPECT_EQ(DeleteSelectedItems(site), S_OK);
    EXPECT_TRUE(site.deleted.empty());
    EXPECT_EQ(site.questions,
              std::vector<std::string>{"You are about to break items deletion...\nDo you want to cancel operation?"});
    EXPECT_EQ(site.texts, (std::vector<std::string>{Progress(25, 1, 4), "Operation canceled||4 selected"}));
}

TEST_F(ServerConsoleMultiDeleteTest, EscapeAnsweredNoGoesOnAndAsksAgain)
{
    CSite site(3);
    keys.escapeAt = {0, 1};
    site.answers = {false, false};
    EXPECT_EQ(DeleteSelectedItems(site), S_OK);
    EXPECT_EQ(site.deleted, (std::vector<std::intptr_t>{10, 20, 30}));
    EXPECT_EQ(site.questions.size(), 2u);
    EXPECT_EQ(site.texts.back(), "Done");
}

TEST_F(ServerConsoleMultiDeleteTest, FailingDeleteStopsWithOneError)
{
    CSite site(4);
    site.failing = 20;
    EXPECT_EQ(DeleteSelectedItems(site), S_OK);
    EXPECT_EQ(site.deleted, std::vector<std::intptr_t>{10});
    EXPECT_EQ(site.errors, std::vector<HRESULT>{E_ACCESSDENIED});
    // The last progress text stays.
    EXPECT_EQ(site.texts.back(), Progress(50, 2, 4));
}

TEST_F(ServerConsoleMultiDeleteTest, WithoutAStatusBarEscapeStillBreaks)
{
    CSite site(3);
    site.status = false;
    keys.escapeAt = {1};
    site.answers = {true};
    EXPECT_EQ(DeleteSelectedItems(site), S_OK);
    EXPECT_EQ(site.deleted, std::vector<std::intptr_t>{10});
    EXPECT_TRUE(site.texts.empty());
}

} // namespace
} // namespace KELvo::ServerConsole
