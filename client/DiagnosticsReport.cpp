/*
 * Turns the report's values into display text. Text() lays out the header lines, then each started
 * step in a fixed order, then VerdictText() when there is a verdict. ClearSteps() resets only a
 * run's results, so the system and version lines survive between runs. SystemName() does not
 * depend on the report; it reads an os-release file to fill systemName.
 */
#include "client/DiagnosticsReport.h"

#include <fstream>
#include <utility>

namespace {

// The rule is 52 '=' characters, written after the two header lines and again before the verdict.
const std::string kRule(52, '=');

}  // namespace

std::string DiagnosticsReport::Text(const PhoneText::Translate& translate) const {
    const auto line = [&](const PhoneText& t) { return t.Render(translate); };
    // Templates go through PhoneText::Render with the translation, while fixed words are
    // translated directly; with an empty translate the fixed text is used as it stands.
    const auto word = [&](const char* fixed) { return translate ? translate(fixed) : std::string(fixed); };
    std::string text;
    // An empty system name or version still ends its line, so the rule stays on the third line
    // whether or not these are filled.
    text +=
        (systemName.empty() ? std::string() : line(PhoneText(DiagnoseText::kSystem, {systemName}))) + "\r\n";
    text += (version.empty() ? std::string() : line(PhoneText(DiagnoseText::kVersion, {version}))) + "\r\n";
    text += kRule + "\r\n";
    // Steps are shown in this fixed order; a kNotStarted step is left out, and a kRunning step
    // shows its name with no mark.
    const std::pair<Step, const char*> steps[] = {
        {network, DiagnoseText::kNetwork},
        {loginData, DiagnoseText::kLoginData},
        {service, DiagnoseText::kService},
        {connect, DiagnoseText::kConnect},
    };
    for (const auto& [step, name] : steps) {
        if (step == Step::kNotStarted) continue;
        text += word(name);
        if (step == Step::kDone) text += DiagnoseText::kMarkGap + word(DiagnoseText::kDone);
        if (step == Step::kFailed) text += DiagnoseText::kMarkGap + word(DiagnoseText::kFailed);
        text += "\r\n";
    }
    if (verdict != Verdict::kNone) text += kRule + "\r\n" + line(VerdictText()) + "\r\n";
    return text;
}

PhoneText DiagnosticsReport::VerdictText() const {
    switch (verdict) {
        case Verdict::kNone:
            return {};
        case Verdict::kNetworkFault:
            return PhoneText(DiagnoseText::kNetworkFault);
        case Verdict::kLoginFault:
            return PhoneText(DiagnoseText::kLoginFault);
        case Verdict::kServiceFault:
            return PhoneText(DiagnoseText::kServiceFault);
        case Verdict::kAllGood:
            return PhoneText(DiagnoseText::kAllGood);
        case Verdict::kNoAnswer:
            return PhoneText(DiagnoseText::kNoAnswer);
        case Verdict::kRefused:
            // Only kRefused takes a parameter; for example, refusedStatus 403 fills %1 with "403".
            return PhoneText(DiagnoseText::kRefused, {std::to_string(refusedStatus)});
    }
    // Reached only for a value outside the enumerators, giving an empty PhoneText.
    return {};
}

void DiagnosticsReport::ClearSteps() {
    // systemName and version are kept; only the steps, the verdict and its status are reset.
    network = loginData = service = connect = Step::kNotStarted;
    verdict = Verdict::kNone;
    refusedStatus = 0;
}

std::string SystemName(const std::string& osReleaseFile) {
    std::ifstream in(osReleaseFile);
    std::string line, pretty, name;
    const auto value = [](const std::string& text) {
        std::string v = text;
        // Removes one pair of matching quotes, double or single: "\"Debian\"" becomes Debian,
        // while a lone or mismatched quote stays as it is.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
            v = v.substr(1, v.size() - 2);
        }
        return v;
    };
    while (std::getline(in, line)) {
        // A trailing CR is dropped so that CRLF files still match their closing quote.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // These are prefix tests at position 0, so a PRETTY_NAME line never matches "NAME=". A
        // later line with the same key overwrites an earlier one.
        if (line.rfind("PRETTY_NAME=", 0) == 0) pretty = value(line.substr(12));
        if (line.rfind("NAME=", 0) == 0) name = value(line.substr(5));
    }
    // When the file cannot be opened, getline fails at once and both values stay empty, so the
    // fallback is returned.
    if (!pretty.empty()) return pretty;
    if (!name.empty()) return name;
    return "Linux";
}
