#include "ContentModelReference.h"
#include "Fixtures.h"
#include "measure/ContentClassifier.h"
#include "measure/ContentDecisions.h"
#include "measure/ContentModel.h"

using namespace vantorell;
using CT = ContentType;

namespace
{
SpectralFeatures features (double speechBand, double flux, double flatness, double peakConcentration = 0.1,
                           double high = 0.05, double low = 0.05, double side = 0.0)
{
    SpectralFeatures f;
    f.speechBandRatio = speechBand;
    f.spectralFlux = flux;
    f.spectralFlatness = flatness;
    f.peakConcentration = peakConcentration;
    f.highBandRatio = high;
    f.lowBandRatio = low;
    f.sideEnergyRatio = side;
    f.valid = true;
    return f;
}

Analysis analysisOf (std::vector<Window> windows)
{
    Analysis a;
    a.sampleRate = 48000;
    a.channels = 2;
    for (size_t i = 0; i < windows.size(); ++i)
        windows[i].start = 0.1 * (double) i;
    a.duration = 0.1 * (double) windows.size();
    a.windows = std::move (windows);
    return a;
}

Window window (double rmsDb, double peakDb, SpectralFeatures f = {})
{
    Window w;
    w.rmsDb = rmsDb;
    w.peak = (float) std::pow (10.0, peakDb / 20.0);
    w.features = f;
    return w;
}
} // namespace

// The engine evaluates the model exactly as the training tool did on the same inputs.
TEST (ContentModel, ScoresMatchTheTrainingTool)
{
    for (auto const& r : test::contentReferences)
    {
        auto const s = detail::contentScores (r.inputs);
        EXPECT_NEAR (s.speech, r.speech, 1e-4);
        EXPECT_NEAR (s.music, r.music, 1e-4);
    }
    EXPECT_GE (std::size (test::contentReferences), 20u);
}

TEST (ContentModel, InputNamesAndCount)
{
    Analysis a;
    a.windows.resize (3);
    auto const view = contentModelView (a);
    ASSERT_EQ (view.names.size(), (size_t) detail::contentInputCount);
    EXPECT_EQ (view.names.front(), "cepstrum1");
    ASSERT_EQ (view.inputs.size(), 3u);
    EXPECT_EQ (view.inputs[0].size(), (size_t) detail::contentInputCount);
}

TEST (ContentDecisions, SmoothingIsAMeanOverHalfASecond)
{
    std::vector<detail::ContentScores> raw (30);
    raw[15] = { 1.0, 0.5 };
    auto const s = detail::smoothScores (raw);
    EXPECT_NEAR (s[15].speech, 1.0 / 11, 1e-12);
    EXPECT_NEAR (s[10].music, 0.5 / 11, 1e-12);
    EXPECT_DOUBLE_EQ (s[9].speech, 0.0);
    EXPECT_DOUBLE_EQ (s[21].speech, 0.0);

    std::vector<detail::ContentScores> edge (4, { 1.0, 0.0 });
    edge[0] = { 0.0, 0.0 };
    EXPECT_NEAR (detail::smoothScores (edge)[0].speech, 0.75, 1e-12) << "only existing windows count";
}

TEST (ContentDecisions, PresenceHasHysteresis)
{
    std::vector<detail::ContentScores> s;
    for (double v : { 0.5, 0.56, 0.45, 0.41, 0.39, 0.5, 0.55 })
        s.push_back ({ v, 1.0 - v });
    auto const p = detail::presence (s);
    bool const speech[] = { false, true, true, true, false, false, true };
    bool const music[] = { false, false, false, false, true, true, false }; // surer under speech
    for (size_t i = 0; i < s.size(); ++i)
    {
        EXPECT_EQ (p[i].first, speech[i]) << i;
        EXPECT_EQ (p[i].second, music[i]) << i;
    }
}

