// DTMF: the tone pairs of in-band signalling and the telephone-event payload of RFC 4733.
#pragma once

#include <cstddef>
#include <cstdint>

namespace voice {

// Event codes 0-15: digits 0-9, "*" 10, "#" 11, A-D 12-15. Characters are accepted as well.
// -1 for anything else.
int DtmfEventCode(int digitOrChar);
char DtmfCharacter(int eventCode);
// Row and column frequency of an event code 0-15 (false for other codes).
bool DtmfFrequencies(int eventCode, int& low, int& high);

struct STelephoneEvent {
    int event = 0;
    bool end = false;
    int volume = 0;       // dBm0 below zero, 0-63
    int duration = 0;     // timestamp units
};

inline constexpr std::size_t kTelephoneEventSize = 4;
bool ParseTelephoneEvent(const std::uint8_t* payload, std::size_t size, STelephoneEvent& event);
void WriteTelephoneEvent(const STelephoneEvent& event, std::uint8_t out[kTelephoneEventSize]);

// Writes a DTMF tone pair, continuing the phase of earlier calls for the same digit.
class CDtmfToneGenerator {
public:
    void Start(int eventCode);
    // Adds `count` samples of the pair to `out` (replacing what was there).
    void Generate(std::int16_t* out, std::size_t count);

private:
    double lowStep_ = 0, highStep_ = 0;
    double lowPhase_ = 0, highPhase_ = 0;
};

}  // namespace voice
