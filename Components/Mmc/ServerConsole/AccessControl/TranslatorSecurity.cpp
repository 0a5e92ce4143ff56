/*
 * Reads and writes the security descriptors of a set of translators, with one edit transaction on
 * the first translator covering them all. A write pass runs Begin, then Write for the indexes,
 * then Commit, which dereferences the transaction Begin made.
 */
#include "Components/Mmc/ServerConsole/AccessControl/TranslatorSecurity.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo::ServerConsole {

using namespace Platform;

CTranslatorSecurityTargets::CTranslatorSecurityTargets(std::vector<ComPtr<ICtkSwitchboardAddressTranslator2>> translators)
    : translators_(std::move(translators))
{
}

std::vector<std::u16string> CTranslatorSecurityTargets::Texts()
{
    std::vector<std::u16string> texts;
    if (translators_.empty()) return texts;
    CConfigEditTransaction read(translators_.front().Get());
    for (const auto& translator : translators_) {
        Bstr text;
        CheckComResult(translator->get_SecurityDescriptor(&text));
        texts.emplace_back(text.View());
    }
    return texts;
}

// Needs at least one translator, since front() of an empty vector is undefined.
void CTranslatorSecurityTargets::Begin() { edit_ = std::make_unique<CConfigEditTransaction>(translators_.front().Get()); }

void CTranslatorSecurityTargets::Write(std::size_t index, const std::u16string& text)
{
    CheckComResult(translators_.at(index)->put_SecurityDescriptor(Bstr(text)));
}

void CTranslatorSecurityTargets::Commit()
{
    // If this throws, edit_ is still held and Rollback can drop it.
    edit_->Commit();
    edit_.reset();
}

} // namespace KELvo::ServerConsole
