#include "Fixtures.h"
#include "denoise/Denoising.h"
#include "denoise/HighPass.h"
#include "denoise/HumDetector.h"
#include "denoise/HumRemover.h"
#include "denoise/NoiseReducer.h"

#include <algorithm>
#include <random>

using namespace vantorell;
using namespace vantorell::detail;

namespace
{
constexpr double rate = 48000.0;
constexpr double pi = juce::MathConstants<double>::pi;

/** Mains hum whose fundamental moves linearly from startHz to endHz over the given seconds, with
    harmonics 1..levelsDb.size() at the given levels (dBFS, -200 for none), over white noise. */
std::vector<float> hum (double seconds, double startHz, double endHz, std::vector<double> const& levelsDb,
                        double noiseDb, unsigned seed = 7)
{
    auto const n = (size_t) (seconds * rate);
    std::vector<float> x (n);
    std::mt19937 random (seed);
    std::normal_distribution<double> gauss (0.0, std::pow (10.0, noiseDb / 20.0));
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        double const f = startHz + (endHz - startHz) * (double) i / (double) n;
        double v = gauss (random);
        for (size_t k = 0; k < levelsDb.size(); ++k)
            v += std::sqrt (2.0) * std::pow (10.0, levelsDb[k] / 20.0) * std::sin ((double) (k + 1) * phase);
        x[i] = (float) v;
        phase += 2.0 * pi * f / rate;
    }
    return x;
}

/** Power of x at frequency hz over [first, first + n), by correlation with a sine and a cosine. */
double toneDb (std::vector<float> const& x, size_t first, size_t n, double hz)
{
    double s = 0.0, c = 0.0;
    for (size_t i = first; i < first + n; ++i)
    {
        double const w = 0.5 - 0.5 * std::cos (2.0 * pi * (double) (i - first) / (double) n);
        s += w * x[i] * std::sin (2.0 * pi * hz * (double) i / rate);
        c += w * x[i] * std::cos (2.0 * pi * hz * (double) i / rate);
    }
    return 10.0 * std::log10 ((s * s + c * c) / ((double) n * (double) n) + 1e-30);
}

double rmsDb (std::vector<float> const& x, size_t first, size_t n)
{
    double sum = 0.0;
    for (size_t i = first; i < first + n; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (sum / (double) n + 1e-30);
}

/** Feeds x to a detector as pauses of two seconds every five seconds. */
HumProfile detect (std::vector<float> const& x, HumRemoval mode)
{
    HumDetector detector (rate);
    for (size_t first = 0; first + (size_t) (2 * rate) <= x.size(); first += (size_t) (5 * rate))
        detector.addPause ((double) first / rate, x.data() + first, (int) (2 * rate));
    return detector.finish (mode);
}

void runThrough (std::vector<float>& x, std::function<void (juce::AudioBuffer<float>&, int)> const& fn)
{
    for (size_t first = 0; first < x.size(); first += 4096)
    {
        int const n = (int) std::min<size_t> (4096, x.size() - first);
        float* channels[] = { x.data() + first };
        juce::AudioBuffer<float> view (channels, 1, n);
        fn (view, n);
    }
}
/** A voice-like sound: harmonics 1..24 (falling 6 dB per octave) of a fundamental gliding around
    startHz, in syllables about a fifth of a second long, peaking near peakDb dBFS. */
std::vector<float> voice (double seconds, double startHz, double peakDb)
{
    auto const n = (size_t) (seconds * rate);
    std::vector<float> x (n);
    double const amplitude = std::pow (10.0, peakDb / 20.0);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        double const t = (double) i / rate;
        double const f =
            startHz * (1.0 + 0.15 * std::sin (2.0 * pi * 0.7 * t) + 0.05 * std::sin (2.0 * pi * 3.1 * t));
        double const syllable = std::pow (std::sin (pi * 2.6 * t), 2.0);
        double v = 0.0;
        for (int k = 1; k <= 24 && k * f < 0.45 * rate; ++k)
            v += std::sin ((double) k * phase) / k;
        x[i] = (float) (amplitude * 0.5 * syllable * v);
        phase += 2.0 * pi * f / rate;
    }
    return x;
}

/** x through a hum remover, with its delay taken off. */
std::vector<float> withoutHum (std::vector<float> x, HumProfile const& profile)
{
    HumRemover remover (profile, rate, 1);
    auto const delay = (size_t) remover.latency();
    auto const n = x.size();
    x.resize (n + delay, 0.0f);
    runThrough (x, [&] (juce::AudioBuffer<float>& b, int frames) { remover.process (b, frames); });
    return { x.begin() + (std::ptrdiff_t) delay, x.end() };
}

