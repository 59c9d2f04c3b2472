// How the windows show a text of the phone (client/PhoneText.h): our fixed text translated where
// it is made, in the context "Status" (ui/translations), then the values put in as they are. A
// text of the portal or a peer is shown as it came.
#pragma once

#include <QString>

#include "client/PhoneText.h"

QString Shown(const PhoneText& text);
// The translation of the phone's fixed texts, for texts made of several (the diagnostics report).
PhoneText::Translate StatusTranslation();
