// Keeping the address book in step with the portal's copy: the download at login and the upload
// at exit.
//
// The portal's upload replaces its whole book, in pages: "&k=" the page count, "&q=" the page,
// "&s2=" 1 to replace. Each page carries only its own contacts; the upload stops at the first page
// that fails and names it, so a partial upload is never reported as success. Whether the book may
// be uploaded at all is the book's own decision (ContactBook::MayUpload).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "client/ContactBook.h"
#include "portal/PortalAnswer.h"

class WebServerInterface;

namespace contact_sync {

// The portal requests, replaceable in tests. `download` fetches one page (from 1) and reports
// the page count; `upload` sends one page.
struct PortalPages {
    std::function<bool(int page, int& pages, std::vector<portal::PortalContact>& contacts)> download;
    std::function<bool(int pages, int page, const std::vector<portal::PortalContact>& contacts)> upload;
};
PortalPages PagesOf(WebServerInterface& portal);

// A page count beyond this is not believed (the portal's answer is outside input).
inline constexpr int kMaxPages = 1000;

struct Download {
    bool complete = false;  // page 1 and every further page arrived
    std::vector<portal::PortalContact> contacts;
};
// Page 1, then pages 2 up to the count page 1 reported.
Download DownloadAll(const PortalPages& portal);

// The download at login applied to the book: the contacts that arrived are merged either way,
// and the book learns whether it knows the portal's copy.
void ApplyDownload(ContactBook& book, const Download& download);

struct UploadResult {
    enum Outcome { kUploaded, kNotAllowed, kPageFailed } outcome = kUploaded;
    ContactBook::UploadPermission permission = ContactBook::UploadPermission::kAllowed;
    int failedPage = 0;  // with kPageFailed: the first page the portal refused
    int pages = 0;
};
UploadResult Upload(const ContactBook& book, const PortalPages& portal);

// One line for the log.
std::string Describe(const UploadResult& result);

}  // namespace contact_sync
