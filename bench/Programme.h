#pragma once

// A long speech-like test programme for the benchmarks, generated once and kept in the
// temporary directory: talk (a buzzy voice-band source under a syllable envelope) at two
// levels 10 dB apart, pauses of 0.3 to 3 s, and a 30 s music bed every ten minutes.

#include "io/AudioWriter.h"
#include "vantorell/Engine.h"

#include <cmath>
#include <cstdio>
#include <sys/resource.h>

namespace vantorell::bench
{

/** Peak resident memory of this process so far, MiB. */
inline double peakResidentMiB()
{
    rusage u{};
    getrusage (RUSAGE_SELF, &u);
    return (double) u.ru_maxrss / 1024.0;
}

/** Returns the programme file, writing it first when it is not there yet. Different seeds give
    different programmes (other pauses, levels and pitches). */
inline juce::File programme (int minutes = 60, int seed = 1234)
{
    auto const dir =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantorell-bench");
    dir.createDirectory();
    auto const file = dir.getChildFile ("programme-" + juce::String (minutes) + "min" +
                                        (seed == 1234 ? juce::String() : "-" + juce::String (seed)) + ".wav");
    if (file.existsAsFile())
        return file;

    std::fprintf (stderr, "Writing %d-minute benchmark programme to %s ...\n", minutes,
                  file.getFullPathName().toRawUTF8());
    auto const partial = file.getSiblingFile (file.getFileName() + ".part");
    {
        constexpr double rate = 48000.0;
        auto w = detail::writer (partial, rate, 2, 16);
        juce::int64 const total = (juce::int64) minutes * 60 * (juce::int64) rate;
        juce::AudioBuffer<float> buf (2, 8192);
        juce::Random random (seed);

        double phase = 0.0, pitch = 140.0, lowpass = 0.0, level = 0.1, syllable = 0.0;
        juce::int64 segmentLeft = 0;
        bool talking = false;
        double const twoPi = juce::MathConstants<double>::twoPi;

        for (juce::int64 pos = 0; pos < total; pos += 8192)
        {
            int const n = (int) std::min<juce::int64> (8192, total - pos);
            for (int i = 0; i < n; ++i)
            {
                juce::int64 const p = pos + i;
                double const t = (double) p / rate;
                if (segmentLeft-- <= 0)
                {
                    talking = ! talking;
                    double const seconds =
                        talking ? 2.0 + 6.0 * random.nextDouble() : 0.3 + 2.7 * random.nextDouble();
                    segmentLeft = (juce::int64) (seconds * rate);
                    pitch = 110.0 + 100.0 * random.nextDouble();
                    level = random.nextBool() ? 0.25 : 0.08; // two voices 10 dB apart
                }

                double const inMinute = std::fmod (t, 600.0);
                float l = 0.0f, r = 0.0f;
                if (inMinute >= 300.0 && inMinute < 330.0)
                {
                    double v = 0.0;
                    for (double f : { 220.0, 277.18, 329.63, 440.0 })
                        v += 0.06 * std::sin (twoPi * f * t);
                    l = (float) (v + 0.02 * std::sin (twoPi * 110.0 * t));
                    r = (float) (v - 0.02 * std::sin (twoPi * 110.0 * t));
                }
                else if (talking)
                {
                    phase += pitch * (1.0 + 0.05 * std::sin (twoPi * 0.7 * t)) / rate;
                    phase -= std::floor (phase);
                    double const buzz = 2.0 * phase - 1.0 + 0.3 * (random.nextDouble() - 0.5);
                    lowpass += 0.25 * (buzz - lowpass);
                    syllable = std::sin (twoPi * 4.0 * t);
                    double const envelope = syllable > 0.0 ? syllable * syllable : 0.05;
                    l = r = (float) (level * envelope * lowpass);
                }
                else
                {
                    l = r = (float) (0.0005 * (random.nextDouble() - 0.5));
                }
                buf.setSample (0, i, l);
                buf.setSample (1, i, r);
            }
            if (! w->writeFromAudioSampleBuffer (buf, 0, n))
                throw std::runtime_error ("benchmark programme write failed");
        }
    }
    if (! partial.moveFileTo (file))
        throw std::runtime_error ("cannot move the benchmark programme into place");
    return file;
}

/** Reads the whole file once so that timed passes find it in the page cache. */
inline void warmCache (juce::File const& f)
{
    juce::FileInputStream in (f);
    std::vector<char> chunk (1 << 20);
    while (! in.isExhausted())
        in.read (chunk.data(), (int) chunk.size());
}

/** Wall-clock seconds of fn(). */
template <typename Fn>
double seconds (Fn&& fn)
{
    auto const start = juce::Time::getMillisecondCounterHiRes();
    fn();
    return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
}

} // namespace vantorell::bench