TEST (ContentDecisions, PausesAreRunsOfQuietNonSpeech)
{
    std::vector<Window> w (20);
    std::vector<detail::ContentScores> raw (20, { 0.9, 0.0 });
    for (auto& x : w)
        x.rmsDb = -20.0;
    for (size_t i : { 3u, 4u, 5u, 10u, 11u, 12u, 13u, 16u })
    {
        w[i].rmsDb = -45.0;
        raw[i].speech = 0.1;
    }
    w[16].rmsDb = -35.0; // not deep enough, and alone
    auto const p = detail::pauses (w, raw);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ (p[i], i >= 10 && i <= 13) << i << ": a three-window gap stays inside the phrase";
}

// The floor is the level under which a tenth of the sounding windows lie; silent windows and
// windows without a spectral frame do not count.
TEST (ContentDecisions, NoiseFloorIsTheTenthPercentileOfSoundingWindows)
{
    std::vector<Window> w (30);
    for (size_t i = 0; i < w.size(); ++i)
    {
        w[i].rmsDb = i < 10 ? -90.0 : -60.0 + (double) (i - 10);
        w[i].features.valid = true;
    }
    w[29].features.valid = false;
    EXPECT_DOUBLE_EQ (detail::noiseFloor (w), -59.0);
    EXPECT_DOUBLE_EQ (detail::noiseFloor (std::vector<Window> (3)), -80.0) << "nothing sounds";
}

// In a noisy recording the floor lies only 15-20 dB under the voice: runs at the floor are
// pauses all the same, runs above it are not.
TEST (ContentDecisions, PausesAtTheNoiseFloor)
{
    std::vector<Window> w (20);
    std::vector<detail::ContentScores> raw (20, { 0.9, 0.0 });
    for (auto& x : w)
        x.rmsDb = -40.0;
    for (size_t i = 4; i < 9; ++i)
    {
        w[i].rmsDb = -57.0; // 17 dB under the voice, at the floor
        raw[i].speech = 0.05;
    }
    for (size_t i = 12; i < 17; ++i)
    {
        w[i].rmsDb = -50.0; // 10 dB under the voice, 9 dB over the floor
        raw[i].speech = 0.05;
    }
    auto const without = detail::pauses (w, raw);
    auto const with = detail::pauses (w, raw, -59.0);
    for (size_t i = 0; i < 20; ++i)
    {
        EXPECT_FALSE (without[i]) << i << ": not 20 dB deep";
        EXPECT_EQ (with[i], i >= 4 && i < 9) << i;
    }
}

// A phrase's decay stays speech for up to 0.6 s while it is audible over the floor and does not
// rise again; it takes the confidence of the speech it continues.
TEST (ContentDecisions, PhraseTailsHoldSpeech)
{
    double const levels[] = { -20, -20, -30, -38, -45, -49, -52, -54, -56, -60, -66, -66, -40 };
    size_t const n = std::size (levels);
    std::vector<Window> w (n);
    std::vector<std::pair<bool, bool>> present (n, { false, false });
    std::vector<bool> pause (n, false);
    std::vector<detail::ContentScores> smoothed (n, { 0.3, 0.0 });
    for (size_t i = 0; i < n; ++i)
        w[i].rmsDb = levels[i];
    present[0] = present[1] = present[12] = { true, false };
    smoothed[1].speech = 0.9;
    auto const tail = detail::phraseTails (w, present, pause, smoothed, -66.0);
    for (size_t i = 0; i < n; ++i)
    {
        bool const inTail = i >= 2 && i <= 7; // six windows at most
        EXPECT_EQ (tail[i] >= 0.0, inTail) << i;
        if (inTail)
        {
            EXPECT_DOUBLE_EQ (tail[i], 0.9) << i;
        }
    }

    // Music ends a tail; a rise of more than 3 dB does too.
    present[3] = { false, true };
    EXPECT_LT (detail::phraseTails (w, present, pause, smoothed, -66.0)[3], 0.0);
    present[3] = { false, false };
    w[4].rmsDb = -34.0;
    auto const risen = detail::phraseTails (w, present, pause, smoothed, -66.0);
    EXPECT_GE (risen[3], 0.0);
    EXPECT_LT (risen[4], 0.0);
    EXPECT_LT (risen[5], 0.0) << "a broken tail does not resume";

    // Read backwards, the same windows in reverse order give the same values, in their own order:
    // the onset of a phrase.
    std::vector<Window> const rw (w.rbegin(), w.rend());
    std::vector<std::pair<bool, bool>> const rp (present.rbegin(), present.rend());
    std::vector<bool> const rq (pause.rbegin(), pause.rend());
    std::vector<detail::ContentScores> const rs (smoothed.rbegin(), smoothed.rend());
    auto const onset = detail::phraseTails (rw, rp, rq, rs, -66.0, true);
    ASSERT_EQ (onset.size(), n);
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ (onset[i], risen[n - 1 - i]) << i;
}

