// Texts of the session (client/, shared with the headless agent) as the windows show them: the
// session hands them over in Chinese as UTF-8, and the windows translate them at display time in
// the context "Status" (StatusTexts.cpp lists them for the translation tools).
#pragma once

#include <QString>
#include <string_view>

// `utf8` translated when the translation has it whole; else a text the session composed of fixed
// phrases and values (a report, a hint with numbers, the call clock) with each listed phrase in
// it translated; else as it is.
QString SessionText(std::string_view utf8);
