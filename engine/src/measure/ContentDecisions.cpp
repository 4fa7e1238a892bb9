#include "measure/ContentDecisions.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>

namespace vantorell
{

namespace
{
// Decisions from the model's probabilities
constexpr double silentWindowDb = -80.0;     // windows quieter than this are Quiet without asking the model
constexpr int smoothingRadius = 5;           // windows on each side of the probability mean (+-0.5 s)
constexpr double presentOn = 0.55;           // smoothed probability at which speech or music starts
constexpr double presentOff = 0.4;           // smoothed probability under which it stops (hysteresis)
constexpr double underSpeechOn = 0.8;        // smoothed music probability at which music starts under speech
constexpr double underSpeechOff = 0.65;      // and under which it stops there
constexpr double quietWindowDb = -45.0;      // with neither present, a window under this level is Quiet
constexpr double uncertainFrom = 0.3;        // with neither present, a larger probability leaves it Uncertain
constexpr double pauseSpeechMax = 0.3;       // a window inside speech with less raw speech probability ...
constexpr double pauseDepthDb = 20.0;        // ... that lies this far under its loudest neighbour is a pause
constexpr double uncertainConfidence = 0.25; // confidence of every Uncertain label
constexpr int pauseContextRadius = 15;       // windows on each side searched for the loudest neighbour
constexpr int shortestPause = 4;             // fewer such windows in a row are a gap inside a phrase
constexpr double floorPercentile = 0.1; // the noise floor is this quantile of the sounding windows' levels
constexpr double loudestRoomFloorDb =
    -45.0;                          // a louder floor is a bed or a master, not room tone: no floor rules
constexpr double nearFloorDb = 6.0; // a window this close to the noise floor is room tone, hum or hiss
constexpr double floorPauseDepthDb =
    10.0;                                // ... and a pause when it lies this far under its loudest neighbour
constexpr int tailWindows = 6;           // a phrase's decay may hold speech this many windows after it
constexpr double tailAboveFloorDb = 6.0; // while it stays this far over the noise floor
constexpr double tailRiseDb = 3.0;       // and does not rise by more than this from window to window
constexpr int bedContextWindows = 30;    // a voice's own pauses are sought this far before and after it (3 s)
constexpr double bedOverFloorDb = 12.0;  // a gap in a voice this far over the floor holds a bed, not the room
constexpr int musicBridgeWindows = 15; // Quiet or Uncertain stretches up to this long inside music are music
constexpr int musicBridgeAnchor = 10;  // when at least this much music lies on either side (1 s)
constexpr double voiceStepDb = 6.0; // a voice entering or leaving a bed raises or lowers the level this much
constexpr int voiceEntryWindows = 10; // over at most this many windows (1 s, the smoothing's lag and more)
constexpr int bedPeakWindows = 3;     // the bed's level is the loudest of this many windows beyond the voice
constexpr int onsetWindows = 4;       // a doubtful sound this short between a quiet and speech is the onset
constexpr int decayWindows = 1;       // a voice cut back keeps this many windows of decay
constexpr double decayStepDb = 3.0;   // music beside a voice this far over the bed is its decay
constexpr double sureSpeech = 0.8;    // raw speech probability of a window the model is sure of
constexpr int shortWordWindows = 3;   // so many sure windows in a row are a word
constexpr int steadyBedWindows = 10;  // a bed between phrases holds its level this long (1 s)
constexpr double steadyStepDb = 6.0;  // moving no more than this from window to window
constexpr double steadyMeanStepDb = 2.0; // and this on average, where syllables move it more
constexpr double bedUnderVoiceDb = 12.0; // and lies this far under the phrases on both sides
constexpr double bedDoubtShare = 0.25;   // and the model doubts a voice in this share of it at least
} // namespace

namespace detail
{
bool sounding (Window const& w) noexcept
{
    return w.rmsDb >= silentWindowDb && w.features.valid;
}

std::vector<ContentScores> smoothScores (std::vector<ContentScores> const& raw)
{
    int const n = (int) raw.size();
    std::vector<ContentScores> out ((size_t) n);
    ContentScores sum;
    int count = 0;
    // A running sum over the window i-radius .. i+radius.
    for (int j = 0; j < std::min (n, smoothingRadius); ++j, ++count)
    {
        sum.speech += raw[(size_t) j].speech;
        sum.music += raw[(size_t) j].music;
    }
    for (int i = 0; i < n; ++i)
    {
        int const enter = i + smoothingRadius, leave = i - smoothingRadius - 1;
        if (enter < n)
        {
            sum.speech += raw[(size_t) enter].speech;
            sum.music += raw[(size_t) enter].music;
            ++count;
        }
        if (leave >= 0)
        {
            sum.speech -= raw[(size_t) leave].speech;
            sum.music -= raw[(size_t) leave].music;
            --count;
        }
        out[(size_t) i] = { sum.speech / count, sum.music / count };
    }
    return out;
}

std::vector<std::pair<bool, bool>> presence (std::vector<ContentScores> const& smoothed)
{
    std::vector<std::pair<bool, bool>> out;
    out.reserve (smoothed.size());
    bool speech = false, music = false;
    for (auto const& s : smoothed)
    {
        speech = speech ? s.speech >= presentOff : s.speech >= presentOn;
        // Under a voice the model hears music in some clean voices too, so it must be surer.
        if (speech)
            music = music ? s.music >= underSpeechOff : s.music >= underSpeechOn;
        else
            music = music ? s.music >= presentOff : s.music >= presentOn;
        out.push_back ({ speech, music });
    }
    return out;
}

double noiseFloor (std::vector<Window> const& w)
{
    std::vector<double> levels;
    levels.reserve (w.size());
    for (auto const& x : w)
        if (sounding (x))
            levels.push_back (x.rmsDb);
    if (levels.empty())
        return silentWindowDb;
    auto const k = (size_t) (floorPercentile * (double) (levels.size() - 1));
    std::nth_element (levels.begin(), levels.begin() + (std::ptrdiff_t) k, levels.end());
    return levels[k];
}

std::vector<bool> pauses (std::vector<Window> const& w, std::vector<ContentScores> const& raw,
                          std::optional<double> floorDb)
{
    int const n = (int) w.size();
    std::vector<bool> out ((size_t) n, false);
    for (int i = 0; i < n; ++i)
    {
        double loudest = -100.0;
        for (int j = std::max (0, i - pauseContextRadius); j <= std::min (n - 1, i + pauseContextRadius); ++j)
            loudest = std::max (loudest, w[(size_t) j].rmsDb);
        double const level = w[(size_t) i].rmsDb;
        // In a noisy recording the floor lies less than pauseDepthDb under the voice; a window at
        // the floor and well under its neighbours is a pause all the same.
        bool const deep = level < loudest - pauseDepthDb ||
                          (floorDb && level < *floorDb + nearFloorDb && level < loudest - floorPauseDepthDb);
        out[(size_t) i] = raw[(size_t) i].speech < pauseSpeechMax && deep;
    }
    // Gaps inside a phrase stay speech: only runs of shortestPause windows or more are pauses.
    for (int start = 0; start < n;)
    {
        int end = start;
        while (end < n && out[(size_t) end] == out[(size_t) start])
            ++end;
        if (out[(size_t) start] && end - start < shortestPause)
            std::fill (out.begin() + start, out.begin() + end, false);
        start = end;
    }
    return out;
}

std::vector<double> phraseTails (std::vector<Window> const& w,
                                 std::vector<std::pair<bool, bool>> const& present,
                                 std::vector<bool> const& inPause, std::vector<ContentScores> const& smoothed,
                                 double floorDb, bool backwards)
{
    std::vector<double> out (w.size(), -1.0);
    int since = tailWindows;
    double previous = 0.0, confidence = 0.0;
    for (size_t step = 0; step < w.size(); ++step)
    {
        size_t const i = backwards ? w.size() - 1 - step : step;
        double const level = w[i].rmsDb;
        if (present[i].first && ! present[i].second && ! inPause[i])
        {
            since = 0;
            previous = level;
            confidence = smoothed[i].speech;
        }
        else if (since < tailWindows && ! present[i].second && level >= floorDb + tailAboveFloorDb &&
                 level <= previous + tailRiseDb)
        {
            ++since;
            previous = level;
            out[i] = confidence;
        }
        else
        {
            since = tailWindows;
        }
    }
    return out;
}

std::pair<ContentType, double> label (Window const& w, ContentScores raw, ContentScores smoothed, bool speech,
                                      bool music, bool inPause, bool atFloor)
{
    if (! sounding (w))
        return { ContentType::Quiet, 1.0 };
    // Noise at the recording's floor (brown field noise, hum) can sound like a pad to the model.
    bool const pause = inPause && (! music || atFloor);
    if (speech && ! pause)
        return music ? std::pair{ ContentType::Mixed, std::min (smoothed.speech, smoothed.music) }
                     : std::pair{ ContentType::Speech, smoothed.speech };
    // Without a voice, music heard at the recording's floor is the floor's own hum or noise.
    if (music && ! pause && ! atFloor)
        return { ContentType::Music, smoothed.music };
    double const strongest = std::max (smoothed.speech, smoothed.music);
    if (w.rmsDb < quietWindowDb || pause || atFloor)
        // At the floor only the model's speech speaks against Quiet.
        return { ContentType::Quiet, 1.0 - (atFloor ? raw.speech : std::max (raw.speech, raw.music)) };
    if (strongest > uncertainFrom)
        return { ContentType::Uncertain, uncertainConfidence };
    return { ContentType::Effects, 1.0 - strongest };
}

} // namespace detail

namespace
{
/** The labels of one analysis while the region rules edit them, with the questions they ask. */
class RegionEditor
{
public:
    RegionEditor (std::vector<Window>& windows, std::vector<detail::ContentScores> const& rawScores,
                  std::vector<detail::ContentScores> const& smoothedScores, std::optional<double> floor)
        : w (windows)
        , raw (rawScores)
        , smoothed (smoothedScores)
        , floorDb (floor)
        , n ((int) windows.size())
    {
    }