TEST (ContentDecisions, LabelsFollowTheTwoDecisions)
{
    struct Case
    {
        char const* name;
        double level;
        bool valid;
        detail::ContentScores raw, smoothed;
        bool speech, music, pause, atFloor;
        CT content;
        double confidence;
    };
    // clang-format off
    Case const cases[] = {
        { "speech",                          -20, true,  { 0.9, 0.1 }, { 0.8, 0.1 },  true,  false, false, false, CT::Speech,    0.8 },
        { "speech over music",               -20, true,  { 0.9, 0.7 }, { 0.8, 0.7 },  true,  true,  false, false, CT::Mixed,     0.7 },
        { "music",                           -20, true,  { 0.1, 0.9 }, { 0.1, 0.9 },  false, true,  false, false, CT::Music,     0.9 },
        { "a pause inside speech",           -50, true,  { 0.1, 0.0 }, { 0.7, 0.0 },  true,  false, true,  false, CT::Quiet,     0.9 },
        { "a gap inside a phrase",           -50, true,  { 0.1, 0.0 }, { 0.7, 0.0 },  true,  false, false, false, CT::Speech,    0.7 },
        { "a pause under a music bed",       -50, true,  { 0.1, 0.8 }, { 0.7, 0.8 },  true,  true,  true,  false, CT::Mixed,     0.7 },
        { "a pause at the noise floor",      -58, true,  { 0.1, 0.9 }, { 0.5, 0.9 },  true,  true,  true,  true,  CT::Quiet,     0.9 },
        { "field noise between phrases",     -58, true,  { 0.1, 0.9 }, { 0.2, 0.9 },  false, true,  true,  true,  CT::Quiet,     0.9 },
        { "hum through a long silence",      -58, true,  { 0.1, 0.9 }, { 0.2, 0.9 },  false, true,  false, true,  CT::Quiet,     0.9 },
        { "room tone",                       -55, true,  { 0.1, 0.1 }, { 0.2, 0.1 },  false, false, false, false, CT::Quiet,     0.9 },
        { "loud and neither",                -20, true,  { 0.1, 0.1 }, { 0.2, 0.1 },  false, false, false, false, CT::Effects,   0.8 },
        { "loud and undecided",              -20, true,  { 0.4, 0.1 }, { 0.35, 0.1 }, false, false, false, false, CT::Uncertain, 0.25 },
        { "digital silence",                 -90, true,  { 0.9, 0.0 }, { 0.9, 0.0 },  true,  false, false, false, CT::Quiet,     1.0 },
        { "no spectral frame",               -20, false, { 0.9, 0.0 }, { 0.9, 0.0 },  true,  false, false, false, CT::Quiet,     1.0 },
    };
    // clang-format on
    for (auto const& c : cases)
    {
        Window w;
        w.rmsDb = c.level;
        w.features.valid = c.valid;
        auto const [content, confidence] =
            detail::label (w, c.raw, c.smoothed, c.speech, c.music, c.pause, c.atFloor);
        EXPECT_EQ (content, c.content) << c.name;
        EXPECT_NEAR (confidence, c.confidence, 1e-12) << c.name;
    }
}

