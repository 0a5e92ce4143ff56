/*
 * Turns the menu's settings into archive text and back. The values carry no names in the code
 * here, only their order, so Read and Write must go through the fields in the same one.
 */
#include "Components/ServiceBlocks/Greeter/MenuData.h"

namespace KELvo::Greeter {

MenuData MenuData::Read(std::u16string_view text)
{
    CTextArchive archive(text);
    MenuData data;
    data.prompts.Deserialize(archive);
    data.sequences.Deserialize(archive);
    data.invalidPrompt = archive.ReadString();
    data.overallLimit = archive.ReadInt();
    // A text that ends early gives 0 here, not the 7000 the struct starts with.
    data.keyWait = archive.ReadInt();
    data.attemptsLimit = archive.ReadInt();
    data.betweenKeys = archive.ReadInt();
    return data;
}

std::u16string MenuData::Write() const
{
    CTextArchive archive;
    prompts.Serialize(archive);
    sequences.Serialize(archive);
    archive.WriteString(invalidPrompt);
    archive.WriteInt(overallLimit);
    archive.WriteInt(keyWait);
    archive.WriteInt(attemptsLimit);
    archive.WriteInt(betweenKeys);
    return archive.Text();
}

AA::SerializedVector<AA::CSerializedString> ReadTextsToStore(std::u16string_view text)
{
    CTextArchive archive(text);
    AA::SerializedVector<AA::CSerializedString> texts;
    texts.Deserialize(archive);
    return texts;
}

} // namespace KELvo::Greeter
