// Writes the window program's result sounds as 16-bit mono PCM WAV files:
//   mksounds SUCCESS.wav FAIL.wav
// success: a short rising two-tone chime; failure: a low, slightly rough buzz.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <vector>

namespace {

constexpr int kRate = 22050;

struct Tone
{
    double frequency; ///< Hz
    double startMs;
    double lengthMs;
    double volume; ///< 0..1
    bool square;   ///< a buzz instead of a sine
};

std::vector<std::int16_t> render(const std::vector<Tone>& tones, double totalMs)
{
    const auto total = static_cast<std::size_t>(totalMs * kRate / 1000.0);
    std::vector<double> mix(total, 0.0);
    for (const Tone& t : tones) {
        const auto begin = static_cast<std::size_t>(t.startMs * kRate / 1000.0);
        const auto length = static_cast<std::size_t>(t.lengthMs * kRate / 1000.0);
        const std::size_t attack = kRate / 200; // 5 ms, no click at the start
        for (std::size_t i = 0; i < length && begin + i < total; ++i) {
            const double time = double(i) / kRate;
            const double phase = 2.0 * std::numbers::pi * t.frequency * time;
            double wave = std::sin(phase);
            if (t.square) // odd harmonics only, band-limited enough for a small speaker
                wave = wave + std::sin(3 * phase) / 3 + std::sin(5 * phase) / 5;
            double envelope = std::exp(-3.0 * double(i) / double(length));
            if (i < attack)
                envelope *= double(i) / double(attack);
            const std::size_t left = length - i;
            if (left < attack)
                envelope *= double(left) / double(attack);
            mix[begin + i] += t.volume * envelope * wave;
        }
    }
    std::vector<std::int16_t> samples(total);
    for (std::size_t i = 0; i < total; ++i) {
        const double v = std::clamp(mix[i], -1.0, 1.0);
        samples[i] = static_cast<std::int16_t>(std::lround(v * 32000.0));
    }
    return samples;
}

void put16(std::ofstream& out, std::uint16_t v)
{
    const char b[2] = {char(v & 0xFF), char(v >> 8)};
    out.write(b, 2);
}

void put32(std::ofstream& out, std::uint32_t v)
{
    const char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    out.write(b, 4);
}

bool writeWav(const char* path, const std::vector<std::int16_t>& samples)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16); // format chunk size
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, kRate);
    put32(out, kRate * 2); // bytes per second
    put16(out, 2);         // bytes per frame
    put16(out, 16);        // bits per sample
    out.write("data", 4);
    put32(out, dataBytes);
    for (std::int16_t s : samples)
        put16(out, static_cast<std::uint16_t>(s));
    return bool(out);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: mksounds SUCCESS.wav FAIL.wav\n");
        return 2;
    }
    // E6 then A6, the second ringing on.
    const auto success = render({{1318.5, 0, 160, 0.45, false}, {1760.0, 120, 380, 0.45, false}}, 520);
    // Two short low pulses.
    const auto failure = render({{155.6, 0, 220, 0.5, true}, {146.8, 260, 300, 0.5, true}}, 580);
    if (!writeWav(argv[1], success) || !writeWav(argv[2], failure)) {
        std::fprintf(stderr, "mksounds: cannot write the sound files\n");
        return 1;
    }
    return 0;
}