namespace
{
/** Windows labelled from a string (S Speech, X Mixed, M Music, F Effects, u Uncertain, . Quiet),
    at a level of -25 dB unless given, with raw speech 0.9 on S and X and 0.1 elsewhere. */
struct Labelled
{
    std::vector<Window> w;
    std::vector<detail::ContentScores> raw, smoothed;

    explicit Labelled (std::string const& labels, double level = -25.0)
    {
        for (char c : labels)
        {
            Window x;
            x.rmsDb = level;
            x.features.valid = true;
            x.content = c == 'S'   ? CT::Speech
                        : c == 'X' ? CT::Mixed
                        : c == 'M' ? CT::Music
                        : c == 'F' ? CT::Effects
                        : c == 'u' ? CT::Uncertain
                                   : CT::Quiet;
            bool const voiced = c == 'S' || c == 'X';
            w.push_back (x);
            raw.push_back ({ voiced ? 0.9 : 0.1, c == 'X' || c == 'M' ? 0.9 : 0.1 });
            smoothed.push_back ({ voiced ? 0.8 : 0.2, c == 'X' || c == 'M' ? 0.8 : 0.2 });
        }
    }

    Labelled& levels (size_t from, size_t to, double db)
    {
        for (size_t i = from; i < to; ++i)
            w[i].rmsDb = db;
        return *this;
    }

    Labelled& rawSpeech (size_t from, size_t to, double p)
    {
        for (size_t i = from; i < to; ++i)
            raw[i].speech = p;
        return *this;
    }

    /** The labels after the region rules, with the noise floor at floorDb (dB) or unknown. */
    std::string after (std::optional<double> floorDb = std::nullopt)
    {
        detail::regionRules (w, raw, smoothed, floorDb);
        std::string out;
        for (auto const& x : w)
            out += x.content == CT::Speech      ? 'S'
                   : x.content == CT::Mixed     ? 'X'
                   : x.content == CT::Music     ? 'M'
                   : x.content == CT::Effects   ? 'F'
                   : x.content == CT::Uncertain ? 'u'
                                                : '.';
        return out;
    }
};
} // namespace

// A phrase's first syllable, heard as an effect or left undecided, joins the phrase.
TEST (ContentDecisions, OnsetsJoinTheirPhrase)
{
    EXPECT_EQ (Labelled ("..FuSSS").after(), "..SSSSS");
    EXPECT_EQ (Labelled ("FuSSS").after(), "SSSSS") << "at the start";
    EXPECT_EQ (Labelled ("MMFuSSS").after(), "MMFuSSS") << "music before it: an effect over music";
    EXPECT_EQ (Labelled ("..FFFFFSSS").after(), "..FFFFFSSS") << "too long for an onset";
    EXPECT_EQ (Labelled ("..FuMMM").after(), "..FuMMM") << "only before speech";
}

