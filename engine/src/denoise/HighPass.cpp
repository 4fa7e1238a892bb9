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
    for (int c = 0; c < channels; ++c)
    {
        float* x = block.getWritePointer (c);
        auto& z = state[(size_t) c];
        for (size_t s = 0; s < sections.size(); ++s)
        {
            auto const& f = sections[s];
            double z1 = z[2 * s], z2 = z[2 * s + 1];
            for (int i = 0; i < n; ++i)
            {
                // Transposed direct form II.
                double const in = x[i];
                double const out = f.b0 * in + z1;
                z1 = f.b1 * in - f.a1 * out + z2;
                z2 = f.b2 * in - f.a2 * out;
                x[i] = (float) out;
            }
            z[2 * s] = z1;
            z[2 * s + 1] = z2;
        }
    }
}

} // namespace vantorell::detail
