// The portal configuration that the service leaves to each installation: the two portal front
// ends, the web site, the contact-synchronisation portal with its site code and access text, the
// customer-service hot-line, and the HTTP time limits.
//
// Every value has a default below and can be replaced by a read-only key in section "SETTINGS"
// of the settings file (the program never writes these keys):
//
//   PortalServerA / PortalServerB   host:port of the two equivalent portal front ends
//   WebSite                          base address of the provider's web pages, no trailing "/"
//   ContactSyncPortal                full address (scheme, host, port, path) of the sync portal
//   ContactSyncSiteCode              two-digit site code of this service on the sync portal
//   ContactSyncAccess                the 14-character text that identifies the client there
//   HotLine                          the customer-service number dialled by "联系客服"
//   DiagnoseSites                    public web sites the diagnostics try ("host[:port]", comma-separated)
//   HttpConnectTimeoutMs             connect limit of every HTTP request
//   HttpTimeoutMs                    total limit of a request whose answer is read whole
//   HttpDownloadTimeoutMs            total limit of a chunked download
//   HttpCaFile                       PEM file of the CAs trusted for HTTPS (default: system store)
//
// The key "SUPER_HTTP_SEVER" (read by the settings object) replaces the current portal address
// as a whole; see WebServerInterface.
#pragma once

#include <string>

#include "portal/Http.h"

struct PortalConfig {
    // The defaults name hosts of the reserved ".example" domain: an installation sets its own,
    // so that credentials never travel to a host nobody configured.
    std::string portalServerA = "portal-a.pexilo.example:8081";
    std::string portalServerB = "portal-b.pexilo.example:8081";
    std::string webSite = "http://www.pexilo.example";
    std::string contactSyncPortal = "http://sync.pexilo.example:8090/sync/contact.do";
    std::string contactSyncSiteCode = "07";
    std::string contactSyncAccess = "PexiloSoftCall";
    // Like the hosts, the hot line is a number that reaches nobody until an installation sets
    // its own: 555-0100 to 555-0199 are kept for fiction.
    std::string hotLine = "5550100";
    // Well-known public sites, tried in this order until one answers.
    std::string diagnoseSites = "www.debian.org,www.kernel.org,www.gnu.org,www.wikipedia.org,www.ietf.org";
    Utility::HttpLimits httpLimits;

    // "http://" + server + "/gprs/mc.asp"
    static std::string BaseAddress(const std::string& server);

    // The defaults with the read-only overrides of `settingsFile` applied.
    static PortalConfig Load(const std::string& settingsFile);
};

// Key names of the overrides.
namespace portal_keys {
inline constexpr const char* kPortalServerA = "PortalServerA";
inline constexpr const char* kPortalServerB = "PortalServerB";
inline constexpr const char* kWebSite = "WebSite";
inline constexpr const char* kContactSyncPortal = "ContactSyncPortal";
inline constexpr const char* kContactSyncSiteCode = "ContactSyncSiteCode";
inline constexpr const char* kContactSyncAccess = "ContactSyncAccess";
inline constexpr const char* kHotLine = "HotLine";
inline constexpr const char* kDiagnoseSites = "DiagnoseSites";
inline constexpr const char* kHttpConnectTimeoutMs = "HttpConnectTimeoutMs";
inline constexpr const char* kHttpTimeoutMs = "HttpTimeoutMs";
inline constexpr const char* kHttpDownloadTimeoutMs = "HttpDownloadTimeoutMs";
inline constexpr const char* kHttpCaFile = "HttpCaFile";
}  // namespace portal_keys
