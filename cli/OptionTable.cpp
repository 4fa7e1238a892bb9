/*
 * Holds the command line's vocabulary as data: its commands, their options, example calls and the
 * usage lines, with help text built from the catalogue. Small string helpers turn catalogue rows
 * into phrases, makeCommands and makeOptions put those phrases into entries, and commandTable and
 * optionTable keep the finished lists for the rest of the run. Commands and options are linked by
 * spelling alone: an option names the commands that take it, and those strings have to equal the
 * names in the command table. commandWords and usageLines are derived from that table, so a new
 * command reaches both without further edits, while the examples are plain text that has to be
 * kept in step by hand.
 */
#include "OptionTable.h"
#include "vantorell/Catalog.h"
#include "vantorell/Records.h"

#include <algorithm>

namespace vantorell::cli
{

namespace
{
/** "a, b or c". */
juce::String either (juce::StringArray const& words)
{
    // Lists of none or one leave here, because the last step needs a word on both sides of " or ":
    // an empty list gives an empty string and a single word comes back unchanged. Without this,
    // one word "a" would read " or a".
    if (words.size() < 2)
        return words.joinIntoString ("");
    // The parameter is const, so the last word is taken off a copy. For "a", "b", "c" the copy
    // shrinks to "a", "b", which joins to "a, b", and the untouched original still supplies "c"
    // for the end: "a, b or c". With two words the copy holds just one, so no comma appears: "a or
    // b".
    auto head = words;
    head.remove (head.size() - 1);
    return head.joinIntoString (", ") + " or " + words[words.size() - 1];
}

/** The command line's words for the entries of a catalogue table, " (default)" after the one
    isDefault picks: "off (default)", "gentle", ... */
template <typename Table, typename IsDefault>
juce::StringArray namesMarkingDefault (Table const& table, IsDefault&& isDefault)
{
    // The mark depends on what isDefault says of an entry, not on its place in the table, so
    // reordering the catalogue does not move it. The result has one word per entry in table order.
    // These marked words are for sentences only; the lists of words an option carries come from
    // namesOf, without the mark.
    juce::StringArray names;
    for (auto const& entry : table)
        names.add (juce::String (entry.name) + (isDefault (entry) ? " (default)" : ""));
    return names;
}

/** A number as the help writes it: "0.9", "-16", "70". */
juce::String number (double v)
{
    // No count of decimals is passed, so the value itself decides how many are written. Where a
    // fixed count is wanted, the two-argument juce::String is used instead, as for the sample rate
    // in the ACX text: 44100 / 1000.0 with one decimal gives "44.1", and the division by 1000.0
    // rather than 1000 is what keeps the fraction.
    return juce::String (v);
}

} // namespace

// Walks the encodings in catalogue order and joins their labels with either, so an encoding added
// to the catalogue appears here and in the description of master, which is built from this text.
// It stands outside the unnamed namespaces, and between them, because it needs either from the
// first and makeCommands in the second needs it.
juce::String deliveredFormatsText()
{
    juce::StringArray labels;
    // AAC is the one encoding not shown by its label: the text puts the container first, since the
    // file a user receives is an M4A with AAC audio inside.
    for (auto const& encoding : encodings)
        labels.add (encoding.encoding == Encoding::aac ? juce::String ("M4A (AAC)")
                                                       : juce::String (encoding.label));
    return either (labels);
}

namespace
{
// The commands that take the processing options. report belongs here because without --processed
// it masters its input itself, and with it the options still give the target, the ceiling and the
// regions. Both lists are built during static initialization and copied into the option entries
// later, so optionTable must not be called first from the initializer of a global in another
// source file, where they might not exist yet.
juce::StringArray const processingCommands{ "master", "mix", "report" };
// The commands that write finished audio, and so take --overwrite, --format, --bitrate and the tag
// options. report is left out because what it delivers is a picture. A command added here should
// normally be in the processing list too, since the options of both are shown together under
// "master options".
juce::StringArray const deliveringCommands{ "master", "mix" };

// Builds the command list once, for commandTable. The order of the entries is the order in which
// commandWords and usageLines give them, so moving one changes the printed help.
std::vector<CommandEntry> makeCommands()
{
    // An entry holds the name, a short form with its operands, one or more full synopses, the
    // description and a closing note that is empty for most commands. A name may have two words,
    // as in "presets list"; options refer to it by that whole name, while commandWords takes just
    // the first word. Where a description has a computed part, a juce::String has to stand in the
    // chain of + operators, because two plain literals cannot be added.
    return {
        { "analyze",
          "analyze FILE",
          { "analyze FILE [--content] [--windows] [--content-model FILE] [--json]" },
          "Measure a mono or stereo " + juce::String (readableFormats) +
              " file (told by its content): integrated loudness (LUFS), loudness range (LU), true peak "
              "(dBTP), sample peak (dBFS), duration, sample rate, channels and seconds of confident "
              "speech (the content is always estimated for it).",
          {} },
        { "features",
          "features FILE",
          { "features FILE [--content-model FILE] [--json]" },
          "Print what the content estimation sees in every 100 ms window: the trained model's inputs "
          "(cepstrum, harmonicity, voicing, flatness, centroid, flux, syllable-rate modulation and their "
          "movement over +-1.5 s) and its raw speech and music probabilities, as a tab-separated table.",
          {} },
        { "master",
          "master INPUT...",
          { "master INPUT -o OUTPUT [options] [--json]", "master INPUT... --out-dir DIR [options] [--json]",
            "master --from-list FILE --out-dir DIR [--shard K/N] [options] [--json]" },
          "Level, limit and verify each recording and write a new " + deliveredFormatsText() +
              ". An existing output "
              "is never overwritten unless --overwrite asks for it: with -o it is refused, with --out-dir "
              "(which writes NAME_VANTORELL.wav for each input, .mp3 for an MP3 input and .flac for a FLAC "
              "input unless --format says otherwise) it is skipped and reported while the other inputs go "
              "on.",
          {} },
        { "stretch",
          "stretch INPUT",
          { "stretch INPUT -o OUTPUT --speed S" },
          "Write a pitch-preserved copy of INPUT played at another speed.",
          {} },
        { "align",
          "align TRACK...",
          { "align TRACK... [--offset N=SECONDS ...] [--mute N ...] [--json]" },
          "Estimate the timing offsets and clock drift of participant recordings from the audio they "
          "share (anywhere in their overlap, up to 10 minutes from the current offsets) and print each "
          "track's offset before and after, its drift (ppm) and confidence, the number aligned and the "
          "engine's message.",
          {} },
        { "mix",
          "mix TRACK...",
          { "mix TRACK... -o OUTPUT [track options] [master options] [--json]" },
          "Level each voice on its own, reduce microphone bleed, mix the voices on a 48 kHz stereo "
          "timeline and master the mix like master; the verified mix goes to OUTPUT (never overwriting "
          "unless --overwrite asks for it).",
          "All processing, delivery and tag options of master apply, and --overwrite as for master." },
        { "presets list",
          "presets list",
          { "presets list [--json]" },
          "List the built-in leveling presets and the presets saved in the window or imported, which "
          "--preset NAME takes by name (in any letter case).",
          {} },
        { "presets export",
          "presets export [NAME...] -o FILE",
          { "presets export [NAME...] -o FILE" },
          "Write the saved presets named (all when no NAME is given) to a new JSON file, which presets "
          "import and the window's Import button read.",
          {} },
        { "presets import",
          "presets import FILE",
          { "presets import FILE" },
          "Add the presets of such a file to the saved presets. A name already used by other settings "
          "gets a number, like My show (2); a preset saved with the same settings is not added twice. A "
          "preset the file holds but that cannot be read is named with why it was left out (exit 1).",
          {} },
        { "report",
          "report INPUT",
          { "report INPUT [--processed OUTPUT] -o REPORT.png [master options] [--json]" },
          "Draw a loudness report into a new PNG (1600 x 1000): the short-term loudness of INPUT and of "
          "its master every 0.1 s, the target line, the applied gain (master minus input), the content "
          "regions in the window's timeline colours and the places whose true peak is over the ceiling. "
          "Its heading names the delivery standard the master meets (or misses).",
          "The processing options of master apply (not those of delivery or tags)." },
        { "clean",
          "clean [FOLDER]",
          { "clean [FOLDER] [--json]" },
          "Delete what runs that were killed left behind: their temporary files and the hidden unfinished "
          "outputs (.NAME.VANTORELL-PID-...-HOST.part) of this host in the folders recent runs wrote to and in FOLDER, and "
          "list them. Every command does this at its start, silently.",
          {} },
    };
}

// Builds the option list once, for optionTable. The first half gathers phrases and word lists from
// the catalogue, the second half places them in the entries, so most limits, names and defaults in
// the help follow the catalogue. Some sentences are written out by hand, such as the pause lengths
// of --pause-preset, the decibels of --denoise and the default of --format; a change to those
// values needs an edit here as well.
std::vector<OptionEntry> makeOptions()
{
    // A default-constructed Settings is the source for the defaults quoted below, so the help
    // follows a changed member initializer by itself. It is used both for plain figures, such as
    // the strength, and to find which named entry gets the "(default)" mark.
    Settings const defaults;
    // The lambda is called on the spot, which lets the finished text be const and keeps the
    // working list out of the rest of the function.
    auto const targets = [&]
    {
        juce::StringArray named;
        // The comparison is exact, so the mark appears only when the default is the very number in
        // the table: with a default of -16, an entry at -16 ends in "(-16, default)" and one at
        // -23 in "(-23)". A default that matches no entry leaves the whole list unmarked.
        for (auto const& t : loudnessTargets)
            named.add (juce::String (t.name) + " (" + number (t.lufs) +
                       (t.lufs == defaults.targetLUFS ? ", default)" : ")"));
        return either (named);
    }();
    juce::StringArray rates;
    // The same list serves as help text and as the words of --sample-rate, so the two cannot drift
    // apart. The help calls the first rate the default, which makes the order of outputSampleRates
    // matter: a new rate must not be put in front unless it becomes the default. The leveling
    // styles of --preset depend on their order in the same way.
    for (auto const& r : outputSampleRates)
        rates.add (r.name);
    juce::StringArray depths;
    // "MP3: 128, 192 (default), 256 or 320 kbps; AAC: ..." and every bitrate once, lowest first.
    juce::StringArray bitrateLists, bitrateWords;
    // The bitrates form one flat table whose rows name their encoding, so each encoding picks out
    // its own rows with a pass over the whole table. Order within a phrase is that of the bitrate
    // table, and the order of the phrases is that of the encodings.
    for (auto const& encoding : encodings)
    {
        juce::StringArray offered;
        for (auto const& b : bitrates)
            if (b.encoding == encoding.encoding)
                offered.add (juce::String (b.kbps) + (b.byDefault ? " (default)" : ""));
        // An encoding with no rows in the bitrate table, such as a lossless one, is passed over.
        // Without the test, either would return an empty string for it and the help would show a
        // label followed by a bare "kbps".
        if (! offered.isEmpty())
            bitrateLists.add (juce::String (encoding.label) + ": " + either (offered) + " kbps");
    }
    // Collects the words for --bitrate across the encodings. The result is a union: a number in it
    // is offered by at least one encoding, but the list does not say which. That pairing is found
    // only in the phrases built above.
    std::vector<int> allBitrates;
    for (auto const& b : bitrates)
        allBitrates.push_back (b.kbps);
    // Sorting has to come first, because std::unique drops only neighbours that are equal. It
    // works on numbers rather than on strings so that 96 would come before 128. For example 192,
    // 128, 192 becomes 128, 192, 192 and then 128, 192.
    std::sort (allBitrates.begin(), allBitrates.end());
    // std::unique moves the kept values to the front and returns where they end; the erase then
    // cuts off the leftovers behind that point. Without the erase the vector would keep its old
    // length and stale values would become words.
    allBitrates.erase (std::unique (allBitrates.begin(), allBitrates.end()), allBitrates.end());
    for (auto const kbps : allBitrates)
        bitrateWords.add (juce::String (kbps));
    // "WAV, FLAC, MP3, ..." and ".wav, .flac, ..." in the catalogue's order.
    juce::StringArray extensions, lossyLabels;
    // One pass fills two lists of different length: every encoding gives an extension, for the -o
    // text of master, but only the lossy ones give a label, for the --format text. The catalogue's
    // extension has no dot, so it is added here. AAC gets its file ending beside the label because
    // the two differ.
    for (auto const& encoding : encodings)
    {
        extensions.add (juce::String (".") + encoding.extension);
        if (encoding.lossy)
            lossyLabels.add (juce::String (encoding.label) +
                             (encoding.encoding == Encoding::aac ? " (.m4a)" : ""));
    }
    // Used twice for --format: joined with "|" as the placeholder for the value, and unchanged as
    // its list of words.
    auto const formatWords = namesOf (encodings);
    // The depths are numbers in the catalogue but words on the command line, so they are converted
    // once and shared by the help text and the word list of --bit-depth.
    for (auto const d : wavBitDepths)
        depths.add (juce::String (d));
    // The commands that take --quiet, --verbose and --help. The names are spelled out here and
    // must equal those in makeCommands, two-word names included. A new command has to be added in
    // both places, or these three options will not list it as one of theirs.
    auto const all =
        juce::StringArray{ "analyze",      "features",       "master",         "stretch", "align", "mix",
                           "presets list", "presets export", "presets import", "report",  "clean" };
    // Numbering and muting tracks mean the same to both commands, so --offset and --mute are
    // single entries shared by them, shown in the align section; the text of mix's --align points
    // there.
    auto const tracks = juce::StringArray{ "align", "mix" };
    auto const jsonCommands = juce::StringArray{ "analyze", "features",     "master", "align",
                                                 "mix",     "presets list", "report", "clean" };
    using K = ValueKind;

    // An entry gives the spelling, a placeholder for the value (empty for a plain switch), the
    // commands that take it, the help section, the text and, where given, the kind of value and
    // its words. The section need not match the commands: --overwrite is shown under master but
    // mix takes it too. Names repeat, as --json and -o do with a different meaning per command, so
    // an option is identified by name and command together. The words are not always the full set
    // of values: --target also takes a level, --preset a saved name and --highpass a frequency.
    return {
        // analyze
        { "--content",
          {},
          { "analyze" },
          "analyze",
          "List the content regions (speech, music, mixed, effects, quiet, uncertain) with their "
          "confidence and protection." },
        { "--windows",
          {},
          { "analyze" },
          "analyze",
          "With --json: list every 100 ms window (level, loudness, features, content, confidence, "
          "allowance, protection ramp, gain). Implies --content." },
        { "--content-model",
          "FILE",
          { "analyze", "features" },
          "analyze",
          "Estimate content with the weights in FILE, written by tools/train-content (for evaluation: a "
          "model that did not hear this recording's sources), instead of the built-in model.",
          K::file },
        { "--json",
          {},
          { "analyze" },
          "analyze",
          "Print {\"results\": [{\"input\": FILE, ...}]} instead of text: levels in dB/LU rounded to 0.1 "
          "(peaks rounded up), times to 0.01 s, content as a word (\"quiet\") beside its label "
          "(\"contentLabel\": \"Quiet / ambience\"), and the file's tags (title, artist, album, year, "
          "genre, track, comment, cover as MIME type and byte count, chapters) with what could not be "
          "read of them." },
        // features
        { "--json",
          {},
          { "features" },
          "features",
          "Print one JSON object instead (the training tool reads this)." },
        // master
        { "-o",
          "OUTPUT",
          { "master" },
          "master",
          "The output file (one input only): " + either (extensions) + ".",
          K::file },
        { "--out-dir",
          "DIR",
          { "master" },
          "master",
          "Folder for the outputs, created when missing. A name comes from the input's name and format "
          "alone, so every run names an output alike; two inputs that would share one are refused. The "
          "last line counts the inputs done, skipped and failed.",
          K::folder },
        { "--overwrite",
          {},
          deliveringCommands,
          "master",
          "Replace an existing output: the verified new file takes its name in one step, so a failure "
          "leaves the old one. Never a folder, a symbolic link or the input." },
        { "--dry-run",
          {},
          { "master" },
          "master",
          "List the OUTPUT each INPUT would get (or why it would be skipped) and write nothing." },
        { "--jobs",
          "N",
          { "master" },
          "master",
          "Master N inputs at once (default 1; 0: one per core); reports keep the inputs' order." },
        { "--from-list",
          "FILE",
          { "master" },
          "master",
          "Inputs from FILE: a path a line, or JSON Lines {\"input\": PATH, \"output\": PATH, \"tags\": "
          "{\"title\": ...}} (output, tags optional); # comments and blank lines skipped. Needs --out-dir.",
          K::file },
        { "--shard",
          "K/N",
          { "master" },
          "master",
          "Only the inputs whose position (from 0) mod N is K: N runs share a list; all name the "
          "outputs alike." },
        { "--results",
          "FILE",
          { "master" },
          "master",
          "Append a JSON line per input finished: input, output, status (done, skipped, failed), "
          "figures or error, and \"unmet\": true for a delivered file that misses a requirement of "
          "its delivery (exit status 3). Runs may share FILE.",
          K::file },
        { "--json",
          {},
          { "master" },
          "master",
          "Print {\"results\": [...]} with one entry per input (also for one): input, output, status "
          "(ok, skipped, failed or, with --dry-run, planned), both analyses, the limiting (with "
          "\"heavy\"), the warnings, the message, the cuts, the tags written, the standard, ceiling and "
          "acx; and \"summary\" with the counts done, skipped and failed." },
        // processing, shared by master, mix and report
        { "--target", "LUFS", processingCommands, "master options",
          "Loudness target: " + targets + ", or a level from " + number (customTargetMinimum) + " to " +
              number (customTargetMaximum) + ".",
          K::words, namesOf (loudnessTargets) },
        { "--preset", "NAME", processingCommands, "master options",
          either (namesOf (levelingStyles)) +
              " leveling (the first is the default), or the name of a preset saved in the window or "
              "imported (see presets list).",
          K::words, namesOf (levelingStyles) },
        { "--strength", "X", processingCommands, "master options",
          "Leveling strength, 0 to 1 (default " + number (defaults.strength) + ")." },
        { "--naturalness", "X", processingCommands, "master options",
          "0 to 100 (default " + number (defaults.naturalness) + "): higher levels less and more slowly." },
        { "--preservation", "NAME", processingCommands, "master options",
          either (namesMarkingDefault (preservations, [&] (auto const& e)
                                       { return e.preservation == defaults.preservation; })) +
              ": how much leveling uncertain and mixed content may receive.",
          K::words, namesOf (preservations) },
        { "--no-speech-aware",
          {},
          processingCommands,
          "master options",
          "Level every window alike, without content estimation." },
        { "--no-protect-music",
          {},
          processingCommands,
          "master options",
          "Let estimated music and effects be leveled too." },
        { "--protect", "START-END", processingCommands, "master options",
          "Protect this span like music: never leveled, never cut (seconds, m:ss or h:mm:ss, e.g. "
          "1:05-1:30; repeatable)." },
        { "--speech", "START-END", processingCommands, "master options",
          "Treat this span as speech whatever the content estimate says (repeatable)." },
        { "--shorten-pauses",
          {},
          processingCommands,
          "master options",
          "Shorten long quiet pauses inside the recording." },
        { "--trim-edges", {}, processingCommands, "master options", "Trim quiet leading and trailing gaps." },
        { "--pause-preset", "NAME", processingCommands, "master options",
          "natural (default: 2.0 s, keep 0.6 s), tighter (1.5 s, keep 0.4 s) or compact (1.0 s, keep 0.3 s).",
          K::words, namesOf (pausePresets) },
        { "--min-pause", "S", processingCommands, "master options",
          "Shortest pause that is shortened, 1 to 8 s." },
        { "--keep-pause", "S", processingCommands, "master options",
          "Pause length kept, 0.3 to 0.9 s (less than --min-pause)." },
        { "--bit-depth", "N", processingCommands, "master options",
          depths.joinIntoString (" or ") + " (default " + juce::String (defaultWavBitDepth) + ").", K::words,
          depths },
        { "--ceiling", "DBTP", processingCommands, "master options",
          "True-peak ceiling of the delivered file, " + number (ceilingMinimum) + " to " +
              number (ceilingMaximum) + " dBTP (default " + number (defaults.truePeakCeiling) +
              "); an MP3 is verified against it after decoding." },
        { "--sample-rate", "RATE", processingCommands, "master options",
          either (rates) + " (the first is the default): the delivered rate, at which the limiter works and "
                           "the peaks and loudness are verified.",
          K::words, rates },
        { "--delivery",
          "acx",
          processingCommands,
          "master options",
          "Audiobook MP3 for ACX: whole-file RMS " + number (acxDelivery.rmsTargetDb) + " dBFS (accepted " +
              number (acxDelivery.rmsLowestDb) + " to " + number (acxDelivery.rmsHighestDb) +
              "), peaks at most " + number (acxDelivery.peakCeilingDb) + " dB, " +
              juce::String (acxDelivery.sampleRate / 1000.0, 1) + " kHz, " + juce::String (acxDelivery.kbps) +
              " kbps CBR MP3. The standard line is ACX's; an ACX line says each requirement (RMS, peak, "
              "noise floor: the quietest 0.5 s at most " +
              number (acxDelivery.noiseFloorDb) +
              " dBFS, room tone not digital silence; format) met or not. Delivered either way; not met "
              "exits 3.",
          K::words,
          { acxDelivery.name } },
        { "--denoise", "NAME", processingCommands, "master options",
          "Noise reduction learnt from the pauses: " + either (namesOf (noiseReductions)) +
              " (off by default; about 6, 12 or 18 dB less noise in pauses).",
          K::words, namesOf (noiseReductions) },
        { "--dehum", "NAME", processingCommands, "master options",
          "Mains hum removal: off (default), auto (finds 50 or 60 Hz, or none), 50 or 60.", K::words,
          namesOf (humRemovals) },
        { "--highpass",
          "HZ|off",
          processingCommands,
          "master options",
          "Rumble filter below HZ, " + number (highPassMinimum) + " to " + number (highPassMaximum) + " (" +
              number (highPassDefaultHz) + " suits most voices); off by default.",
          K::words,
          { juce::String ((int) highPassDefaultHz), "off" } },
        // delivery, shared by master and mix
        { "--format", formatWords.joinIntoString ("|"), deliveringCommands, "master options",
          "Deliver a WAV (default), a FLAC (lossless, at the bit depth), or " + either (lossyLabels) +
              " encoded from the 24-bit verified preview; all but WAV are decoded and measured again "
              "before they are kept.",
          K::words, formatWords },
        { "--bitrate", "K", deliveringCommands, "master options", bitrateLists.joinIntoString ("; ") + ".",
          K::words, bitrateWords },
        // tags, shared by master and mix
        { "--title", "TEXT", deliveringCommands, "master options",
          "Title tag of the output (default: the input's)." },
        { "--artist", "TEXT", deliveringCommands, "master options",
          "Artist tag of the output (default: the input's)." },
        { "--album", "TEXT", deliveringCommands, "master options",
          "Album tag of the output (default: the input's)." },
        { "--genre", "TEXT", deliveringCommands, "master options",
          "Genre tag of the output (default: the input's)." },
        { "--track", "N[/TOTAL]", deliveringCommands, "master options",
          "Track (episode) number of the output, e.g. 7 or 7/12 (default: the input's)." },
        { "--chapter", "TIME=TITLE", deliveringCommands, "master options",
          "A chapter at TIME of the recording (s, m:ss or h:mm:ss), e.g. 0:00=Intro; repeatable. They "
          "replace the input's and move with shortened pauses." },
        { "--cover", "IMAGE", deliveringCommands, "master options",
          "Cover art of the output: a JPEG or PNG file (default: the input's). Other tags of the input "
          "are kept.",
          K::image },
        // stretch
        { "-o",
          "OUTPUT",
          { "stretch" },
          "stretch",
          "The new WAV file (32-bit float); an existing file is refused.",
          K::file },
        { "--speed", "S", { "stretch" }, "stretch", "0.5 to 2 (1.5 plays one and a half times as fast)." },
        // align and mix
        { "--offset", "N=S", tracks, "align",
          "Start offset of track N (from 1, in the order given), seconds, -3600 to 3600; a positive "
          "offset delays the track." },
        { "--mute", "N", tracks, "align", "Leave track N out of alignment (and of the mix)." },
        { "--json",
          {},
          { "align" },
          "align",
          "Print the tracks (offsetBefore, offsetAfter: seconds where the track's first sample sits on "
          "the session timeline; driftPpm: positive when the track holds more samples than track 1 over "
          "the same stretch; confidence 0..1), the aligned count and the message as JSON." },
        { "-o", "OUTPUT", { "mix" }, "mix", "The output file.", K::file },
        { "--volume", "N=DB", { "mix" }, "mix", "Volume of track N in the mix, -24 to 12 dB." },
        { "--bleed",
          "NAME",
          { "mix" },
          "mix",
          "Bleed reduction: " +
              either (namesMarkingDefault (bleedReductions, [&] (auto const& e)
                                           { return e.strength == defaults.bleedReduction; })) +
              ".",
          K::words,
          namesOf (bleedReductions) },
        { "--align",
          {},
          { "mix" },
          "mix",
          "Align the tracks first (offsets and drift; a drifting track is resampled to keep time); "
          "--offset and --mute as for align." },
        { "--json",
          {},
          { "mix" },
          "mix",
          "Print {\"results\": [...]} with the mix's entry, shaped as master's." },
        // presets
        { "--json",
          {},
          { "presets list" },
          "presets list",
          "Print {\"results\": [...]} with each preset's name and settings." },
        { "-o", "FILE", { "presets export" }, "presets export", "The new JSON file.", K::file },
        // report
        { "-o",
          "REPORT.png",
          { "report" },
          "report",
          "The new picture; an existing file is refused.",
          K::file },
        { "--processed",
          "OUTPUT",
          { "report" },
          "report",
          "The master to compare (made from INPUT without shortened pauses or trimmed edges). Without it, "
          "INPUT is mastered with the processing options of master (into a temporary file) and that master "
          "is shown. With it, the options give the target, the ceiling and the regions.",
          K::audio },
        { "--json",
          {},
          { "report" },
          "report",
          "Print {\"results\": [...]} with one entry holding the series (times, shortTermBefore, "
          "shortTermAfter, gainDb, regions, oversBefore, oversAfter, target, ceiling, standard); -o may "
          "then be left out." },
        // clean
        { "--json", {}, { "clean" }, "clean", "Print {\"removed\": [...]} with the paths deleted." },
        // every command
        { "-q, --quiet",
          {},
          all,
          "every command",
          "No progress and no text summary of written files; errors still go to stderr, and reports "
          "(analyze, align, features, --json) still print." },
        { "-v, --verbose",
          {},
          all,
          "every command",
          "Also write each stage of the work as a line on stderr with the time it started, e.g. "
          "\"[   2.41 s] Leveling\"." },
        { "-h, --help",
          {},
          all,
          "every command",
          "This help; after a command (vantorell-cli master --help), the help of that command only." },
    };
}
} // namespace

// Pairs of a caption and the command line to show under it. Two of the examples hold two commands
// separated by a newline, so code that indents or prefixes the second part has to do so per line.
// Nothing here compares the examples with the tables: renaming a command, an option or a target
// means searching this text too.
std::vector<std::pair<juce::String, juce::String>> const& exampleTable()
{
    static std::vector<std::pair<juce::String, juce::String>> const examples{
        { "Measure a recording:", "vantorell-cli analyze episode.wav --content" },
        { "Master it for podcast platforms as a 192 kbps MP3, with chapters:",
          "vantorell-cli master episode.wav -o episode-master.mp3 --chapter 0:00=Intro --chapter "
          "2:30=Interview" },
        { "Master it again over that master:",
          "vantorell-cli master episode.wav -o episode-master.mp3 --overwrite" },
        { "Master a folder of recordings to the broadcast target:",
          "vantorell-cli master *.wav --out-dir masters --target broadcast" },
        { "See first what a batch would write, then master with a preset saved in the window, quietly:",
          "vantorell-cli master */*.wav --out-dir=masters --dry-run\n"
          "vantorell-cli master */*.wav --out-dir=masters --preset \"My show\" -q" },
        { "Share presets with another computer:",
          "vantorell-cli presets export -o shows.json\nvantorell-cli presets import shows.json" },
        { "Mix two participant tracks, aligned, with gentle bleed reduction:",
          "vantorell-cli mix host.wav guest.wav -o mix.wav --align --bleed gentle" },
        { "Draw the loudness report of a broadcast master:",
          "vantorell-cli report interview.wav --target broadcast -o interview-report.png" },
    };
    return examples;
}

// The list is built on the first call and kept until the program ends, so callers may hold the
// reference and pointers to its entries. Later calls return the same object, and the language
// guarantees that a first call from several threads at once still builds it just once.
std::vector<CommandEntry> const& commandTable()
{
    static auto const table = makeCommands();
    return table;
}

// Built on first use and kept like the command table. Waiting for the first call also means that
// the command lists at namespace scope are normally ready by the time makeOptions copies them.
std::vector<OptionEntry> const& optionTable()
{
    static auto const table = makeOptions();
    return table;
}

// Splits the spelling in an entry into the separate words a user can type, so that short and long
// forms share one entry: "-q, --quiet" gives "-q" and "--quiet", and "--json" gives just itself.
juce::StringArray optionWords (OptionEntry const& option)
{
    // The second argument is a set of separators, not one string, so the comma and the space each
    // end a token and "-q, --quiet" first yields "-q", an empty string and "--quiet". The empty
    // third argument means that no character is treated as a quote.
    auto words = juce::StringArray::fromTokens (option.name, ", ", "");
    // Removes the empty token left between the comma and the space, which would otherwise count as
    // a spelling of the option.
    words.removeEmptyStrings();
    return words;
}

// Gives the first words a command line can start with, in table order.
juce::StringArray commandWords()
{
    juce::StringArray words;
    // A name without a space is taken whole. The three presets commands all shorten to "presets",
    // which is why duplicates are skipped. That word alone is therefore not the name of an entry;
    // the second word is still needed to find one.
    for (auto const& c : commandTable())
        words.addIfNotAlreadyThere (c.name.upToFirstOccurrenceOf (" ", false, false));
    return words;
}

// Lists the synopses in table order, one line each, so a command with several forms takes several
// lines: master gives three.
juce::StringArray usageLines()
{
    juce::StringArray lines;
    for (auto const& c : commandTable())
        for (auto const& s : c.synopsis)
            lines.add ("  vantorell-cli " + s);
    // These last three lines are added by hand because they describe calls that have no entry in
    // the command table.
    lines.add ("  vantorell-cli COMMAND --help");
    lines.add ("  vantorell-cli --help | help [COMMAND]");
    lines.add ("  vantorell-cli --version");
    return lines;
}

} // namespace vantorell::cli