/** Energy of x under hz (a zero-phase fourth-order low-pass by windowed sinc), dB. */
double lowBandDb (std::vector<float> const& x, size_t first, size_t n, double hz)
{
    int const half = 2048;
    std::vector<double> taps ((size_t) (2 * half + 1));
    for (int i = -half; i <= half; ++i)
    {
        double const sinc = i == 0 ? 2.0 * hz / rate : std::sin (2.0 * pi * hz * i / rate) / (pi * i);
        taps[(size_t) (i + half)] = sinc * (0.5 + 0.5 * std::cos (pi * i / half));
    }
    double sum = 0.0;
    for (size_t i = first; i < first + n; i += 7)
    {
        double y = 0.0;
        for (int j = -half; j <= half; ++j)
            y += taps[(size_t) (j + half)] * x[i + (size_t) j];
        sum += y * y;
    }
    return 10.0 * std::log10 (sum + 1e-30);
}
} // namespace

TEST (HumDetector, FindsTheMainsFrequencyAndItsHarmonics)
{
    struct Case
    {
        char const* name;
        double startHz, endHz;
        std::vector<double> levelsDb;
        HumRemoval mode;
        double mainsHz;        // expected; 0 none
        size_t leastHarmonics; // expected at least
    };
    std::vector<double> const buzz{ -50.0, -56.0, -52.0, -62.0, -60.0 };
    for (auto const& c : {
             Case{ "50 Hz", 50.15, 50.15, buzz, HumRemoval::Auto, 50.0, 4 },
             Case{ "60 Hz", 59.8, 59.8, buzz, HumRemoval::Auto, 60.0, 4 },
             Case{ "fundamental only", 49.9, 49.9, { -55.0 }, HumRemoval::Auto, 50.0, 1 },
             Case{ "no hum", 50.0, 50.0, {}, HumRemoval::Auto, 0.0, 0 },
             // A machine's lone tone at 120 Hz is not taken for the second harmonic of 60 Hz.
             Case{ "lone tone", 60.0, 60.0, { -200.0, -50.0 }, HumRemoval::Auto, 0.0, 0 },
             Case{ "forced 60 without hum", 60.0, 60.0, {}, HumRemoval::Mains60, 60.0, 4 },
             Case{ "off", 50.0, 50.0, buzz, HumRemoval::Off, 0.0, 0 },
         })
    {
        auto const profile = detect (hum (40.0, c.startHz, c.endHz, c.levelsDb, -70.0), c.mode);
        EXPECT_EQ (profile.mainsHz, c.mainsHz) << c.name;
        EXPECT_GE (profile.harmonics.size(), c.leastHarmonics) << c.name;
        if (c.mainsHz > 0.0 && ! c.levelsDb.empty())
        {
            EXPECT_NEAR (profile.meanFundamental(), c.startHz, 0.02) << c.name;
        }
        if (c.mainsHz == 0.0)
        {
            EXPECT_TRUE (profile.harmonics.empty()) << c.name;
        }
    }
}

TEST (HumDetector, AVoiceBesideAHarmonicDoesNotPullTheFundamental)
{
    // Every other pause ends in a word whose harmonic lies 1.5 Hz over the third hum harmonic.
    auto x = hum (40.0, 50.1, 50.1, { -50.0, -56.0, -52.0, -62.0, -60.0 }, -70.0);
    for (size_t first = 0; first + (size_t) (2 * rate) <= x.size(); first += (size_t) (10 * rate))
        for (size_t i = first; i < first + (size_t) (2 * rate); ++i)
            x[i] += (float) (0.03 * std::sin (2.0 * pi * 151.8 * (double) i / rate));
    auto const profile = detect (x, HumRemoval::Auto);
    ASSERT_EQ (profile.mainsHz, 50.0);
    for (auto const& p : profile.track)
        EXPECT_NEAR (p.hz, 50.1, 0.01) << p.seconds << " s";
}

TEST (HumDetector, TracksADriftingFundamental)
{
    double const seconds = 60.0;
    auto const x = hum (seconds, 49.3, 50.7, { -50.0, -55.0, -55.0 }, -70.0);
    auto const profile = detect (x, HumRemoval::Auto);
    ASSERT_EQ (profile.mainsHz, 50.0);
    for (double t : { 1.0, 15.0, 31.0, 46.0 })
        EXPECT_NEAR (profile.fundamentalAt (t), 49.3 + 1.4 * t / seconds, 0.03) << t;
}

