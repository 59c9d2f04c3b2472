/*
 * Streams one release file from its address into a newly created local file, hashing each piece as
 * it is written. After the body it checks, in order, cancel, write errors, the size limit, a
 * broken transfer, the announced length and the digest. Only when every check passes is kDone
 * returned, and each failure sets why. WriteAllBytes loops because write may take fewer bytes than
 * asked.
 */
#include "updater/ReleaseDownload.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "app/TextConversion.h"
#include "portal/Http.h"
#include "updater/Sha256.h"

namespace updater {

namespace {

bool WriteAllBytes(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        // A negative count is an error; zero or partial writes just advance and retry.
        if (written < 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

DownloadResult DownloadReleaseFile(const ReleaseFile& file, const std::string& localPath,
                                   const std::atomic<bool>& cancel, const PieceProgress& progress,
                                   std::string& why, std::int64_t maxBytes) {
    // Shared message for the two size checks, before and after reading.
    const auto tooLarge = [&] {
        why = file.name + " is larger than the limit of " + std::to_string(maxBytes) +
              " bytes for a release file";
    };
    try {
        // GET, reloaded from the server, with the path as written: the escaped name is decoded
        // once, by the server.
        Utility::HTTP http(Utility::Url(HWSW::Utf8ToWide(file.address)), 0, true);
        http.SetCancelFlag(&cancel);
        const std::int64_t length = http.ContentLength();
        // Cancel is looked at once the headers are in, before anything is created on disk.
        if (cancel.load()) return DownloadResult::kCancelled;
        if (http.DownloadFailed()) {
            why = "cannot download " + file.address + " (error " + std::to_string(Utility::LastHttpError()) +
                  ", status " + std::to_string(Utility::LastHttpStatus()) + ")";
            return DownloadResult::kFailed;
        }
        // An announced length over the limit fails before any file is created.
        if (length > maxBytes) {
            tooLarge();
            return DownloadResult::kFailed;
        }
        // O_EXCL makes the call fail if the file already exists, so nothing is overwritten; the
        // file is readable only by its owner.
        const int fd = ::open(localPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            why = "cannot create " + localPath;
            return DownloadResult::kFailed;
        }
        Sha256 digest;
        std::unique_ptr<char[]> piece(new char[kDownloadPiece]);
        std::int64_t total = 0;
        bool written = true;
        for (;;) {
            std::size_t size = kDownloadPiece;
            // size goes in as the buffer size and comes back as the bytes read; a zero return ends
            // the body.
            if (http.ReadChunk(piece.get(), size) == 0) break;
            total += static_cast<std::int64_t>(size);
            // A piece that crosses the limit or the announced length is not written; with 100,000
            // bytes announced, pieces of 65,536 and 40,000 give 105,536 and stop here, and the
            // length check below reports it.
            if (total > maxBytes || (length > 0 && total > length)) break;
            if (!WriteAllBytes(fd, piece.get(), size)) {
                written = false;
                break;
            }
            digest.Add(std::string_view(piece.get(), size));
            if (progress) progress(total, length);
        }
        // fsync runs only after good writes; close runs in every case so the descriptor is
        // released.
        const bool synced = written && ::fsync(fd) == 0;
        const bool closed = ::close(fd) == 0;
        // Checked after the descriptor is closed, so cancelling leaks no file descriptor.
        if (cancel.load()) return DownloadResult::kCancelled;
        if (!written || !synced || !closed) {
            why = "cannot write " + localPath;
            return DownloadResult::kFailed;
        }
        if (total > maxBytes) {
            tooLarge();
            return DownloadResult::kFailed;
        }
        if (http.DownloadFailed()) {
            why = "the download of " + file.address + " broke off after " + std::to_string(total) +
                  " bytes (error " + std::to_string(Utility::LastHttpError()) + ")";
            return DownloadResult::kFailed;
        }
        // A length of zero or less means none was announced, and the check is skipped.
        if (length > 0 && total != length) {
            why = file.address + " gave " + std::to_string(total) + " bytes where " + std::to_string(length) +
                  " were announced";
            return DownloadResult::kFailed;
        }
        // The digest is compared as a hexadecimal string with the catalog's value.
        if (digest.HexDigest() != file.sha256) {
            why = file.name + " does not have the SHA-256 digest the catalog gives";
            return DownloadResult::kFailed;
        }
        return DownloadResult::kDone;
    } catch (const std::exception& e) {
        why = "cannot download " + file.address + ": " + e.what();
        return DownloadResult::kFailed;
    }
}

}  // namespace updater
