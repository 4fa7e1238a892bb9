#include "denoise/HighPass.h"

#include <cmath>

namespace vantorell::detail
{
namespace
{
// The pole pair qualities of a fourth-order Butterworth response: 1 / (2 cos (pi/8)) and
// 1 / (2 cos (3 pi/8)).
constexpr std::array<double, 2> butterworthQ{ 0.5411961001461970, 1.3065629648763766 };
} // namespace

HighPass::HighPass (double sampleRate, int channels, double cornerHz)
    : enabled (cornerHz > 0.0 && sampleRate > 0.0 && cornerHz < 0.45 * sampleRate)
    , state ((size_t) std::max (channels, 0), std::array<double, 4>{})
{
    if (! enabled)
        return;
    double const w = 2.0 * juce::MathConstants<double>::pi * cornerHz / sampleRate;
    double const cosW = std::cos (w), sinW = std::sin (w);
    for (size_t s = 0; s < sections.size(); ++s)
    {
        // The bilinear-transform high-pass of the audio EQ cookbook.
        double const alpha = sinW / (2.0 * butterworthQ[s]);
        double const a0 = 1.0 + alpha;
        sections[s] = { (1.0 + cosW) / (2.0 * a0), -(1.0 + cosW) / a0, (1.0 + cosW) / (2.0 * a0),
                        -2.0 * cosW / a0, (1.0 - alpha) / a0 };
    }
}

void HighPass::process (juce::AudioBuffer<float>& block, int n) noexcept
{
    if (! enabled)
        return;
    int const channels = std::min (block.getNumChannels(), (int) state.size());
    // Channel by channel, every sample runs both sections (transposed direct form II) before the
    // next: each section's delay line is a chain of dependent multiplications, and the processor
    // overlaps the four chains of a stereo pair where one at a time would leave it waiting.
    for (int first = 0; first < channels; first += 2)
    {
        int const count = std::min (2, channels - first);
        float* x[2] = { block.getWritePointer (first), block.getWritePointer (first + count - 1) };
        std::array<double, 4>* z[2] = { &state[(size_t) first], &state[(size_t) (first + count - 1)] };
        auto const& f = sections[0];
        auto const& g = sections[1];
        double a1 = (*z[0])[0], a2 = (*z[0])[1], a3 = (*z[0])[2], a4 = (*z[0])[3];
        double b1 = (*z[1])[0], b2 = (*z[1])[1], b3 = (*z[1])[2], b4 = (*z[1])[3];
        for (int i = 0; i < n; ++i)
        {
            double const inA = x[0][i], inB = x[1][i];
            double const midA = f.b0 * inA + a1, midB = f.b0 * inB + b1;
            a1 = f.b1 * inA - f.a1 * midA + a2;
            b1 = f.b1 * inB - f.a1 * midB + b2;
            a2 = f.b2 * inA - f.a2 * midA;
            b2 = f.b2 * inB - f.a2 * midB;
            double const outA = g.b0 * midA + a3, outB = g.b0 * midB + b3;
            a3 = g.b1 * midA - g.a1 * outA + a4;
            b3 = g.b1 * midB - g.a1 * outB + b4;
            a4 = g.b2 * midA - g.a2 * outA;
            b4 = g.b2 * midB - g.a2 * outB;
            x[0][i] = (float) outA;
            if (count == 2)
                x[1][i] = (float) outB;
        }
        *z[0] = { a1, a2, a3, a4 };
        if (count == 2)
            *z[1] = { b1, b2, b3, b4 };
    }
}

} // namespace vantorell::detail