TEST (HumRemover, TakesTheHarmonicsAndLeavesTheVoiceFundamental)
{
    double const seconds = 60.0;
    std::vector<double> const levels{ -40.0, -46.0, -44.0, -52.0, -50.0 };
    auto x = hum (seconds, 49.5, 50.5, levels, -80.0);
    // A voice's fundamental between the second and third harmonic, steady.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += (float) (0.05 * std::sin (2.0 * pi * 123.0 * (double) i / rate));
    auto const before = x;

    auto const profile = detect (x, HumRemoval::Auto);
    ASSERT_TRUE (HumRemover (profile, rate, 1).active());
    x = withoutHum (x, profile);

    // Measured over a second where the fundamental is known, well past the filters' start.
    for (double t : { 12.0, 33.0, 51.0 })
    {
        auto const first = (size_t) (t * rate), n = (size_t) rate;
        double const f0 = 49.5 + (t + 0.5) / seconds;
        for (size_t k = 1; k <= levels.size(); ++k)
            EXPECT_LT (toneDb (x, first, n, k * f0), toneDb (before, first, n, k * f0) - 30.0)
                << "harmonic " << k << " at " << t << " s";
        EXPECT_NEAR (toneDb (x, first, n, 123.0), toneDb (before, first, n, 123.0), 0.2) << t;
    }
}

TEST (NoiseReducer, LowersNoiseInPausesByTheStrengthAndNeverToSilence)
{
    struct Case
    {
        NoiseReduction strength;
        double reductionDb;
    };
    // White, and low rumble-like noise made by smoothing white noise.
    for (bool rumble : { false, true })
        for (auto c : { Case{ NoiseReduction::Light, 6.0 }, Case{ NoiseReduction::Medium, 12.0 },
                        Case{ NoiseReduction::Strong, 18.0 } })
        {
            double const seconds = 12.0;
            auto x = hum (seconds, 50.0, 50.0, {}, -50.0, 3);
            if (rumble)
                for (size_t i = 1; i < x.size(); ++i)
                    x[i] = 0.98f * x[i - 1] + 0.2f * x[i];
            auto const before = x;
            std::vector<Passage> passages ((size_t) (seconds * 10), Passage::Pause);
            NoiseReducer reducer (rate, 1, c.strength, passages, 0.1);
            float const* start[] = { x.data() };
            reducer.learnPause (start, (int) rate);
            runThrough (x, [&] (juce::AudioBuffer<float>& b, int n) { reducer.process (b, n); });

            auto const first = (size_t) (2 * rate), n = (size_t) (8 * rate);
            double const reduction = rmsDb (before, first, n) - rmsDb (x, first, n);
            EXPECT_GE (reduction, c.reductionDb - 0.5) << c.reductionDb << (rumble ? " rumble" : " hiss");
            EXPECT_LE (reduction, c.reductionDb + 3.0) << c.reductionDb << (rumble ? " rumble" : " hiss");
        }
}

TEST (NoiseReducer, KeepsAVoiceOverTheNoise)
{
    double const seconds = 12.0;
    auto x = hum (seconds, 50.0, 50.0, {}, -60.0, 5);
    std::vector<Passage> passages ((size_t) (seconds * 10), Passage::Pause);
    // Seconds 4..10 carry a voice-like tone complex at -20 dBFS.
    for (size_t w = 40; w < 100; ++w)
        passages[w] = Passage::Voice;
    std::vector<float> voice (x.size());
    for (size_t i = (size_t) (4 * rate); i < (size_t) (10 * rate); ++i)
        for (int k = 1; k <= 8; ++k)
            voice[i] += (float) (0.03 / k * std::sin (2.0 * pi * 140.0 * k * (double) i / rate));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += voice[i];
    auto const before = x;

    NoiseReducer reducer (rate, 1, NoiseReduction::Strong, passages, 0.1);
    float const* start[] = { x.data() };
    reducer.learnPause (start, (int) (3 * rate));
    runThrough (x, [&] (juce::AudioBuffer<float>& b, int n) { reducer.process (b, n); });
    int const delay = reducer.latency();

    auto const first = (size_t) (5 * rate), n = (size_t) (4 * rate);
    for (int k = 1; k <= 8; ++k)
        EXPECT_NEAR (toneDb (x, first + (size_t) delay, n, 140.0 * k), toneDb (before, first, n, 140.0 * k),
                     1.0)
            << "harmonic " << k;
}

