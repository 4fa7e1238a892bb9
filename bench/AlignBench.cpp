// Times alignTracks on a generated two-microphone conversation, against one ffmpeg decode of both
// files in the same run. Each microphone hears its own speaker and the other 16 dB down and
// 20 ms later; the second microphone's file starts 3 minutes into the conversation and its
// recorder runs 40 ppm fast. Prints the errors of the timing found.

#include "Programme.h"
#include "io/AudioWriter.h"
#include "render/SoxrResampler.h"
#include "vantorell/MultiTrack.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

using namespace vantorell;

namespace
{
constexpr double rate = 48000.0;
constexpr double bleedGain = 0.158; // -16 dB
constexpr int bleedDelay = 960;     // 20 ms at 48 kHz
constexpr double secondStart = 180.0;
constexpr double driftPpm = 40.0;

/** A talker: turns of 1 to 6 s with pauses of 0.2 to 2 s; in a turn a buzz of wandering pitch
    with breath noise under syllables of 3 to 6 per second at a random phase, so that, unlike
    the single-file programme, nothing repeats in step with the clock. */
class Talker
{
public:
    explicit Talker (int seed)
        : random (seed)
    {
    }

    float next()
    {
        if (left-- <= 0)
        {
            talking = ! talking;
            left = (juce::int64) (
                (talking ? 1.0 + 5.0 * random.nextDouble() : 0.2 + 1.8 * random.nextDouble()) * rate);
            pitch = 100.0 + 120.0 * random.nextDouble();
            syllableRate = 3.0 + 3.0 * random.nextDouble();
            syllablePhase = random.nextDouble();
            level = 0.05 + 0.2 * random.nextDouble();
        }
        if (! talking)
            return (float) (0.0005 * (random.nextDouble() - 0.5));
        pitch *= 1.0 + 2e-5 * (random.nextDouble() - 0.5);
        phase += pitch / rate;
        phase -= std::floor (phase);
        syllablePhase += syllableRate / rate;
        syllablePhase -= std::floor (syllablePhase);
        double const buzz = 2.0 * phase - 1.0 + 0.3 * (random.nextDouble() - 0.5);
        lowpass += 0.25 * (buzz - lowpass);
        double const s = std::sin (juce::MathConstants<double>::pi * syllablePhase);
        return (float) (level * (0.05 + s * s) * lowpass);
    }

private:
    juce::Random random;
    bool talking = false;
    juce::int64 left = 0;
    double pitch = 150.0, phase = 0.0, syllableRate = 4.0, syllablePhase = 0.0, lowpass = 0.0, level = 0.1;
};

/** Writes the two microphone files of a conversation of the given length (48 kHz stereo, 16 bits). */
void makePair (int minutes, juce::File const& micOne, juce::File const& micTwo)
{
    std::fprintf (stderr, "Writing the %d-minute microphone pair to %s ...\n", minutes,
                  micOne.getParentDirectory().getFullPathName().toRawUTF8());
    auto const length = (juce::int64) minutes * 60 * (juce::int64) rate;
    auto const partOne = micOne.getSiblingFile (micOne.getFileName() + ".part");
    auto const partTwo = micTwo.getSiblingFile (micTwo.getFileName() + ".part");
    {
        auto w1 = detail::writer (partOne, rate, 2, 16);
        auto w2 = detail::writer (partTwo, rate, 2, 16);
        detail::SoxrResampler clock (rate, rate * (1.0 + driftPpm * 1e-6), 2);
        Talker one (1234), two (4321);
        constexpr int block = 8192;
        std::vector<float> x (length > 0 ? (size_t) bleedDelay : 0, 0.0f), y = x; // the last 20 ms heard
        juce::AudioBuffer<float> m1 (2, block), m2 (2, block), out (2, 2 * block);
        auto const startFrame = (juce::int64) (secondStart * rate);
        for (juce::int64 pos = 0; pos < length; pos += block)
        {
            int const n = (int) std::min<juce::int64> (block, length - pos);
            for (int i = 0; i < n; ++i)
            {
                auto const slot = (size_t) ((pos + i) % bleedDelay);
                float const a = one.next(), b = two.next();
                float const first = a + (float) bleedGain * y[slot], second = b + (float) bleedGain * x[slot];
                x[slot] = a;
                y[slot] = b;
                for (int c = 0; c < 2; ++c)
                {
                    m1.setSample (c, i, first);
                    m2.setSample (c, i, second);
                }
            }
            w1->writeFromAudioSampleBuffer (m1, 0, n);
            int const from = (int) std::clamp<juce::int64> (startFrame - pos, 0, n);
            std::array<float const*, 2> in{ m2.getReadPointer (0, from), m2.getReadPointer (1, from) };
            std::array<float*, 2> o{ out.getWritePointer (0), out.getWritePointer (1) };
            size_t left = (size_t) (n - from);
            while (left > 0)
            {
                auto const [used, written] =
                    clock.process (in.data(), left, o.data(), (size_t) out.getNumSamples());
                w2->writeFromAudioSampleBuffer (out, 0, (int) written);
                left -= used;
                in[0] += used;
                in[1] += used;
            }
        }
    }
    if (! partOne.moveFileTo (micOne) || ! partTwo.moveFileTo (micTwo))
        throw std::runtime_error ("cannot move the microphone pair into place");
}
} // namespace

