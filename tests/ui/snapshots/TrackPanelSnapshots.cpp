// The track panel as the main window shows it: inside a window background with the window's look.

#include "LookAndFeel.h"
#include "Snapshots.h"
#include "TrackPanel.h"

#include <cmath>

namespace vantorell::ui
{
namespace
{
// Stands in for the main view: its look on the whole tree and the window background around the panel.
class PanelHost : public juce::Component
{
public:
    PanelHost (std::vector<VoiceTrack> const& tracks, int panelWidth = 900, int panelHeight = 520)
    {
        background = applyPaletteTo (look).background;
        setLookAndFeel (&look);
        addAndMakeVisible (panel);
        setSize (panelWidth + 16, panelHeight + 16);
        panel.setBounds (getLocalBounds().reduced (8));
        panel.setTracks (tracks);
    }

    ~PanelHost() override { setLookAndFeel (nullptr); }

    void paint (juce::Graphics& g) override { g.fillAll (background); }

private:
    VantorellLook look;
    juce::Colour background;
    TrackPanel panel;
};

// Peaks of a speech-like recording: syllables of 0.15..0.3 s grouped into phrases with pauses,
// the level wandering from phrase to phrase and an occasional peak above full scale.
std::vector<float> speechOverview (int values, double duration, int seed, double talkShare)
{
    juce::Random random (seed);
    std::vector<float> overview ((size_t) values, 0.0f);
    double const secondsPerValue = duration / values;
    double t = random.nextDouble() * 2.0;
    while (t < duration)
    {
        double const phrase = 1.5 + random.nextDouble() * 4.0;
        float const level = 0.35f + random.nextFloat() * 0.55f;
        for (double end = std::min (duration, t + phrase); t < end;)
        {
            double const syllable = 0.15 + random.nextDouble() * 0.15;
            float const peak =
                level * (0.6f + random.nextFloat() * 0.5f) + (random.nextInt (40) == 0 ? 0.4f : 0.0f);
            for (int i = (int) (t / secondsPerValue); i < values && i * secondsPerValue < t + syllable; ++i)
            {
                double const phase = (i * secondsPerValue - t) / syllable;
                auto const shape =
                    (float) std::sin (juce::MathConstants<double>::pi * juce::jlimit (0.0, 1.0, phase));
                overview[(size_t) i] = std::max (overview[(size_t) i], std::min (1.2f, peak * shape));
            }
            t += syllable + random.nextDouble() * 0.08;
        }
        t += (0.4 + random.nextDouble() * 2.5) / talkShare;
    }
    for (auto& v : overview)
        v = std::max (v, 0.01f + 0.015f * random.nextFloat()); // room noise
    return overview;
}

VoiceTrack track (juce::String const& name, double offset, double duration, double volumeDb, bool muted,
                  int seed, double talkShare)
{
    VoiceTrack t;
    t.file = juce::File ("/recordings/episode-42").getChildFile (name);
    t.offset = offset;
    t.duration = duration;
    t.volumeDb = volumeDb;
    t.muted = muted;
    t.sampleRate = 48000.0;
    t.channels = 1;
    t.overview = speechOverview (2048, duration, seed, talkShare);
    return t;
}

SnapshotCase const
    threeTracks ("TrackPanel-three-tracks",
                 []
                 {
                     return std::make_unique<PanelHost> (std::vector<VoiceTrack>{
                         track ("host-studio-mic.wav", 0.0, 96.0, 0.0, false, 7, 1.0),
                         track ("guest-anna.wav", 12.5, 78.0, 2.5, true, 19, 0.8),
                         track ("guest-remote-recording.mp3", -8.25, 100.0, -4.8, false, 31, 0.6) });
                 });

// The height the main window gives the panel: more rows than fit, so the list scrolls.
SnapshotCase const scrolling (
    "TrackPanel-scrolling",
    []
    {
        return std::make_unique<PanelHost> (
            std::vector<VoiceTrack>{ track ("host.wav", 0.0, 1800.0, 0.0, false, 3, 1.0),
                                     track ("guest-1.wav", 0.5, 1790.0, 1.0, false, 5, 0.7),
                                     track ("guest-2.wav", 0.0, 1805.0, -2.0, false, 11, 0.7),
                                     track ("producer-talkback.wav", 600.0, 240.0, -9.0, true, 13, 0.3) },
            904, 300);
    });

SnapshotCase const empty ("TrackPanel-empty",
                          [] { return std::make_unique<PanelHost> (std::vector<VoiceTrack>{}); });

} // namespace
} // namespace vantorell::ui
