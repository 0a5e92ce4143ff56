/*
 * Keeps a phone account in step across the provisioned device, the media server's records and the
 * toolkit's terminals. Line values live in the model as parameters named by line number, and
 * AccountLines gathers them into copies for planning. FillLineFromUser is the shared step by which
 * loading, checking a name and saving bring a line to its user's number. Save runs its checks and
 * plan first, then writes the records, the device and the terminals in that order, and leaves the
 * reason for a failure in LastFailure and FailedLine.
 */
#include "Components/Mmc/ServerConsole/Phones/PhoneDevice.h"

#include "Components/MediaServer/msc/errors.h"
#include "Components/MediaServer/msc/reload.h"
#include "Components/MediaServer/msc/store.h"
#include "Components/Mmc/ServerConsole/Phones/PhoneGridSource.h"
#include "Components/PhoneConfiguration/Provisioning/Provisioning.h"

#include <algorithm>
#include <cstdlib>

namespace KELvo::ServerConsole {

namespace {

// LineId("extension", 2) gives "{extension.2}". These numbers count from 1, while Model().Lines()
// is indexed from 0.
std::string LineId(const char* name, int line)
{
    return std::string("{") + name + "." + std::to_string(line) + "}";
}

// The read-only mark of a line's value, wherever the model keeps the parameter.
void SetLineValueReadOnly(CProvModel& model, const std::string& id, bool readOnly)
{
    // The search does not stop at a match, so each parameter with this id is marked; one without a
    // value is passed over.
    auto mark = [&](std::vector<CProvParamGroup>& groups) {
        for (CProvParamGroup& group : groups)
            for (CProvParam& param : group.Params())
                if (param.Id() == id)
                    if (CProvValue* value = param.Value()) value->SetExemptOnly(readOnly);
    };
    mark(model.Groups());
    for (CProvLine& line : model.Lines()) mark(line.Groups());
}

msc::reg_record PhonesDirectory()
{
    return msc::sip_phones_directory(msc::open_configuration_root());
}

} // namespace

bool ReloadPhoneMediaServer()
{
    const CProvisioning* provisioning = CProvisioning::GetInstance();
    // Apply() gives the bound entry and the second pair of parentheses runs it; its result 0
    // becomes true.
    if (provisioning && provisioning->Apply()) return provisioning->Apply()() == 0;
    msc::SendVoxcoreReload();
    return true;
}

std::string SipPhoneAccount::Text(const std::string& id) const
{
    // The answer of GetParamText is dropped, so callers get no sign that a parameter is missing.
    // Mac() keeps that difference.
    std::string text;
    Model().GetParamText(id, ParamWhat::Text, text);
    return text;
}

std::optional<std::string> SipPhoneAccount::Mac() const
{
    std::string mac;
    if (!Model().GetParamText("{mac}", ParamWhat::Text, mac)) return std::nullopt;
    return mac;
}

int SipPhoneAccount::ActiveLineCount() const { return ModelActiveLines(Model()); }

std::vector<PhoneAccountLine> SipPhoneAccount::AccountLines() const
{
    std::vector<PhoneAccountLine> lines;
    const int active = ActiveLineCount();
    for (int n = 1; n <= active; ++n) {
        PhoneAccountLine line;
        line.number = n;
        bool extensionChanged = false, nameChanged = false, passwordChanged = false;
        if (!Model().GetParamText(LineId("extension", n), ParamWhat::Text, line.extension, &extensionChanged) ||
            !Model().GetParamText(LineId("auth_name", n), ParamWhat::Text, line.authName, &nameChanged) ||
            !Model().GetParamText(LineId("auth_password", n), ParamWhat::Text, line.password, &passwordChanged))
            break;
        line.changed = extensionChanged || nameChanged || passwordChanged;
        // These three are optional: a line without them is still returned.
        line.registrationId = Text(LineId("registration_id", n));
        line.userName = Text(LineId("kelvo_user_name", n));
        line.workstations = Text(LineId("workstation_name", n));
        lines.push_back(std::move(line));
    }
    return lines;
}

bool SipPhoneAccount::FillLineFromUser(const std::string& displayName, int line)
{
    // A line without a user is numbered and placed by hand; a user's line follows the user.
    if (displayName.empty()) {
        SetLineValueReadOnly(Model(), LineId("extension", line), false);
        SetLineValueReadOnly(Model(), LineId("workstation_name", line), false);
        return true;
    }
    const std::optional<std::string> address = m_services.UserAddress(displayName);
    // Nothing has been changed at this point, so a line with an unknown user keeps its values and
    // flags.
    if (!address) return false;
    Model().SetParamValue(LineId("extension", line), 1, *address);
    SetLineValueReadOnly(Model(), LineId("extension", line), true);
    SetLineValueReadOnly(Model(), LineId("workstation_name", line), true);
    // Only empty credentials are filled, so a password or name already in the line survives a
    // change of the user's number.
    if (Text(LineId("auth_password", line)).empty())
        Model().SetParamValue(LineId("auth_password", line), 1, NewPhonePassword());
    if (Text(LineId("auth_name", line)).empty()) Model().SetParamValue(LineId("auth_name", line), 1, *address);
    return true;
}

bool SipPhoneAccount::ValidateUserName(IProvActionEdit& edit, int line)
{
    // The check is also the fill: accepting a name writes the user's number and the read-only
    // flags into the line.
    return FillLineFromUser(edit.GetValue(), line);
}

bool SipPhoneAccount::Load()
{
    const bool loaded = CProvDevice::Load();
    // Rebuilt on each load, since Delete removes the terminals of these extensions.
    m_freeExtensions.clear();
    const int active = ActiveLineCount();
    for (int n = 1; n <= active; ++n) {
        std::string user;
        if (!Model().GetParamText(LineId("kelvo_user_name", n), ParamWhat::Text, user)) continue;
        if (!user.empty()) {
            // The answer is ignored: an unknown user does not fail the load, and the line keeps
            // its stored values.
            FillLineFromUser(user, n);
        } else {
            const std::string extension = Text(LineId("extension", n));
            if (!extension.empty()) m_freeExtensions.push_back(extension);
        }
    }
    // A line whose user changed number is written again at once.
    if (loaded && ComputeHash() != StoredHash()) Save();
    // Reports the load alone; a failed Save above shows only in LastFailure and FailedLine.
    return loaded;
}

// Answers false every time, so that Save can record the reason and return in one statement.
bool SipPhoneAccount::Fail(PhoneApplyFailure failure, int line)
{
    m_failure = failure;
    m_failedLine = line;
    return false;
}

bool SipPhoneAccount::Save()
{
    m_failure = PhoneApplyFailure::None;
    m_failedLine = 0;
    // Every check before anything is written: the users' lines take their numbers first, so
    // that the values' own checks see them.
    for (const PhoneAccountLine& line : AccountLines())
        if (!line.userName.empty() && !FillLineFromUser(line.userName, line.number))
            return Fail(PhoneApplyFailure::UnknownUser, line.number);
    bool valid = true;
    // Validate stands left of && so that each group is checked even after one has failed; the
    // other order would stop at the first failure.
    for (CProvParamGroup& group : Model().Groups()) valid = group.Validate() && valid;
    const int active = ActiveLineCount();
    // Lines beyond the active count are not checked, so their leftover values cannot block the
    // save.
    for (int n = 0; n < active && n < static_cast<int>(Model().Lines().size()); ++n)
        for (CProvParamGroup& group : Model().Lines()[n].Groups()) valid = group.Validate() && valid;
    if (!valid) return Fail(PhoneApplyFailure::Invalid);

    // Read again because the first loop ran over copies taken before FillLineFromUser put the
    // users' numbers into the model.
    const std::vector<PhoneAccountLine> lines = AccountLines();
    PhoneApplyPlan plan;
    try {
        const msc::reg_record directory = PhonesDirectory();
        plan = PlanPhoneLines(lines, Mac(), m_services.Realm(),
            [&](const std::string& key) { return PhoneRecordExists(directory, key); });
        // Must come before WritePhoneLines, so that a bad extension stops the save with no record
        // written.
        if (plan.badLine) return Fail(PhoneApplyFailure::BadExtension, *plan.badLine);
        WritePhoneLines(plan, directory);
    } catch (const msc::msc_error&) {
        return Fail(PhoneApplyFailure::MediaServer);
    }
    // The plan's registration ids must be in the model before CProvDevice::Save stores it;
    // UpdatePhoneRow later finds the first line's record by its id.
    for (const PhoneAccountLine& line : plan.lines)
        if (!line.registrationId.empty()) Model().SetParamValue(LineId("registration_id", line.number), 1, line.registrationId);
    if (!CProvDevice::Save()) return Fail(PhoneApplyFailure::Device);
    // Reached only once the device is stored. The outcome of the terminals and the reload does not
    // change the answer.
    m_services.AddTerminals(PhoneLineTerminals(lines));
    m_services.ReloadMediaServer();
    return true;
}

bool SipPhoneAccount::Delete()
{
    m_services.RemoveTerminals(m_freeExtensions);
    try {
        // The lines are read from the model, so the records go before the device is deleted.
        RemovePhoneLines(AccountLines(), PhonesDirectory());
    } catch (const msc::msc_error&) {
        // Records that cannot be reached are left; the device goes all the same.
    }
    return CProvDevice::Delete();
}

} // namespace KELvo::ServerConsole