// Music heard under a voice whose pauses fall to the room's floor is not a bed.
TEST (ContentDecisions, MusicUnderAVoiceNeedsABedInItsPauses)
{
    // Pauses at the floor (-60) on both sides.
    auto room = []
    { return std::move (Labelled ("....XXXXXXXXSS....").levels (0, 4, -58).levels (14, 18, -58)); };
    EXPECT_EQ (room().after (-60), "....SSSSSSSSSS....");
    EXPECT_EQ (room().after(), "....XXXXXXXXSS....") << "no floor rules on a loud floor";
    EXPECT_EQ (room().levels (0, 4, -40).after (-60), "MMMMXXXXXXXXSS....")
        << "a pause over the floor: the bed";
    // A stretch of 4 windows inside the voice that the model hears as no speech, 20 dB over the floor.
    EXPECT_EQ (room().rawSpeech (6, 10, 0.1).levels (6, 10, -40).after (-60), "....XXXXXXXXSS....");
    EXPECT_EQ (room().rawSpeech (6, 9, 0.1).levels (6, 9, -40).after (-60), "....SSSSSSSSSS....")
        << "three windows are a gap between words";

    // Music after the voice is heard as a bed.
    auto bed = Labelled ("....XXXXXXMMMM").levels (0, 4, -58);
    EXPECT_EQ (bed.after (-60), "....XXXXXXMMMM");
    // Music more than 3 s into a voice from the nearest pause keeps its label.
    std::string const far = "...." + std::string (31, 'S') + "XXXXX";
    EXPECT_EQ (Labelled (far).levels (0, 4, -58).after (-60), far);
    std::string const near = "...." + std::string (29, 'S') + "XXXXX";
    EXPECT_EQ (Labelled (near).levels (0, 4, -58).after (-60), "...." + std::string (34, 'S'));
}

// Over a bed the voice's first and last words lag in the smoothed decision; where the level
// stands well over the bed alone, the voice is there.
TEST (ContentDecisions, VoiceEdgesOverABed)
{
    auto entry = [] { return std::move (Labelled ("MMMMMMMMXXXXXX").levels (0, 5, -30).levels (5, 8, -20)); };
    EXPECT_EQ (entry().after(), "MMMMMXXXXXXXXX");
    EXPECT_EQ (entry().levels (4, 5, -25).after(), "MMMMMMMMXXXXXX") << "a beat 5 dB under: no step";
    EXPECT_EQ (entry().levels (5, 6, -29).after(), "MMMMMMXXXXXXXX") << "a weak first window stays";
    EXPECT_EQ (entry().levels (5, 6, -27).after(), "MMMMMXXXXXXXXX") << "3 dB over the bed: a first breath";
    EXPECT_EQ (Labelled ("MMMMMMMMSSSSSS").levels (0, 5, -30).levels (5, 8, -20).after(), "MMMMMXXXSSSSSS")
        << "next to a voice labelled Speech, music and voice: Mixed";
    EXPECT_EQ (Labelled ("MMMXXXXXX").levels (0, 3, -20).after(), "MMMXXXXXX") << "steady level: singing";

    // The voice's decay after its last word, up to 1 s; longer, it is the music's own.
    auto release = [] (size_t windows)
    {
        return std::move (
            Labelled ("XXXX" + std::string (15, 'M')).levels (4, 19, -35).levels (4, 4 + windows, -20));
    };
    EXPECT_EQ (release (8).after(), "XXXX" + std::string (8, 'X') + std::string (7, 'M'));
    EXPECT_EQ (release (12).after(), "XXXX" + std::string (15, 'M'));
}

// Where the voice's label runs on over the bed after its last word (the model no longer hears a
// voice there), the bed takes it back; the window after the word is its decay.
TEST (ContentDecisions, VoiceLabelsEndWithTheVoice)
{
    auto runOn = [] (size_t lastLoud, std::string const& labels = "XXXXXXXXXXMMMMM")
    {
        return std::move (Labelled (labels)
                              .levels (0, labels.size(), -35)
                              .levels (0, lastLoud + 1, -15)
                              .rawSpeech (lastLoud + 1, labels.size(), 0.3));
    };
    EXPECT_EQ (runOn (5).after(), "XXXXXXXMMMMMMMM");
    EXPECT_EQ (runOn (9).after(), "XXXXXXXXXXMMMMM") << "the voice reaches the music";
    EXPECT_EQ (runOn (8).after(), "XXXXXXXXXXMMMMM") << "one window of decay";
    EXPECT_EQ (runOn (0, "XXXXXXXXXXXXXXXMMMMM").after(), "XXXXXXXXXXXXXXXMMMMM")
        << "no step within 1 s: a quiet voice, left alone";
    EXPECT_EQ (runOn (5).rawSpeech (7, 10, 0.9).after(), "XXXXXXXXXXMMMMM")
        << "the model sure of the voice to its end: music before a voice may be louder than it";
    EXPECT_EQ (runOn (5, "SSSSSSSSSSMMMMM").after(), "SSSSSSSSSSMMMMM")
        << "a voice alone: the music after it may be louder than its last word";
}