TEST (NoiseReducer, OffOnlyDelays)
{
    auto x = hum (3.0, 50.0, 50.0, { -30.0 }, -40.0);
    auto const before = x;
    NoiseReducer reducer (rate, 1, NoiseReduction::Off, {}, 0.1);
    runThrough (x, [&] (juce::AudioBuffer<float>& b, int n) { reducer.process (b, n); });
    size_t const delay = (size_t) reducer.latency();
    for (size_t i = delay; i < x.size(); i += 97)
        ASSERT_NEAR (x[i], before[i - delay], 1e-5f) << i;
}

TEST (HighPass, TakesRumbleAndKeepsTheVoice)
{
    for (auto [hz, changeDb, within] : { std::tuple{ 20.0, -48.0, 2.0 }, std::tuple{ 80.0, -3.0, 0.2 },
                                         std::tuple{ 200.0, 0.0, 0.2 }, std::tuple{ 1000.0, 0.0, 0.1 } })
    {
        std::vector<float> x (48000);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = (float) (0.1 * std::sin (2.0 * pi * hz * (double) i / rate));
        auto const before = x;
        HighPass filter (rate, 1, 80.0);
        runThrough (x, [&] (juce::AudioBuffer<float>& b, int n) { filter.process (b, n); });
        EXPECT_NEAR (rmsDb (x, 24000, 24000) - rmsDb (before, 24000, 24000), changeDb, within) << hz;
    }
}

TEST (Passages, PausesAreQuietWindowsAwayFromTheirEdges)
{
    Analysis a;
    using C = ContentType;
    for (auto c :
         { C::Speech, C::Quiet, C::Quiet, C::Quiet, C::Music, C::Mixed, C::Quiet, C::Quiet, C::Quiet,
           C::Quiet, C::Quiet, C::Quiet, C::Quiet, C::Quiet, C::Quiet, C::Quiet, C::Quiet, C::Speech })
    {
        Window w;
        w.start = 0.1 * (double) a.windows.size();
        w.content = c;
        w.rmsDb = -60.0;
        a.windows.push_back (w);
    }
    a.windows[10].rmsDb = -120.0; // digital silence is not room tone
    auto const p = passagesOf (a);
    using P = Passage;
    std::vector<Passage> const expected{ P::Voice, P::Voice, P::Pause, P::Voice, P::Music, P::Music,
                                         P::Voice, P::Pause, P::Pause, P::Voice, P::Voice, P::Voice,
                                         P::Pause, P::Pause, P::Pause, P::Pause, P::Voice, P::Voice };
    EXPECT_EQ (p, expected);
}

TEST (HumDetector, FindsHumUnderAVoiceWithoutPauses)
{
    // Stretches of speech throughout: the hum's harmonics stand still while the voice's move.
    struct Case
    {
        char const* name;
        double humDb;   // level of each harmonic, dBFS; -200 for none
        double mainsHz; // expected
    };
    for (auto const& c : { Case{ "60 Hz under a voice", -40.0, 60.0 },
                           Case{ "50 Hz under a voice", -40.0, 50.0 }, Case{ "a voice alone", -200.0, 0.0 } })
    {
        double const f0 = c.mainsHz > 0.0 ? c.mainsHz + 0.2 : 50.0;
        auto x = hum (40.0, f0, f0, std::vector<double> (6, c.humDb), -70.0);
        auto const v = voice (40.0, 118.0, -14.0);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += v[i];
        HumDetector detector (rate);
        detector.addPause (0.0, x.data(), (int) x.size());
        auto const profile = detector.finish (HumRemoval::Auto);
        EXPECT_EQ (profile.mainsHz, c.mainsHz) << c.name;
        if (c.mainsHz > 0.0)
        {
            EXPECT_GE (profile.harmonics.size(), 4u) << c.name;
            EXPECT_NEAR (profile.meanFundamental(), f0, 0.05) << c.name;
        }
    }
}

