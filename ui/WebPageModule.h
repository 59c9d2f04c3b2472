// Finds and loads the web page module (WebPageView.h) on first use. It lies in the program
// folder: beside the executable in the build tree, in lib/pexilo beside the installed program.
#pragma once

#include <QString>

class IWebPageModule;

namespace web_page_module {

// The module's file name.
inline constexpr const char* kFileName = "pexilo-webview.so";

// The folder the module is loaded from: the program's own folder unless set (tests, whose
// executables live elsewhere in the build tree). Takes effect before the first Load.
void SetFolder(const QString& folder);

// The module, loaded at the first call and kept for the rest of the program; null when it is
// missing or does not load, with the loader's reason in `error`.
IWebPageModule* Load(QString* error = nullptr);

}  // namespace web_page_module
