#include "client/UserAgentSetup.h"

#include "app/Log.h"
#include "media/OwnAddress.h"

bool ConfigureUserAgent(CUserAgentCore& agent, const PreferenceSetting& settings) {
    const std::uint32_t server = ParseDotted(settings.sipServer);
    agent.SetServer(server, settings.sipServerPort);
    // Bound to the selected local address (the pinned one when pinned), so that moving to the
    // next address after a REGISTER without answer really sends from that address.
    agent.SetListen(settings.localSipPort, ParseDotted(LocalAddresses().CurrentLocalAddress()));
    agent.SetT1(settings.t1);
    agent.SetWireScramble(settings.wireScramble);
    SRegistrationAccount account;
    account.user = settings.userName;
    account.password = settings.password;
    account.domain = settings.sipDomain;
    account.serverPort = settings.sipDomainPort;
    account.address = OwnAddressText(false);
    account.port = SipPort(false);
    agent.SetAccount(account);
    if (server == 0) {
        LogError("ConfigureUserAgent()", "SIP server address is not usable: " + settings.sipServer);
        return false;
    }
    return true;
}
