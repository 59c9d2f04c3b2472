// Portal answers from the network: the first byte picks the request, the rest is the answer body as
// it arrives (UTF-8 from the portal). Each request's answer handling runs on it through a transport
// that hands back the body; the field splitter's own promises are checked on the converted text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "portal/Http.h"
#include "portal/PortalAnswer.h"
#include "portal/WebServerInterface.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned selector = data[0];
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string converted = Utility::Utf8ToAnsi(body);
    for (const std::string& field : portal::SplitFields(converted)) {
        if (field.empty() || field.find_first_of("~^") != std::string::npos) std::abort();
    }
    if (Utility::AnsiToUtf8(converted).size() > converted.size() * 3 / 2 + 3) std::abort();

    WebServerInterface portal;
    portal.SetTransport([&body](const PortalRequest&) { return PortalReply{body, 0}; });
    portal.SetCredentials("", "alice", "pw");
    std::string a, b, text;
    int pages = 0;
    std::vector<portal::CardKind> kinds;
    std::vector<portal::PortalContact> contacts;
    switch (selector % 8) {
        case 0:
            portal.LoginByAccount(a, b);
            portal.TakeNotice(text);
            portal.AccountClassName();
            break;
        case 1:
            portal.LoginByPhone(a, b, "13800138000", text);
            break;
        case 2:
            portal.QueryAccount(text);
            break;
        case 3:
            portal.QueryUpdate(a, b);
            break;
        case 4:
            if (portal.QueryCardKinds(kinds) && !kinds.empty()) portal.RechargeByCardKind(kinds[0], "1", "2", 3);
            break;
        case 5:
            if (portal.DownloadContacts(1, pages, contacts)) {
                if (pages < 0 || pages > 1000) std::abort();
                portal.UploadContacts(1, 1, 0, contacts);
            }
            break;
        case 6:
            portal.SendSms("139", u"x");
            break;
        default:
            portal.RechargeByCard(1, "1", "2", 3);
            break;
    }
    return 0;
}