    void onsets();
    void shortWords();
    void bedsBetweenPhrases();
    void voiceEdges();
    void voicesOverTheRoom();
    void breaksInsideMusic();
    void fades();

private:
    std::vector<Window>& w;
    std::vector<detail::ContentScores> const& raw;
    std::vector<detail::ContentScores> const& smoothed;
    std::optional<double> const floorDb; // nothing when the recording never falls to a room
    int const n;

    bool inside (int i) const noexcept { return i >= 0 && i < n; }
    bool is (int i, ContentType c) const noexcept { return w[(size_t) i].content == c; }
    bool voiced (int i) const noexcept { return is (i, ContentType::Speech) || is (i, ContentType::Mixed); }
    bool doubtful (int i) const noexcept
    {
        return is (i, ContentType::Effects) || is (i, ContentType::Uncertain);
    }
    double levelOf (int i) const noexcept { return w[(size_t) i].rmsDb; }
    /** Whether the recording falls to a room whose floor was measured (the caller passes none
        when it does not: a bed or a master as loud as the voice runs throughout). */
    bool roomHeard() const noexcept { return floorDb && *floorDb > silentWindowDb; }
    /** Whether window i lies within nearFloorDb of the floor; never when the floor is unknown. */
    bool nearFloor (int i) const noexcept { return floorDb && levelOf (i) < *floorDb + nearFloorDb; }
    /** Whether window i stands margin dB or more over the floor; always when the floor is unknown
        (nothing quieter than the bed is heard). */
    bool overFloor (int i, double margin) const noexcept
    {
        return ! floorDb || levelOf (i) >= *floorDb + margin;
    }