TEST (HumRemover, TurnsNoPhase)
{
    // Only the hum's sinusoids are taken: a voice whose harmonics lie between the hum's comes out
    // sample for sample as it went in (notches would turn the phase of everything near them).
    double const seconds = 12.0;
    std::vector<float> clean ((size_t) (seconds * rate));
    for (size_t i = 0; i < clean.size(); ++i)
        for (int k = 1; k <= 8; ++k)
            clean[i] += (float) (0.05 / k * std::sin (2.0 * pi * 137.0 * k * (double) i / rate + k));
    auto x = hum (seconds, 50.1, 50.1, { -36.0, -42.0, -40.0, -48.0, -46.0, -50.0, -52.0, -54.0 }, -90.0);
    auto const profile = detect (x, HumRemoval::Auto);
    ASSERT_EQ (profile.mainsHz, 50.0);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += clean[i];
    auto const out = withoutHum (x, profile);

    auto const first = (size_t) (2 * rate), n = (size_t) (8 * rate);
    double error = 0.0, energy = 0.0;
    for (size_t i = first; i < first + n; ++i)
    {
        error += ((double) out[i] - clean[i]) * ((double) out[i] - clean[i]);
        energy += (double) clean[i] * clean[i];
    }
    EXPECT_LT (10.0 * std::log10 (error / energy), -30.0) << "what differs from the clean voice";
    EXPECT_NEAR (lowBandDb (out, first, n, 300.0), lowBandDb (clean, first, n, 300.0), 0.1);
}

TEST (HumRemover, FollowsAFundamentalTheProfileMisses)
{
    // The fundamental measured under speech can be off by hundredths of a hertz (a tenth of a hertz
    // at the eighth harmonic) and the mains drifts: the remover follows the hum itself, in the
    // pauses and under the voice between them, and what it takes is the hum, not the voice.
    struct Case
    {
        char const* name;
        double fromHz, toHz; // the hum's fundamental over the stretch
        double profileHz;    // the fundamental the profile gives
    };
    double const seconds = 30.0;
    std::vector<double> const levels{ -36.0, -42.0, -40.0, -50.0, -44.0, -54.0, -48.0, -58.0 };
    // A voice for three seconds in every five, the rest a pause.
    auto v = voice (seconds, 118.0, -20.0);
    std::vector<Passage> passages ((size_t) (seconds * 10), Passage::Voice);
    for (size_t i = 0; i < v.size(); ++i)
        if (std::fmod ((double) i / rate, 5.0) >= 3.0)
        {
            v[i] = 0.0f;
            passages[i * 10 / (size_t) rate] = Passage::Pause;
        }
    for (auto const& c : { Case{ "0.05 Hz above the profile", 50.05, 50.05, 50.0 },
                           Case{ "0.06 Hz below the profile", 59.94, 59.94, 60.0 },
                           Case{ "drifting by 0.3 Hz", 49.85, 50.15, 50.0 } })
    {
        auto const buzz = hum (seconds, c.fromHz, c.toHz, levels, -90.0);
        std::vector<float> x (buzz.size());
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = buzz[i] + v[i];
        HumProfile profile;
        profile.mainsHz = c.profileHz > 55.0 ? 60.0 : 50.0;
        profile.harmonics = { 1, 2, 3, 4, 5, 6, 7, 8 };
        profile.track = { { 0.0, c.profileHz } };
        HumRemover remover (profile, rate, 1, passages, 0.1);
        auto const delay = (size_t) remover.latency();
        auto out = x;
        out.resize (x.size() + delay, 0.0f);
        runThrough (out, [&] (juce::AudioBuffer<float>& b, int frames) { remover.process (b, frames); });
        out.erase (out.begin(), out.begin() + (std::ptrdiff_t) delay);
        std::vector<float> error (x.size());
        for (size_t i = 0; i < x.size(); ++i)
            error[i] = out[i] - v[i];

        // In pauses (from 3.1 s in each five) by 30 dB; under the voice (from 0.5 s in each five,
        // where it passes over the harmonics 20 to 30 dB louder than them, masking them) by 6 dB.
        for (double t : { 8.1, 18.1, 5.5, 15.5, 25.5 })
        {
            auto const first = (size_t) (t * rate), n = (size_t) (1.8 * rate);
            double const f0 = c.fromHz + (c.toHz - c.fromHz) * (t + 0.9) / seconds;
            double const least = t - std::floor (t / 5.0) * 5.0 > 3.0 ? 30.0 : 6.0;
            for (size_t k = 1; k <= levels.size(); ++k)
                EXPECT_LT (toneDb (error, first, n, k * f0), toneDb (buzz, first, n, k * f0) - least)
                    << c.name << ", harmonic " << k << " at " << t << " s";
        }
        // What differs from the voice below 300 Hz (the hum left and the voice taken) stays 20 dB
        // under it: the voice's low band moves by less than a decibel.
        auto const first = (size_t) (5 * rate), n = (size_t) (20 * rate);
        EXPECT_LT (lowBandDb (error, first, n, 300.0), lowBandDb (v, first, n, 300.0) - 20.0) << c.name;
    }
}

