// Writes the short chime that the audio test plays: 16-bit mono PCM, two
// decaying partials. Run at build time so that no recorded asset is shipped.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// WAV stores numbers low byte first: 0x1234 is written as 34 12.
void put16(std::vector<unsigned char> &out, uint16_t v) {
    out.push_back(v & 0xff);
    out.push_back(v >> 8);
}
void put32(std::vector<unsigned char> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back((v >> (8 * i)) & 0xff);
}
// Copies exactly four characters, so the tag must have that many; the terminator is left out.
void putTag(std::vector<unsigned char> &out, const char *tag) {
    out.insert(out.end(), tag, tag + 4);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_test_sound <out.wav>\n");
        return 2;
    }
    constexpr uint32_t rate = 44100;
    constexpr double seconds = 0.45;
    constexpr double pi = 3.14159265358979323846;
    // 44100 × 0.45 gives 19845 frames of two bytes, 39690 bytes of samples.
    const auto frames = static_cast<uint32_t>(rate * seconds);
    std::vector<unsigned char> wav;
    putTag(wav, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 36 header bytes plus 39690 make 39726.
    put32(wav, 36 + frames * 2);
    putTag(wav, "WAVE");
    putTag(wav, "fmt ");
    put32(wav, 16);
    put16(wav, 1); // PCM
    put16(wav, 1); // mono
    put32(wav, rate);
    put32(wav, rate * 2);
    put16(wav, 2);
    put16(wav, 16);
    putTag(wav, "data");
    put32(wav, frames * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        // Rises from 0 to 1 over the first 5 ms, so the sound does not start with a click.
        const double attack = std::fmin(1.0, t / 0.005);
        const double v = attack * (0.55 * std::sin(2 * pi * 1318.5 * t) * std::exp(-t * 7.0) +
                                   0.30 * std::sin(2 * pi * 1975.5 * t) * std::exp(-t * 11.0));
        // The partials add up to at most 0.85, so samples stay below 22300 and fit 16 bits.
        put16(wav, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767 * 0.8))));
    }
    std::FILE *file = std::fopen(argv[1], "wb");
    if (!file)
        return 1;
    const bool ok = std::fwrite(wav.data(), 1, wav.size(), file) == wav.size();
    // Buffered bytes may fail to reach the disk only at the close, so its result counts too.
    return (std::fclose(file) == 0 && ok) ? 0 : 1;
}
