// The error dialog's text: the error document through the error stylesheet and the code
// translation, in English and Russian (golden texts in tests/data/errors).
#include "Components/Mmc/QueueConsole/Configuration.h"
#include "Components/Mmc/QueueConsole/ErrorText.h"
#include "Components/Mmc/QueueConsole/tests/FakePortal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace KELvo;
using namespace KELvo::QueueConsole;
using QueueConsoleTesting::DataFile;
using QueueConsoleTesting::FakePortal;
namespace Log = Platform::EventLog;

// Compares the error dialog's text with golden files and literals. The fixture reads a model from
// the fake portal's documents and renames one queue; the tests then send XML through ErrorInfoText
// or plain text through TranslateCodes against that model. Input documents come through DataFile,
// which drops final line breaks, while golden texts come through RawDataFile, which keeps them, so
// a line break at the end of the produced text counts.
std::u16string RawDataFile(const std::string& name)
{
    std::ifstream in(std::string(KELVO_QUEUE_CONSOLE_TEST_DATA) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return Platform::Utf8ToUtf16(text.str());
}

class ErrorText : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The queue exists only once the model is read, and the pointer from FindQueue is used
        // unchecked, so configuration.xml has to hold PQ-svc.
        model.EnsureRead();
        // A queue whose name holds the field name's abbreviation.
        model.FindQueue(u"PQ-svc")->displayName = u"DNIS line";
    }

    QueueConsoleTesting::LoadedModel loaded;
    CObjConfiguration& model = loaded.model;
};

TEST_F(ErrorText, DocumentsInBothLanguages)
{
    for (const char* name : {"queue-name", "deletion", "new-queue-fields", "agents"}) {
        const std::u16string document = DataFile(std::string("errors/") + name + ".xml");
        EXPECT_EQ(Platform::Utf16ToUtf8(ErrorInfoText(document, model, Log::LANG_ENGLISH_US)),
                  Platform::Utf16ToUtf8(RawDataFile(std::string("errors/") + name + ".en.txt")))
            << name;
        EXPECT_EQ(Platform::Utf16ToUtf8(ErrorInfoText(document, model, Log::LANG_RUSSIAN)),
                  Platform::Utf16ToUtf8(RawDataFile(std::string("errors/") + name + ".ru.txt")))
            << name;
    }
}

TEST_F(ErrorText, WhatCannotBeTransformedIsShownAsItIs)
{
    // In order: an element never closed, a well-formed document with no nodes, no text at all, and
    // an undeclared entity behind an external DTD.
    for (const std::u16string document : {u"<Changes><Node Name=\"Q\">", u"<Changes></Changes>", u"",
                                          u"<!DOCTYPE Changes SYSTEM \"http://example.invalid/x.dtd\"><Changes>&x;</Changes>"})
        EXPECT_EQ(ErrorInfoText(document, model, Log::LANG_ENGLISH_US), document);
}

TEST_F(ErrorText, TranslationReplacesEveryOccurrence)
{
    // Each term stands twice, so a replacement that stopped after the first match would fail here.
    EXPECT_EQ(TranslateCodes(u"Q-SALES/Q-SALES -2147153651 DN DN", model, Log::LANG_ENGLISH_US),
              u"Sales/Sales Cannot delete queue with requests Display name Display name");
    // Codes the console does not know stay numbers.
    EXPECT_EQ(TranslateCodes(u"-2147024809", model, Log::LANG_ENGLISH_US), u"-2147024809");
}

TEST_F(ErrorText, StylesheetsAreUtf16Documents)
{
    for (Log::LANGID language : {Log::LANG_ENGLISH_US, Log::LANG_RUSSIAN}) {
        EXPECT_TRUE(ErrorStylesheet(language).starts_with(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>"));
    }
    EXPECT_NE(ErrorStylesheet(Log::LANG_ENGLISH_US), ErrorStylesheet(Log::LANG_RUSSIAN));
}

} // namespace
