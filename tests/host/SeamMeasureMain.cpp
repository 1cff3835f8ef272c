// seam_measure FILE.wav: where the lowering engine cuts in the first channel
// of FILE at the pitch amounts -50 and -100, with samples fed as they are in
// the file (+-1.0) and at the 16-bit scale the sondrell command uses.

#include <sndfile.h>

#include <cstdio>
#include <vector>

#include "SeamMeasure.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: seam_measure FILE.wav\n");
        return 2;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "seam_measure: cannot read %s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    std::vector<float> first(static_cast<std::size_t>(info.frames));
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = interleaved[i * static_cast<std::size_t>(info.channels)];

    std::printf("| pitch amount | scale | cuts | not at position 0 | mean seam mismatch |\n|---|---|---|---|---|\n");
    const struct {
        int amount;
        float factor;
    } settings[] = {{-50, 0.75f}, {-100, 0.5f}};
    for (const auto& setting : settings) {
        for (const float scale : {1.0f, 32768.0f}) {
            const auto figures = sondrell::measure::MeasureSeams(first, static_cast<uint32_t>(info.samplerate),
                                                                 setting.factor, scale);
            std::printf("| %d | %s | %llu | %.1f %% | %.3f |\n", setting.amount, scale == 1.0f ? "+-1.0" : "16-bit",
                        static_cast<unsigned long long>(figures.cuts), 100.0 * figures.ShareAwayFromStart(),
                        figures.meanMismatch);
        }
    }
    return 0;
}