TEST (Denoising, FindsAndRemovesHumUnderVoicesWithoutAnyPause)
{
    // Labels without a quiet window: the hum is sought under the voices and removed everywhere.
    test::TempDir tmp;
    double const seconds = 20.0;
    auto x = hum (seconds, 60.1, 60.1, { -40.0, -46.0, -44.0, -52.0 }, -75.0);
    auto const v = voice (seconds, 125.0, -14.0);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += v[i];
    auto const input = test::writeWav (
        tmp.file ("in.wav"), rate, 1, (juce::int64) x.size(),
        [&] (int, juce::int64 i) { return x[(size_t) i]; }, 24);
    Analysis labels;
    for (int w = 0; w < (int) (seconds * 10); ++w)
    {
        Window window;
        window.start = 0.1 * w;
        window.content = ContentType::Speech;
        window.rmsDb = -30.0;
        labels.windows.push_back (window);
    }
    Settings settings;
    settings.humRemoval = HumRemoval::Auto;
    std::atomic<bool> cancel{ false };
    auto const report = denoiseFile (input, tmp.file ("out.wav"), labels, settings, cancel, {});
    EXPECT_EQ (report.humHz, 60.0);
    auto const out = test::readAll (tmp.file ("out.wav"))[0];
    ASSERT_EQ (out.size(), x.size());
    auto const first = (size_t) (4 * rate), n = (size_t) (12 * rate);
    for (int k = 1; k <= 4; ++k)
        EXPECT_LT (toneDb (out, first, n, k * 60.1) - toneDb (v, first, n, k * 60.1),
                   toneDb (x, first, n, k * 60.1) - toneDb (v, first, n, k * 60.1) - 6.0)
            << "harmonic " << k;
}

TEST (Denoising, HumUnderVoicesAndNoiseInPausesLeaveTheVoice)
{
    // The hum's fit delays what the reducer sees: the reducer must still know a voice from a pause.
    test::TempDir tmp;
    double const seconds = 30.0;
    auto x = hum (seconds, 50.04, 50.04, { -40.0, -46.0, -44.0, -52.0 }, -60.0);
    auto v = voice (seconds, 125.0, -14.0);
    Analysis labels;
    for (int w = 0; w < (int) (seconds * 10); ++w)
    {
        Window window;
        window.start = 0.1 * w;
        bool const pause = std::fmod (0.1 * w, 5.0) >= 3.0;
        window.content = pause ? ContentType::Quiet : ContentType::Speech;
        window.rmsDb = pause ? -45.0 : -25.0;
        labels.windows.push_back (window);
    }
    for (size_t i = 0; i < x.size(); ++i)
    {
        if (std::fmod ((double) i / rate, 5.0) >= 3.0)
            v[i] = 0.0f;
        x[i] += v[i];
    }
    auto const input = test::writeWav (
        tmp.file ("in.wav"), rate, 1, (juce::int64) x.size(),
        [&] (int, juce::int64 i) { return x[(size_t) i]; }, 24);
    Settings settings;
    settings.humRemoval = HumRemoval::Auto;
    settings.noiseReduction = NoiseReduction::Medium;
    std::atomic<bool> cancel{ false };
    auto const report = denoiseFile (input, tmp.file ("out.wav"), labels, settings, cancel, {});
    EXPECT_EQ (report.humHz, 50.0);
    auto const out = test::readAll (tmp.file ("out.wav"))[0];
    ASSERT_EQ (out.size(), x.size());
    for (double t : { 10.5, 20.5 })
    {
        auto const first = (size_t) (t * rate), n = (size_t) (2 * rate);
        EXPECT_NEAR (rmsDb (out, first, n), rmsDb (v, first, n), 1.0) << "the voice at " << t << " s";
        EXPECT_NEAR (lowBandDb (out, first, n, 300.0), lowBandDb (v, first, n, 300.0), 1.0)
            << "the voice below 300 Hz at " << t << " s";
    }
    auto const pause = (size_t) (18.2 * rate), n = (size_t) (1.6 * rate);
    EXPECT_LT (rmsDb (out, pause, n), rmsDb (x, pause, n) - 12.0) << "the pause";
    for (int k = 1; k <= 4; ++k)
        EXPECT_LT (toneDb (out, pause, n, k * 50.04), toneDb (x, pause, n, k * 50.04) - 30.0)
            << "harmonic " << k;
}
