// Times previewTracks on four 30-minute voice tracks with bleed reduction on, against four
// single-file Engine::process runs on the same files, in the same run.

#include "Programme.h"
#include "vantorell/MixPreview.h"

using namespace vantorell;

int main (int argc, char** argv)
{
    int const minutes = argc > 1 ? std::max (1, std::atoi (argv[1])) : 30;
    std::vector<juce::File> files;
    // The seed is part of the file name, so four different seeds give four separate files with
    // different talk and pauses. Repeating a seed would return the same file twice.
    for (int seed : { 11, 22, 33, 44 })
        files.push_back (bench::programme (minutes, seed));
    for (auto const& f : files)
        bench::warmCache (f);

    std::atomic<bool> cancel{ false };
    auto const dir = files[0].getParentDirectory();
    double singles = 0.0;
    // Adds up the processing time alone; deleting each output falls outside the timed call and
    // keeps just one on disk at a time.
    for (size_t i = 0; i < files.size(); ++i)
    {
        auto const out = dir.getChildFile ("single-" + juce::String ((int) i) + ".wav");
        out.deleteFile();
        singles += bench::seconds ([&] { Engine().process (files[i], out, Settings(), cancel, {}); });
        out.deleteFile();
    }
    // Read before the mix, because the peak only rises: a higher reading afterwards is due to the
    // track inspection or the mix.
    double const rssSingles = bench::peakResidentMiB();

    std::vector<VoiceTrack> tracks;
    // Inspection is left out of the timing, so multi covers previewTracks alone.
    for (auto const& f : files)
        tracks.push_back (inspectTrack (f, cancel, {}));
    Settings s;
    s.bleedReduction = 2;
    MixPreview mix;
    double const multi = bench::seconds ([&] { mix = previewTracks (tracks, s, cancel, {}); });
    double const rssMix = bench::peakResidentMiB();

    std::printf ("4 tracks of %d min, 48 kHz stereo, bleed reduction balanced\n", minutes);
    std::printf ("four Engine::process runs: %7.2f s\n", singles);
    // The ratio is against the sum of the four runs: 80 s against 50 s prints 1.60x.
    std::printf ("previewTracks:             %7.2f s   ratio %.2fx (target <= 1.6x)\n", multi,
                 multi / singles);
    std::printf ("peak resident memory: after single runs %.1f MiB, after the mix %.1f MiB\n", rssSingles,
                 rssMix);
    std::printf ("mix: %.2f LUFS, %.2f dBTP: %s\n", mix.result.processed.integratedLufs,
                 mix.result.processed.truePeakDb, mix.result.message.toRawUTF8());
    return 0;
}
