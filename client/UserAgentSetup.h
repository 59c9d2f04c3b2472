// Configures the user agent from the program's settings and own address, the step the login
// sequence (and the headless agent's --sip-server path) takes before starting it.
#pragma once

#include "app/PreferenceSetting.h"
#include "sip/UserAgentCore.h"

// Server address and port, bind port and address (the selected entry of LocalAddresses(), which
// is the pinned "LocalAddress" when one is pinned; any address when the list is empty), T1, the
// "WireScramble" key, and the account with the advertised address and SIP port (the public,
// STUN-mapped values when known, else the local ones). False when the server address is not a
// dotted IPv4 address (nothing could be sent to it).
bool ConfigureUserAgent(CUserAgentCore& agent, const PreferenceSetting& settings);