// A bed between phrases that the model still hears as a voice holds a steady level well under
// the phrases; syllables do not.
TEST (ContentDecisions, SteadyBedsBetweenPhrasesAreMusic)
{
    // Phrases moving like syllables around a bed the model hears as a voice with some doubt.
    auto between = [] (size_t bedWindows, double bedDb, double wobbleDb = 0.0, double bedSpeech = 0.5)
    {
        Labelled x (std::string (5, 'X') + std::string (bedWindows, 'X') + std::string (5, 'X'));
        for (size_t i = 0; i < x.w.size(); ++i)
        {
            bool const bed = i >= 5 && i < 5 + bedWindows;
            x.w[i].rmsDb = bed ? bedDb + (i % 2 ? wobbleDb : 0.0) : (i % 2 ? -10.0 : -18.0);
            x.raw[i].speech = bed && i % 2 ? bedSpeech : 0.9;
        }
        return x;
    };
    auto const phrase = std::string (5, 'X');
    EXPECT_EQ (between (12, -32).after(), phrase + std::string (12, 'M') + phrase);
    EXPECT_EQ (between (12, -32).after (-60), std::string (22, 'X'))
        << "the recording falls to a room: as likely a quiet, even voice";
    EXPECT_EQ (between (9, -32).after(), std::string (19, 'X')) << "shorter than a second";
    EXPECT_EQ (between (12, -21).after(), std::string (22, 'X')) << "a quiet voice, 11 dB under";
    EXPECT_EQ (between (12, -32, 5.0).after(), std::string (22, 'X')) << "moving like syllables";
    EXPECT_EQ (between (12, -32, 0.0, 0.9).after(), std::string (22, 'X'))
        << "the model sure of a voice throughout: a steady voice";
}

// A short word between silences, which the smoothing diluted, is speech where the model is sure.
TEST (ContentDecisions, ShortWordsTheModelIsSureOf)
{
    EXPECT_EQ (Labelled ("....uuu....").rawSpeech (4, 7, 0.9).after(), "....SSS....");
    EXPECT_EQ (Labelled ("....FFF....").rawSpeech (4, 7, 0.9).after(), "....SSS....");
    EXPECT_EQ (Labelled ("....uu.....").rawSpeech (4, 6, 0.9).after(), "....uu.....") << "two windows";
    EXPECT_EQ (Labelled ("....uuu....").rawSpeech (4, 7, 0.7).after(), "....uuu....") << "not sure";
    EXPECT_EQ (Labelled ("....MMM....").rawSpeech (4, 7, 0.9).after(), "....MMM....") << "music stays";
}

// A bed fading in before a voice, or out after music, sounds over the room: it is music, and the
// voice's label that lags into it gives way to it.
TEST (ContentDecisions, FadesBesideMusicAreMusic)
{
    // The room, the bed fading in at -45 dB, the voice's label lagging into it, the voice.
    auto fadeIn = [] (char voice)
    {
        std::string const v (6, voice);
        return std::move (Labelled ("............SSSS" + v + "MMMM")
                              .rawSpeech (12, 16, 0.3)
                              .levels (0, 6, -58)
                              .levels (6, 16, -45)
                              .levels (16, 22, -20)
                              .levels (17, 18, -28)
                              .levels (19, 20, -28)
                              .levels (22, 26, -35));
    };
    EXPECT_EQ (fadeIn ('X').after (-60), "......MMMMMMMMMS" + std::string (6, 'X') + "MMMM");
    EXPECT_EQ (fadeIn ('S').after (-60), "............SSSS" + std::string (6, 'S') + "MMMM")
        << "no bed under the voice";
    EXPECT_EQ (fadeIn ('X').after(), "............SSSS" + std::string (6, 'X') + "MMMM")
        << "the room unknown";

    std::string const music (10, 'M');
    EXPECT_EQ (Labelled (music + "......").levels (10, 13, -45).levels (13, 16, -58).after (-60),
               music + "MMM...");
}

