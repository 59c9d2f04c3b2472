/*
 * Maps keypad characters to event codes 0-15 and each code to its row and column frequency, packs
 * and unpacks the four-byte telephone-event payload, and synthesizes the tone pair. Each code
 * indexes kCharacters directly and, through kRowOf and kColumnOf, kRows and kColumns.
 * CDtmfToneGenerator::Start turns a code's two frequencies into per-sample phase steps and resets
 * both phases; Generate then advances those phases across any number of calls.
 */
#include "media/engine/Dtmf.h"

#include <cmath>
#include <numbers>

#include "media/engine/VoiceCodec.h"

namespace voice {
namespace {
constexpr int kRows[4] = {697, 770, 852, 941};
constexpr int kColumns[4] = {1209, 1336, 1477, 1633};
constexpr const char kCharacters[] = "0123456789*#ABCD";
// Keypad position (row, column) of each event code.
constexpr int kRowOf[16] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 0, 1, 2, 3};
// Example: event 0 sits at row 3, column 1, giving 941 Hz with 1336 Hz; event 5 sits at row 1,
// column 1, giving 770 Hz with 1336 Hz.
constexpr int kColumnOf[16] = {1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 2, 3, 3, 3, 3};
// Each tone 8 dB below full scale, so the pair cannot clip.
constexpr double kToneAmplitude = 32767.0 * 0.4;
}  // namespace

int DtmfEventCode(int digitOrChar) {
    // Integers 0-15 are taken as codes already, so only the character codes '0'-'9' (48-57) go
    // through the search below.
    if (digitOrChar >= 0 && digitOrChar <= 15) return digitOrChar;
    for (int i = 0; i < 16; ++i) {
        if (kCharacters[i] == digitOrChar) return i;
    }
    // Lowercase letters map like their uppercase forms, so 'b' gives 13.
    if (digitOrChar >= 'a' && digitOrChar <= 'd') return 12 + (digitOrChar - 'a');
    return -1;
}

char DtmfCharacter(int eventCode) { return eventCode >= 0 && eventCode < 16 ? kCharacters[eventCode] : '?'; }

bool DtmfFrequencies(int eventCode, int& low, int& high) {
    if (eventCode < 0 || eventCode > 15) return false;
    low = kRows[kRowOf[eventCode]];
    high = kColumns[kColumnOf[eventCode]];
    return true;
}

bool ParseTelephoneEvent(const std::uint8_t* payload, std::size_t size, STelephoneEvent& event) {
    if (size < kTelephoneEventSize) return false;
    event.event = payload[0];
    event.end = payload[1] & 0x80;
    // Bit 6 of the second byte is dropped along with the end bit.
    event.volume = payload[1] & 0x3F;
    // Duration is big-endian in bytes 2 and 3.
    event.duration = payload[2] << 8 | payload[3];
    return true;
}

void WriteTelephoneEvent(const STelephoneEvent& event, std::uint8_t out[kTelephoneEventSize]) {
    out[0] = static_cast<std::uint8_t>(event.event);
    out[1] = static_cast<std::uint8_t>((event.end ? 0x80 : 0) | (event.volume & 0x3F));
    out[2] = static_cast<std::uint8_t>(event.duration >> 8);
    out[3] = static_cast<std::uint8_t>(event.duration);
}

void CDtmfToneGenerator::Start(int eventCode) {
    int low = 0, high = 0;
    // An unknown code leaves both steps at zero, so Generate writes silence because sin(0) is 0.
    if (!DtmfFrequencies(eventCode, low, high)) low = high = 0;
    lowStep_ = 2 * std::numbers::pi * low / kSampleRate;
    highStep_ = 2 * std::numbers::pi * high / kSampleRate;
    lowPhase_ = highPhase_ = 0;
}

void CDtmfToneGenerator::Generate(std::int16_t* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::int16_t>(kToneAmplitude * (std::sin(lowPhase_) + std::sin(highPhase_)));
        // Wrapping at 2π keeps the phase small so precision holds over long tones, and the phases
        // carry on into the next Generate call.
        lowPhase_ = std::fmod(lowPhase_ + lowStep_, 2 * std::numbers::pi);
        highPhase_ = std::fmod(highPhase_ + highStep_, 2 * std::numbers::pi);
    }
}

}  // namespace voice