    /** The first index at or after from (up to n) where inside(i) fails. */
    template <typename Inside>
    int runEnd (int from, Inside&& inside) const
    {
        while (from < n && inside (from))
            ++from;
        return from;
    }

    /** Labels windows [from, to) c, with the smoothed probabilities as confidence. */
    void relabel (int from, int to, ContentType c)
    {
        for (int i = from; i < to; ++i)
        {
            auto const& p = smoothed[(size_t) i];
            std::tie (w[(size_t) i].content, w[(size_t) i].confidence) =
                std::pair{ c, c == ContentType::Music   ? p.music
                              : c == ContentType::Mixed ? std::min (p.speech, p.music)
                                                        : p.speech };
        }
    }

    /** A Quiet window that sounds well over a known room floor: a fade, not the room. */
    bool fading (int i) const noexcept
    {
        return roomHeard() && is (i, ContentType::Quiet) && detail::sounding (w[(size_t) i]) &&
               overFloor (i, bedOverFloorDb);
    }

    /** Music at i, or a voice from i on (in the direction step) that is Mixed within a second:
        before that the decision of a voice over a bed lags. */
    bool carriesMusic (int i, int step) const noexcept
    {
        if (inside (i) && is (i, ContentType::Music))
            return true;
        for (int k = 0; k <= voiceEntryWindows && inside (i) && voiced (i); ++k, i += step)
            if (is (i, ContentType::Mixed))
                return true;
        return false;
    }

