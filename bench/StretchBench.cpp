// Times pitchPreview at 1.5x on a 10-minute stereo programme against the rubberband command-line
// tool run with the stretcher's own engine options (R3 with its short window, real-time mode,
// channels processed together; same speed, same file), and, for reference, the tool in its offline
// mode with the same engine; then Engine::exportMP3 at 192 kbps against the lame command-line
// encoder on the same WAV, in the same run.

#include "Programme.h"
#include "vantorell/ComparisonPlayer.h"
#include "vantorell/PitchPreview.h"

#include <cstdlib>

using namespace vantorell;

namespace
{
/** Processor seconds (user and system) used so far by this process, or by its finished children. */
double cpuSeconds (int who)
{
    rusage u{};
    getrusage (who, &u);
    return (double) (u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           (double) (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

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

    // TimeStretcher's engine options as command-line flags.
    juce::String const options = "--fine --window-short --centre-focus";
    auto const rubberbandOut = dir.getChildFile ("rubberband-1.5.wav");
    // Processor time is printed too: on a machine shared with other work it varies far less than
    // the wall-clock time.
    double toolCpu = 0.0, offlineCpu = 0.0;
    auto const rubberband = [&] (juce::String const& flags, double& cpu)
    {
        double const before = cpuSeconds (RUSAGE_CHILDREN);
        double const s =
            shell ("rubberband " + flags + " --tempo 1.5 --quiet " + file.getFullPathName().quoted() + " " +
                   rubberbandOut.getFullPathName().quoted() + " >/dev/null 2>&1");
        cpu = cpuSeconds (RUSAGE_CHILDREN) - before;
        rubberbandOut.deleteFile();
        return s;
    };
    double const tool = rubberband (options + " --realtime", toolCpu);
    double const offline = rubberband (options, offlineCpu);
    std::shared_ptr<ComparisonAsset> copy;
    double const before = cpuSeconds (RUSAGE_SELF);
    double const ours = bench::seconds ([&] { copy = pitchPreview (file, 1.5, cancel, {}); });
    double const oursCpu = cpuSeconds (RUSAGE_SELF) - before;
    copy.reset();
    std::printf ("programme: %d min, 48 kHz stereo\n", minutes);
    std::printf ("rubberband %s --realtime --tempo 1.5: %7.2f s (cpu %.2f s)\n", options.toRawUTF8(), tool,
                 toolCpu);
    std::printf ("rubberband %s --tempo 1.5 (offline):  %7.2f s (cpu %.2f s)\n", options.toRawUTF8(), offline,
                 offlineCpu);
    std::printf ("pitchPreview at 1.5x: %7.2f s (cpu %.2f s)   ratio %.2fx (target <= 1.2x), cpu %.2fx; "
                 "%.2fx to offline\n",
                 ours, oursCpu, ours / tool, oursCpu / toolCpu, ours / offline);

    // What the user waits for when changing the monitoring speed of a loaded comparison pair:
    // both copies, rendered side by side.
    {
        auto const twin = dir.getChildFile ("programme-twin.wav");
        twin.deleteFile();
        file.copyFileTo (twin);
        ComparisonPlayer player (false);
        player.load (file, twin, nullptr, {});
        double const pair = bench::seconds ([&] { player.setSpeed (1.5, &cancel, {}); });
        player.clear();
        twin.deleteFile();
        std::printf ("speed change of a loaded pair to 1.5x (both sides): %7.2f s (%.1f min for 60 min)\n",
                     pair, pair * 60.0 / minutes / 60.0);
    }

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