// Short rests and doubts inside music belong to it; long ones, or the room's floor, do not.
TEST (ContentDecisions, ShortBreaksInsideMusicAreMusic)
{
    std::string const music (10, 'M');
    EXPECT_EQ (Labelled (music + "uuu" + music).after(), music + "MMM" + music);
    EXPECT_EQ (Labelled (music + "..." + music).after(), music + "MMM" + music);
    EXPECT_EQ (Labelled (music + "..." + music).levels (10, 13, -58).after (-60), music + "..." + music)
        << "silence at the floor stays Quiet";
    EXPECT_EQ (Labelled (music + "..." + music).levels (10, 13, -90).after(), music + "..." + music)
        << "digital silence stays Quiet";
    std::string const longBreak (16, 'u');
    EXPECT_EQ (Labelled (music + longBreak + music).after(), music + longBreak + music);
    EXPECT_EQ (Labelled ("MMMMMMMMM..." + music).after(), "MMMMMMMMM..." + music)
        << "nine windows of music do not carry it";
    EXPECT_EQ (Labelled (music + "uuSuu" + music).after(), music + "uuSuu" + music);
}

TEST (Classify, CancelBeforeAnyLabelIsWritten)
{
    std::vector<Window> w (2500, window (-20, -17, features (0.8, 0.3, 0.3)));
    auto a = analysisOf (w);
    std::atomic<bool> cancel{ true };
    test::expectError ([&] { TrainedContentClassifier().classify (a, cancel); }, "Cancelled");
    EXPECT_EQ (a.windows[0].content, CT::Uncertain);
    EXPECT_TRUE (a.regions.empty());
}

TEST (Classify, ContentNames)
{
    EXPECT_STREQ (contentName (CT::Speech), "Speech");
    EXPECT_STREQ (contentName (CT::Quiet), "Quiet / ambience");
    EXPECT_STREQ (contentName (CT::Uncertain), "Uncertain");
    EXPECT_STREQ (contentName ((CT) 17), "Uncertain");
    EXPECT_STREQ (contentName ((CT) -1), "Uncertain");
}

// Real speech from espeak-ng is mostly labelled speech; a steady chord is labelled music.
TEST (Classify, GeneratedSpeechAndMusic)
{
    test::TempDir tmp;
    auto const speech = test::makeSpeech (
        tmp.file ("speech.wav"), "Welcome back to the show. Today we talk about the history of radio, "
                                 "and how small stations found their voice in the age of the internet.");
    if (! speech.existsAsFile())
        GTEST_SKIP() << "espeak-ng or sox missing";
    std::atomic<bool> cancel{ false };
    auto const a = Engine().analyze (speech, cancel, {}, true);
    EXPECT_GT (a.speechSeconds, 0.4 * a.duration)
        << "speech seconds " << a.speechSeconds << " of " << a.duration;

    auto const chord =
        test::writeWav (tmp.file ("chord.wav"), 48000, 2, 10 * 48000,
                        [] (int, juce::int64 i)
                        {
                            double const t = (double) i / 48000.0;
                            double v = 0.0;
                            for (double f : { 220.0, 277.18, 329.63, 440.0 })
                                v += 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * f * t);
                            return (float) v;
                        });
    auto const m = Engine().analyze (chord, cancel, {}, true);
    int music = 0;
    for (auto const& w : m.windows)
        music += w.content == CT::Music ? 1 : 0;
    EXPECT_GT (music, (int) m.windows.size() * 8 / 10);
    EXPECT_DOUBLE_EQ (m.speechSeconds, 0.0);
}