    /** The level of the loudest voiced window in [from, to), dB; nothing when there is none. */
    std::optional<double> loudestVoice (int from, int to) const noexcept
    {
        std::optional<double> loudest;
        for (int i = std::max (0, from); i < std::min (n, to); ++i)
            if (voiced (i))
                loudest = std::max (loudest.value_or (levelOf (i)), levelOf (i));
        return loudest;
    }

    /** The bed's level beyond window i in the direction step: the loudest of the next
        bedPeakWindows windows, all of which must pass isBed; none when fewer do. */
    template <typename IsBed>
    std::optional<double> bedBeyond (int i, int step, IsBed&& isBed) const
    {
        std::optional<double> bed;
        int beyond = 0;
        for (int j = i + step; inside (j) && beyond < bedPeakWindows && isBed (j); j += step, ++beyond)
            bed = std::max (bed.value_or (levelOf (j)), levelOf (j));
        return beyond == bedPeakWindows ? bed : std::nullopt;
    }

    void steadyRun (int a, int b);
    bool cutBack (int edge, int step);
    void settleEdge (int edge, int step);
    int floorAt (int from, int step) const;
};

// A phrase's first syllable, where the model has not yet heard enough to call it speech.
void RegionEditor::onsets()
{
    for (int start = 0; start < n;)
    {
        int const end = runEnd (start, [this] (int i) { return doubtful (i); });
        if (end > start && end - start <= onsetWindows && end < n && is (end, ContentType::Speech) &&
            (start == 0 || is (start - 1, ContentType::Quiet)))
            relabel (start, end, ContentType::Speech);
        start = std::max (end, start + 1);
    }
}

// A short word between silences: the mean over +-0.5 s dilutes it under the presence threshold
// although the model is sure of each of its windows.
void RegionEditor::shortWords()
{
    for (int start = 0; start < n;)
    {
        int const end =
            runEnd (start, [this] (int i) { return doubtful (i) && raw[(size_t) i].speech >= sureSpeech; });
        if (end - start >= shortWordWindows)
            relabel (start, end, ContentType::Speech);
        start = std::max (end, start + 1);
    }
}

// Between the phrases over a bed the model may still hear a voice (singing in the bed, or the
// smoothing's lag). Where the bed never stops (no room floor is heard), it shows as a level that
// holds steady, where syllables would move it, well under the voice on both sides. Where the
// recording falls to a room between phrases, such a stretch is as likely a quiet, even voice.
void RegionEditor::bedsBetweenPhrases()
{
    if (roomHeard())
        return;
    auto const music = [this] (int i) { return is (i, ContentType::Mixed) || is (i, ContentType::Music); };
    for (int start = 0; start < n;)
    {
        int const end = runEnd (start, music);
        for (int a = start; a < end;)
        {
            int b = a + 1;
            while (b < end && std::abs (levelOf (b) - levelOf (b - 1)) <= steadyStepDb)
                ++b;
            steadyRun (a, b);
            a = b;
        }
        start = std::max (end, start + 1);
    }
}

void RegionEditor::steadyRun (int a, int b)
{
    std::vector<double> levels;
    for (int i = a; i < b; ++i)
        levels.push_back (levelOf (i));
    auto const middle = levels.begin() + (std::ptrdiff_t) levels.size() / 2;
    std::nth_element (levels.begin(), middle, levels.end());
    double const bed = *middle;
    // A word's last or first syllable may join the run at either end; it stands over the bed.
    while (a < b && levelOf (a) >= bed + voiceStepDb)
        ++a;
    while (b > a && levelOf (b - 1) >= bed + voiceStepDb)
        --b;
    double moved = 0.0;
    int doubted = 0;
    for (int i = a; i < b; ++i)
    {
        moved += i > a ? std::abs (levelOf (i) - levelOf (i - 1)) : 0.0;
        doubted += raw[(size_t) i].speech < sureSpeech ? 1 : 0;
    }
    // A steady voice the model is sure of throughout is a voice, however quiet: a bed that sounds
    // like one (singing) still leaves the model in doubt here and there.
    bool const modelDoubts = doubted >= bedDoubtShare * (b - a);
    // A bed lies under a voice on both sides; without a voice on either it is left as it is.
    auto const before = loudestVoice (a - pauseContextRadius, a);
    auto const after = loudestVoice (b, b + pauseContextRadius);
    if (b - a >= steadyBedWindows && moved <= steadyMeanStepDb * (b - a - 1) && modelDoubts && before &&
        after && bed <= std::min (*before, *after) - bedUnderVoiceDb)
        for (int i = a; i < b; ++i)
            if (is (i, ContentType::Mixed))
                relabel (i, i + 1, ContentType::Music);
}

// Over a bed the smoothed speech decision lags the voice's first and last words. The voice shows
// where the level stands well over the bed alone beyond it (its louder moments, so that a beat is
// not taken for the bed); music that sounds like a voice without such a step is singing or a
// lead instrument.
void RegionEditor::voiceEdges()
{
    for (int start = 0; start < n;)
    {
        int const end = runEnd (start, [this] (int i) { return voiced (i); });
        if (end > start)
        {
            settleEdge (start, -1);
            settleEdge (end - 1, 1);
        }
        // What the voice grew into is settled with it, not taken for a voice of its own.
        start = std::max (runEnd (end, [this] (int i) { return voiced (i); }), start + 1);
    }
}

void RegionEditor::settleEdge (int edge, int step)
{
    auto const anything = [] (int) { return true; };
    int reach = edge;
    for (int k = 1; k <= voiceEntryWindows; ++k)
    {
        int const i = edge + k * step;
        if (! inside (i) || ! is (i, ContentType::Music))
            break;
        auto const bed = bedBeyond (i, step, anything);
        bool over = bed.has_value();
        for (int j = edge + step; over && j != i + step; j += step)
            over = levelOf (j) >= *bed + voiceStepDb;
        if (over)
            reach = i;
    }
    if (reach == edge && cutBack (edge, step))
        return;
    // Next to the voice its decay (or first breath) stands over the bed by less than a step.
    int const next = reach + step;
    if (inside (next) && is (next, ContentType::Music))
        if (auto const bed = bedBeyond (next, step, anything); bed && levelOf (next) >= *bed + decayStepDb)
            reach = next;
    if (reach != edge)
        relabel (std::min (edge + step, reach), std::max (edge + step, reach) + 1, ContentType::Mixed);
}

// Returns whether the voice's label ran on past its last word into the bed and was cut back.
bool RegionEditor::cutBack (int edge, int step)
{
    // Only a voice over a bed (Mixed within a second of its edge) is cut back: beyond it lies the
    // bed, as music or a fade. Music that follows a voice alone may be louder than its last word,
    // and a window beyond that the model is sure of as speech is more of the voice.
    if (! carriesMusic (edge, -step))
        return false;
    auto const bed = bedBeyond (edge, step,
                                [this] (int j) {
                                    return (is (j, ContentType::Music) || fading (j)) &&
                                           raw[(size_t) j].speech < sureSpeech;
                                });
    for (int k = 0; bed && k < voiceEntryWindows; ++k)
    {
        int const i = edge - k * step;
        if (! inside (i) || ! voiced (i))
            return false;
        // The voice ends where the level last stood over the bed's own range (windows beyond the
        // bed may still be the voice's, its tail labelled Music, so no full step is asked) or at
        // the last window the model is sure of as speech (music before a voice may be louder).
        if (levelOf (i) >= *bed + decayStepDb || raw[(size_t) i].speech >= sureSpeech)
        {
            // The window after it holds the word's decay, still heard over the bed.
            if (k <= decayWindows)
                return false;
            int const from = i + (1 + decayWindows) * step;
            relabel (std::min (from, edge), std::max (from, edge) + 1, ContentType::Music);
            return true;
        }
    }
    return false;
}

// A bed plays on between the phrases. Where the pauses on both sides of a stretch of music under
// a voice fall to the room's floor, that music is the voice's own colour or the room.
void RegionEditor::voicesOverTheRoom()
{
    for (int start = 0; start < n;)
    {
        int const end = runEnd (start, [this] (int i) { return is (i, ContentType::Mixed); });
        // Between the phrases inside the stretch (a pause's length without speech) a bed stands
        // well over the floor.
        bool bedInside = false;
        for (int i = start, gap = 0; i < end && ! bedInside; ++i)
        {
            bool const bedLike = raw[(size_t) i].speech < pauseSpeechMax && overFloor (i, bedOverFloorDb);
            gap = bedLike ? gap + 1 : 0;
            bedInside = gap >= shortestPause;
        }
        if (end > start && ! bedInside)
        {
            int const before = floorAt (start - 1, -1), after = floorAt (end, 1);
            if (std::max (before, after) == 1 && std::min (before, after) != 0)
                relabel (start, end, ContentType::Speech);
        }
        start = std::max (end, start + 1);
    }
}

// The nearest pause within reach on one side: -1 none, 0 it stays over the floor, 1 it reaches it.
int RegionEditor::floorAt (int from, int step) const
{
    int i = from;
    for (int seen = 0; inside (i) && voiced (i); i += step)
        if (++seen > bedContextWindows)
            return -1;
    if (! inside (i))
        return -1;
    for (; inside (i) && ! voiced (i); i += step)
        if (nearFloor (i))
            return 1;
    return 0;
}

// Short quiet or doubtful stretches inside music (a rest, a change of instruments) belong to it.
void RegionEditor::breaksInsideMusic()
{
    auto const music = [this] (int i) { return is (i, ContentType::Music); };
    auto const doubt = [this] (int i)
    {
        return (is (i, ContentType::Quiet) && overFloor (i, nearFloorDb) &&
                detail::sounding (w[(size_t) i])) ||
               is (i, ContentType::Uncertain);
    };
    for (int start = 0; start < n;)
    {
        int const musicEnd = runEnd (start, music);
        int const doubtEnd = runEnd (musicEnd, doubt);
        int const nextEnd = runEnd (doubtEnd, music);
        if (musicEnd - start >= musicBridgeAnchor && doubtEnd > musicEnd &&
            doubtEnd - musicEnd <= musicBridgeWindows && nextEnd - doubtEnd >= musicBridgeAnchor)
            relabel (musicEnd, doubtEnd, ContentType::Music);
        start = std::max (doubtEnd, start + 1);
    }
}

// A fade into or out of music, or of a bed under a voice, sounds well over the room where the
// model no longer hears the music; a pause's room tone does not.
void RegionEditor::fades()
{
    for (int start = 0; start < n;)
    {
        int const end = runEnd (start, [this] (int i) { return fading (i); });
        if (end > start && (carriesMusic (start - 1, -1) || carriesMusic (end, 1)))
            relabel (start, end, ContentType::Music);
        start = std::max (end, start + 1);
    }
}
} // namespace

namespace detail
{
void regionRules (std::vector<Window>& w, std::vector<ContentScores> const& raw,
                  std::vector<ContentScores> const& smoothed, std::optional<double> floorDb)
{
    RegionEditor labels (w, raw, smoothed, floorDb);
    labels.onsets();
    labels.shortWords();
    labels.bedsBetweenPhrases();
    labels.voiceEdges();
    labels.voicesOverTheRoom();
    labels.breaksInsideMusic();
    labels.fades();
}
} // namespace detail

} // namespace vantorell
