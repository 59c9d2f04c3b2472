// Downloads one release file into the staging folder through the program's HTTP client.
//
// The body is read in pieces of 65,536 bytes until the client reports its end; a read error is a
// failure, not an end of body. The file must have exactly the length the server announced
// (Content-Length, when sent), at most `maxBytes`, and the SHA-256 digest the catalog gives.
// The address is used as written (its escapes reach the server unchanged; see EscapeName).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "updater/ReleasePlan.h"

namespace updater {

inline constexpr std::size_t kDownloadPiece = 65536;
// No release file may be larger (a runaway server must not fill the disk).
inline constexpr std::int64_t kMaxReleaseFileBytes = std::int64_t{1} << 30;

enum class DownloadResult { kDone, kFailed, kCancelled };

// Called after each piece with the bytes read so far and the announced length (0: unknown).
using PieceProgress = std::function<void(std::int64_t bytesRead, std::int64_t contentLength)>;

DownloadResult DownloadReleaseFile(const ReleaseFile& file, const std::string& localPath,
                                   const std::atomic<bool>& cancel, const PieceProgress& progress,
                                   std::string& why, std::int64_t maxBytes = kMaxReleaseFileBytes);

}  // namespace updater
