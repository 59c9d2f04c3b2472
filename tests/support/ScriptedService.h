// The service as the phone's session meets it, scripted by a test on loopback: a SIP peer whose
// datagrams the test reads and answers (plain SIP, no scrambling), and a portal client whose
// answers the test writes (no HTTP). The run's settings point at both and live in a directory of
// their own, which is also the current directory while the service exists (the session keeps
// "Hist.dat" there).
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/PreferenceSetting.h"
#include "app/TextConversion.h"
#include "portal/WebServerInterface.h"
#include "sip/UdpTestPeer.h"
#include "support/TempDir.h"

class ScriptedService {
public:
    ScriptedService() {
        char* cwd = ::getcwd(nullptr, 0);
        previous_ = cwd ? cwd : ".";
        std::free(cwd);
        if (::chdir(dir.path().c_str()) != 0) throw std::runtime_error("chdir failed");
        settings.sipServer = "127.0.0.1";
        settings.sipServerPort = sip.Port();
        settings.sipDomain = "127.0.0.1";
        settings.sipDomainPort = sip.Port();
        settings.localAddress = "127.0.0.1";
        settings.wireScramble = false;
        settings.stunOption = false;
        portal.SetBaseAddresses("http://127.0.0.1:1/gprs/mc.asp", "http://127.0.0.1:1/gprs/mc.asp");
        portal.SetTransport([this](const PortalRequest& request) {
            const std::string address = HWSW::WideStringToNarrowString(request.address);
            std::function<std::string(const std::string&)> answer;
            {
                std::lock_guard guard(lock_);
                requests_.push_back(address);
                answer = answer_;
            }
            return PortalReply{answer ? answer(address) : std::string()};
        });
    }
    ~ScriptedService() {
        if (::chdir(previous_.c_str()) != 0) {
            // nothing to go back to
        }
    }
    ScriptedService(const ScriptedService&) = delete;
    ScriptedService& operator=(const ScriptedService&) = delete;

    // How the portal answers each request (its whole address); runs on the session's worker.
    // Without one every request fails as an unreachable portal would.
    void SetPortalAnswer(std::function<std::string(const std::string& address)> answer) {
        std::lock_guard guard(lock_);
        answer_ = std::move(answer);
    }
    // A portal that logs every account in, names this service's SIP server twice and gives the
    // account class `accountClass` (2: "黄金贵宾用户"); every other request fails.
    void AnswerLogins(int accountClass = 2) {
        const std::string server = "127.0.0.1:" + std::to_string(sip.Port());
        const std::string login = "=-=-=-=-=-0~^~^1~^~^2~^~^3~^~^4~^~^5~^~^http://127.0.0.1:1/gprs/mc.asp," +
                                  server + "," + server + "~^~^7~^~^8~^~^" + std::to_string(accountClass) +
                                  "~^~^10";
        SetPortalAnswer([login](const std::string& address) {
            const bool isLogin = address.find("&c=7&z=1") != std::string::npos ||
                                 address.find("&c=15&z=1") != std::string::npos;
            return isLogin ? login : std::string();
        });
    }
    // The portal requests so far, oldest first.
    std::vector<std::string> PortalRequests() {
        std::lock_guard guard(lock_);
        return requests_;
    }

    // The next datagram the phone sent the SIP server (real time, at most `timeoutMs`). The owner's
    // loop (`pump`, when set) keeps running meanwhile: the session's queued work is what sends.
    std::string Next(int timeoutMs = 3000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            if (pump) pump();
            if (auto message = sip.Receive(pump ? 10 : timeoutMs)) return *message;
            if (!pump || std::chrono::steady_clock::now() >= end) return "<nothing>";
        }
    }
    // The next request whose method is `method`, skipping others (keep-alive INFOs, refreshes).
    std::string NextRequest(const std::string& method, int timeoutMs = 3000) {
        for (int i = 0; i < 50; ++i) {
            std::string message = Next(timeoutMs);
            if (message == "<nothing>" || message.rfind(method + " ", 0) == 0) return message;
        }
        return "<nothing>";
    }
    // A datagram to the phone's SIP port.
    bool ToPhone(const std::string& text) { return sip.SendTo(settings.localSipPort, text); }
    // The REGISTER `request` accepted for an hour.
    bool AcceptRegister(const std::string& request) {
        return ToPhone(siptest::AnswerTo(
            request, 200, "OK",
            siptest::HeaderLine(request, "Contact") + ";expires=3600\r\nExpires: 3600\r\n"));
    }

    // Runs the owner's loop for a moment (the Qt event loop, the agent's queue) while the test waits.
    std::function<void()> pump;
    TempDir dir;
    siptest::UdpTestPeer sip;
    WebServerInterface portal;
    PreferenceSetting settings{dir.File("PRESET.DAT")};

private:
    std::string previous_;
    std::mutex lock_;  // guards answer_ and requests_ (the session's worker asks, the test reads)
    std::function<std::string(const std::string&)> answer_;
    std::vector<std::string> requests_;
};
