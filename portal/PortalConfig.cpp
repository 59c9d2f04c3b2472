/*
 * Builds the installation's portal settings from the defaults in the header. Load overlays keys
 * from the "SETTINGS" section of the settings file, and BaseAddress turns a host:port into the
 * portal's request address.
 */
#include "portal/PortalConfig.h"

#include "app/IniFile.h"
#include "app/ProgramInfo.h"

std::string PortalConfig::BaseAddress(const std::string& server) {
    return "http://" + server + "/gprs/mc.asp";
}

PortalConfig PortalConfig::Load(const std::string& settingsFile) {
    PortalConfig config;
    const std::string section = pexilo::kSettingsSection;
    // An empty or missing value keeps the default.
    auto text = [&](const char* key, std::string& field) {
        const std::string value = CIniFile::ReadValue(key, section, settingsFile);
        if (!value.empty()) field = value;
    };
    auto limit = [&](const char* key, long& field) {
        const long value = CIniFile::ReadNumber(key, section, settingsFile, 0);
        // ReadNumber returns 0 for a missing key, so a missing, zero or negative value keeps the
        // default limit.
        if (value > 0) field = value;
    };
    text(portal_keys::kPortalServerA, config.portalServerA);
    text(portal_keys::kPortalServerB, config.portalServerB);
    text(portal_keys::kWebSite, config.webSite);
    text(portal_keys::kContactSyncPortal, config.contactSyncPortal);
    text(portal_keys::kContactSyncSiteCode, config.contactSyncSiteCode);
    text(portal_keys::kContactSyncAccess, config.contactSyncAccess);
    text(portal_keys::kHotLine, config.hotLine);
    text(portal_keys::kDiagnoseSites, config.diagnoseSites);
    limit(portal_keys::kHttpConnectTimeoutMs, config.httpLimits.connectMs);
    limit(portal_keys::kHttpTimeoutMs, config.httpLimits.requestMs);
    limit(portal_keys::kHttpDownloadTimeoutMs, config.httpLimits.downloadMs);
    text(portal_keys::kHttpCaFile, config.httpLimits.caFile);
    while (!config.webSite.empty() && config.webSite.back() == '/') config.webSite.pop_back();
    return config;
}
