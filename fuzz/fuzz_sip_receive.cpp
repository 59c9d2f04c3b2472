// The user agent's receive path with datagrams from anyone: unscramble, decode, match to the
// registration, turn answers into states and notifications. A fresh user agent per input, with a
// REGISTER in progress; "@CALLID@" in the input stands for that REGISTER's Call-ID, so the
// fuzzer reaches the answer handling. The states must stay among the four known values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sip/SipIdentifiers.h"
#include "sip/UserAgentCore.h"
#include "sip/WireScramble.h"

namespace {

class CountingSink : public INotificationSink {
public:
    int Deliver(const SNotifyMsg& message) override {
        switch (message.kind) {
            case NotifyKind::e_registered:
            case NotifyKind::e_register_failed:
            case NotifyKind::e_deregistered:
            case NotifyKind::e_deregister_failed:
                return 0;
            default:
                std::abort();
        }
        return 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    SipIdGenerator().Seed(1);
    CountingSink sink;
    CUserAgentCore agent;
    agent.SetTimerThread(false);
    agent.SetServer(0x7F000001, 5060);
    agent.SetAccount({"alice", "secret", "127.0.0.1", 5060, "127.0.0.1", 5062});
    agent.SetNotificationSink(&sink);
    agent.Register();  // no socket: nothing leaves, but the registration is in progress

    std::string text(reinterpret_cast<const char*>(data), size);
    WireScrambleReceive(text.data(), text.size());
    const std::string callId = agent.Registration().CallId();
    for (std::size_t at = text.find("@CALLID@"); at != std::string::npos; at = text.find("@CALLID@", at)) {
        text.replace(at, 8, callId);
        at += callId.size();
    }
    // Datagrams are handled one after another, the way a burst would arrive.
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find("\n--\n", start);
        if (end == std::string::npos) end = text.size();
        agent.HandleDatagram(text.data() + start, end - start, {0x7F000001, 5060});
        const std::int32_t state = agent.Registration().State();
        if (state < 0 || state > 3) std::abort();
        start = end + 4;
    }
    agent.SetUseCredentials(true);
    agent.ResetRegisterInProgress();
    agent.Register();
    return 0;
}
