/*
 * Fetches the portal's address book page by page into a Download, merges it into the book, and
 * uploads the book back page by page when the book permits it. PagesOf binds both requests to a
 * WebServerInterface, and tests can supply their own PortalPages.
 */
#include "client/ContactSync.h"

#include "portal/WebServerInterface.h"

namespace contact_sync {

PortalPages PagesOf(WebServerInterface& portal) {
    PortalPages pages;
    // The lambdas hold the portal by reference, so the returned PortalPages must not outlive it.
    pages.download = [&portal](int page, int& count, std::vector<portal::PortalContact>& contacts) {
        return portal.DownloadContacts(page, count, contacts);
    };
    pages.upload = [&portal](int count, int page, const std::vector<portal::PortalContact>& contacts) {
        // The third argument, 1, asks the portal to replace its whole book.
        return portal.UploadContacts(count, page, 1, contacts);
    };
    return pages;
}

Download DownloadAll(const PortalPages& portal) {
    Download out;
    int pages = 0;
    std::vector<portal::PortalContact> page;
    if (!portal.download(1, pages, page)) return out;
    out.contacts = std::move(page);
    // An unbelievable count keeps page 1's contacts but leaves the download incomplete, while a
    // count of 0 or 1 skips the loop and counts as complete.
    if (pages > kMaxPages) return out;
    for (int i = 2; i <= pages; ++i) {
        int ignored = 0;
        page.clear();
        if (!portal.download(i, ignored, page)) return out;
        out.contacts.insert(out.contacts.end(), page.begin(), page.end());
    }
    out.complete = true;
    return out;
}

void ApplyDownload(ContactBook& book, const Download& download) {
    book.MergeDownloaded(download.contacts);
    // The size passed is the number of records that arrived, which equals the portal's count only
    // when every page came.
    book.NoteDownload(download.complete, download.contacts.size());
}

UploadResult Upload(const ContactBook& book, const PortalPages& portal) {
    UploadResult result;
    result.permission = book.MayUpload();
    if (result.permission != ContactBook::UploadPermission::kAllowed) {
        result.outcome = UploadResult::kNotAllowed;
        return result;
    }
    const auto pages = UploadPages(book.UploadRecords());
    result.pages = static_cast<int>(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // For example, 120 records give the calls (3, 1), (3, 2) and (3, 3), each carrying only
        // its own page.
        if (!portal.upload(result.pages, static_cast<int>(i) + 1, pages[i])) {
            result.outcome = UploadResult::kPageFailed;
            result.failedPage = static_cast<int>(i) + 1;
            return result;
        }
    }
    return result;
}

std::string Describe(const UploadResult& result) {
    switch (result.outcome) {
        case UploadResult::kUploaded:
            return "address book uploaded in " + std::to_string(result.pages) + " page(s)";
        case UploadResult::kNotAllowed:
            return result.permission == ContactBook::UploadPermission::kNothingKnown
                       ? "address book not uploaded: the portal's copy was never downloaded and nothing "
                         "changed"
                       : "address book not uploaded: it is empty and the portal's copy is not";
        case UploadResult::kPageFailed:
            return "address book upload failed at page " + std::to_string(result.failedPage) + " of " +
                   std::to_string(result.pages);
    }
    return {};
}

}  // namespace contact_sync