int main (int argc, char** argv)
{
    int const minutes = argc > 1 ? std::max (4, std::atoi (argv[1])) : 60;
    auto const dir =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantorell-bench");
    dir.createDirectory();
    auto const micOne = dir.getChildFile ("align-" + juce::String (minutes) + "min-1.wav");
    auto const micTwo = dir.getChildFile ("align-" + juce::String (minutes) + "min-2.wav");
    if (! micOne.existsAsFile() || ! micTwo.existsAsFile())
        makePair (minutes, micOne, micTwo);
    bench::warmCache (micOne);
    bench::warmCache (micTwo);

    double const decode = bench::seconds (
        [&]
        {
            for (auto const& f : { micOne, micTwo })
                if (std::system (("ffmpeg -v error -nostdin -i '" + f.getFullPathName() + "' -f null -")
                                     .toRawUTF8()) != 0)
                    throw std::runtime_error ("ffmpeg failed");
        });

    std::atomic<bool> cancel{ false };
    std::vector<VoiceTrack> tracks;
    double const inspect = bench::seconds (
        [&]
        {
            for (auto const& f : { micOne, micTwo })
                tracks.push_back (inspectTrack (f, cancel, {}));
        });
    AlignmentResult result;
    double const align = bench::seconds ([&] { result = alignTracks (tracks, cancel, {}); });

    auto const& t = result.tracks[1];
    double const offsetError = t.offset - secondStart;
    // Where the end of the second file lands, estimated minus true.
    double const endError =
        offsetError + t.duration * (1.0 / (1.0 + t.driftPpm * 1e-6) - 1.0 / (1.0 + driftPpm * 1e-6));
    std::printf (
        "2 tracks of %d min, 48 kHz stereo: bleed -16 dB, 20 ms both ways; track 2 starts %.0f s in, "
        "%.0f ppm fast\n",
        minutes, secondStart, driftPpm);
    std::printf ("ffmpeg decode of both:  %7.2f s\n", decode);
    std::printf ("inspectTrack, both:     %7.2f s   ratio %.2fx\n", inspect, inspect / decode);
    std::printf ("alignTracks:            %7.2f s   ratio %.2fx (target < 10 s)\n", align, align / decode);
    std::printf (
        "offset %.5f s (error %+.3f ms), drift %.3f ppm (error %+.3f ppm), end of track 2 off by %+.3f ms, "
        "confidence %.2f\n%s\n",
        t.offset, offsetError * 1000.0, t.driftPpm, t.driftPpm - driftPpm, endError * 1000.0,
        result.confidence[1], result.message.toRawUTF8());
    return 0;
}
