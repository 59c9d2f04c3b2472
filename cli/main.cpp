// pexilo-ua, the headless softphone.
//
// For now it runs the start-up that every front end shares and reports what it found: the program
// directory, the settings, the usable local addresses and the SDP offer the client would send.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/CorvelApp.h"
#include "app/Log.h"
#include "app/PreferenceSetting.h"
#include "app/ProgramInfo.h"
#include "app/TextConversion.h"
#include "cli/JsonLine.h"
#include "media/OwnAddress.h"
#include "media/Sdp.h"

namespace {

void Usage() {
    std::puts(
        "usage: pexilo-ua [--home DIR] [--local-address ADDRESS]\n"
        "  --home DIR               program directory (settings, log, history)\n"
        "  --local-address ADDRESS  advertise this IPv4 address only (e.g. 127.0.0.1)");
}

MediaDesList UsualAudioOffer(std::uint16_t audioPort) {
    CMediaDes audio;
    audio.kind = MediaKind::kAudio;
    audio.direction = MediaDirection::kSendRecv;
    const MediaEndpoint endpoint = AudioMediaEndpoint();
    audio.address = endpoint.address;
    audio.port = audioPort;
    audio.audioCodecs = {{AudioCodec::kG729, 20, 0},
                         {AudioCodec::kPCMU, 20, 0},
                         {AudioCodec::kPCMA, 20, 0},
                         {AudioCodec::kTelephoneEvent, 0, 101}};
    return {audio};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        }
    }

    CorvelApp app;
    if (!app.InitInstance(args)) {
        JsonLine("error").Add("reason", app.LastError()).Print();
        return 1;
    }
    std::string pinned;
    const std::vector<std::string>& rest = app.RemainingArgs();
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == "--local-address" && i + 1 < rest.size()) {
            pinned = rest[++i];
        } else {
            JsonLine("error").Add("reason", "unknown option " + rest[i]).Print();
            Usage();
            return 2;
        }
    }

    PreferenceSetting settings(pexilo::kSettingsFileName);
    settings.Load();
    PublishPreferences(&settings);
    if (pinned.empty()) pinned = settings.localAddress;

    JsonLine("start")
        .Add("version", pexilo::kProgramVersion)
        .Add("home", app.ProgramDirectory())
        .Print();
    JsonLine("settings")
        .Add("t1", static_cast<std::int64_t>(settings.t1))
        .Add("stunOption", settings.stunOption)
        .Add("wireScramble", settings.wireScramble)
        .Add("rememberedAccount", HWSW::NarrowToUtf8(settings.rememberCellPhone ? settings.cellPhone : settings.userName))
        .Print();

    LocalAddressList& addresses = LocalAddresses();
    const bool any = addresses.Build(pinned);
    JsonLine("addresses").Add("list", addresses.Addresses()).Add("current", addresses.CurrentLocalAddress()).Print();
    if (!any) {
        JsonLine("error").Add("reason", "no usable local IPv4 address").Print();
        LogError("pexilo-ua", "No usable local address");
    }

    CSdp sdp;
    const MediaDesList offer = UsualAudioOffer(AudioPort(true));
    sdp.SetLocalMediaDes(&offer);
    JsonLine("offer").Add("sdp", sdp.Encode()).Print();

    settings.Save();
    PublishPreferences(nullptr);
    LogInfo("pexilo-ua", "start-up finished");
    CloseLog();
    return 0;
}
