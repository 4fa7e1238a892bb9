// Times pitchPreview at 1.5x on a 10-minute stereo programme against the rubberband command-line
// tool (same R3 engine, same speed, same file), and Engine::exportMP3 at 192 kbps against the lame
// command-line encoder on the same WAV, in the same run.

#include "PitchPreview.h"
#include "Programme.h"

#include <cstdlib>

using namespace vantorell;

namespace
{
double shell (juce::String const& command)
{
    return bench::seconds (
        [&]
        {
            if (std::system (command.toRawUTF8()) != 0)
                std::fprintf (stderr, "command failed: %s\n", command.toRawUTF8());
        });
}
} // namespace

int main (int argc, char** argv)
{
    int const minutes = argc > 1 ? std::max (1, std::atoi (argv[1])) : 10;
    auto const file = bench::programme (minutes);
    bench::warmCache (file);
    auto const dir = file.getParentDirectory();
    std::atomic<bool> cancel{ false };

    auto const rubberbandOut = dir.getChildFile ("rubberband-1.5.wav");
    double const tool = shell ("rubberband --fine --tempo 1.5 --quiet " + file.getFullPathName().quoted() +
                               " " + rubberbandOut.getFullPathName().quoted() + " >/dev/null 2>&1");
    rubberbandOut.deleteFile();
    std::shared_ptr<ComparisonAsset> copy;
    double const ours = bench::seconds ([&] { copy = pitchPreview (file, 1.5, cancel, {}); });
    copy.reset();
    std::printf ("programme: %d min, 48 kHz stereo\n", minutes);
    std::printf ("rubberband --fine --tempo 1.5: %7.2f s\n", tool);
    std::printf ("pitchPreview at 1.5x:          %7.2f s   ratio %.2fx (target <= 1.2x)\n", ours,
                 ours / tool);

    auto const lameOut = dir.getChildFile ("lame-192.mp3");
    lameOut.deleteFile();
    double const lame = shell ("lame --quiet --cbr -q 2 -b 192 " + file.getFullPathName().quoted() + " " +
                               lameOut.getFullPathName().quoted());
    lameOut.deleteFile();
    Result preview;
    preview.previewFile = file;
    auto const mp3 = dir.getChildFile ("export-192.mp3");
    mp3.deleteFile();
    Analysis measured;
    double const exported =
        bench::seconds ([&] { measured = Engine::exportMP3 (preview, mp3, 192, cancel, {}); });
    mp3.deleteFile();
    std::printf ("lame --cbr -q 2 -b 192:        %7.2f s\n", lame);
    std::printf (
        "Engine::exportMP3 at 192 kbps: %7.2f s   ratio %.2fx (target <= 1.5x); %.2f LUFS, %.2f dBTP\n",
        exported, exported / lame, measured.integratedLufs, measured.truePeakDb);
    std::printf ("peak resident memory %.1f MiB\n", bench::peakResidentMiB());
    return 0;
}
