// Release catalogs from the network: the whole reader, and the version text on its own. Whatever a
// catalog that reads holds, its file names carry no path; a version the strict reader takes reads
// the same with the lenient one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "portal/VersionCatalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    WebUpdate::ReleaseCatalog catalog;
    if (WebUpdate::ParseReleaseCatalog(text, catalog)) {
        for (const std::string& name : catalog.files) {
            if (!WebUpdate::IsPlainFileName(name)) std::abort();
        }
        WebUpdate::VersionNumber version;
        if (!WebUpdate::VersionFromText(std::string_view(catalog.version), version)) std::abort();
    }
    if (size < 64) {
        WebUpdate::VersionNumber version;
        WebUpdate::VersionFromText(text, version);
        // A version the strict reader takes reads the same with the lenient one.
        WebUpdate::VersionNumber strict;
        if (WebUpdate::StrictVersionFromText(text, strict) &&
            (!WebUpdate::VersionFromText(text, version) || !(version == strict))) {
            std::abort();
        }
    }
    return 0;
}
