// Writes the program's tones as 16-bit mono WAV files at 8000 Hz into a directory:
// the twelve key tones 4000-4011 (DTMF pairs of ITU-T Q.23 for "0"-"9", "*", "#"), the ring-back
// tone 203 and the incoming ring 204 (looped by the player), and busy.wav.
//
// Usage: pexilo-tonegen DIR
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 8000;
constexpr double kPi = 3.14159265358979323846;

struct Segment {
    double f1 = 0, f2 = 0;  // Hz; 0 is silence
    int ms = 0;
};

void Put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}
void Put32(std::string& out, std::uint32_t v) {
    Put16(out, static_cast<std::uint16_t>(v & 0xffff));
    Put16(out, static_cast<std::uint16_t>(v >> 16));
}

std::vector<std::int16_t> Render(const std::vector<Segment>& segments, double level) {
    std::vector<std::int16_t> samples;
    for (const Segment& s : segments) {
        const int n = s.ms * kRate / 1000;
        const int ramp = kRate / 200;  // 5 ms fades keep the edges from clicking
        for (int i = 0; i < n; ++i) {
            double v = 0;
            if (s.f1 > 0) v += std::sin(2 * kPi * s.f1 * i / kRate);
            if (s.f2 > 0) v += std::sin(2 * kPi * s.f2 * i / kRate);
            if (s.f1 > 0 && s.f2 > 0) v /= 2;
            double gain = 1.0;
            if (i < ramp) gain = double(i) / ramp;
            if (n - i < ramp) gain = double(n - i) / ramp;
            samples.push_back(static_cast<std::int16_t>(std::lround(v * gain * level * 32767)));
        }
    }
    return samples;
}

bool WriteWav(const std::string& path, const std::vector<std::int16_t>& samples) {
    std::string out = "RIFF";
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    Put32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    Put32(out, 16);
    Put16(out, 1);  // PCM
    Put16(out, 1);  // mono
    Put32(out, kRate);
    Put32(out, kRate * 2);
    Put16(out, 2);
    Put16(out, 16);
    out += "data";
    Put32(out, dataBytes);
    for (std::int16_t s : samples) Put16(out, static_cast<std::uint16_t>(s));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    // Rows 697/770/852/941 Hz, columns 1209/1336/1477 Hz; index 10 is "*", 11 is "#".
    const double row[] = {941, 697, 697, 697, 770, 770, 770, 852, 852, 852, 941, 941};
    const double col[] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209, 1336, 1477, 1209, 1477};
    bool ok = true;
    for (int key = 0; key < 12; ++key) {
        ok &= WriteWav(dir + std::to_string(4000 + key) + ".wav", Render({{row[key], col[key], 160}}, 0.5));
    }
    // Ring-back: 450 Hz, one second on, four off.
    ok &= WriteWav(dir + "203.wav", Render({{450, 0, 1000}, {0, 0, 4000}}, 0.4));
    // Incoming ring: a warble of two tones, twice, then a pause.
    std::vector<Segment> ring;
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 10; ++j) ring.push_back({j % 2 ? 800.0 : 1000.0, 0, 50});
        ring.push_back({0, 0, 200});
    }
    ring.push_back({0, 0, 1600});
    ok &= WriteWav(dir + "204.wav", Render(ring, 0.4));
    // Busy: 450 Hz, 350 ms on, 350 ms off.
    ok &= WriteWav(dir + "busy.wav", Render({{450, 0, 350}, {0, 0, 350}}, 0.4));
    if (!ok) {
        std::fprintf(stderr, "can't write the tones into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
