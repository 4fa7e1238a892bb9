// Tags: reading them from every input kind, writing them into WAV, MP3 and FLAC masters, their
// way through the pipeline and the CLI, and what bad tag data does (a warning, never a lost export).

#include "deliver/Exports.h"
#include "Fixtures.h"
#include "io/Mp3Frames.h"
#include "tags/BextChunk.h"
#include "tags/TagLibFile.h"
#include "tags/TagWriter.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstring>

using namespace vantorell;
using test::TempDir;

namespace
{
using test::q;

/** A small image encoded by JUCE's own PNG or JPEG writer. */
juce::MemoryBlock imageBytes (bool png, int size = 16)
{
    // The image is one flat colour with no random content, so two calls with the same arguments
    // are expected to give the same bytes. Tests rely on that: they call this again, directly or
    // through fullTags(), and compare covers byte for byte instead of keeping the first block.
    juce::Image image (juce::Image::RGB, size, size, true);
    image.clear (image.getBounds(), juce::Colours::orange);
    juce::MemoryOutputStream out;
    if (png)
        juce::PNGImageFormat().writeImageToStream (image, out);
    else
        juce::JPEGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

/** Every field filled (genre and a track number of a count too), with text beyond Latin-1, a PNG
    cover and two chapters. */
Tags fullTags()
{
    Tags t;
    t.title = juce::String::fromUTF8 ("Episode 12 \xe2\x80\x93 Caf\xc3\xa9 \xe2\x98\x95");
    // The e is written as \x65 because a hex escape takes in every hex digit that follows it: \xb1
    // directly before a plain e would be read as one oversized escape. The z can stay as it is,
    // since it is not a hex digit.
    t.artist = juce::String::fromUTF8 ("Ana N\xc3\xba\xc3\xb1\x65z");
    t.album = "Vantorell Test Show";
    t.year = "2024-05-01";
    t.comment = "Show notes: two people talk about tags.";
    t.genre = "Podcast";
    t.track = "12/40";
    // The cover and its MIME type must agree. cleanTags corrects a type that does not fit the
    // image, so a mismatch here would make the round-trip comparisons fail on coverMime.
    t.cover = imageBytes (true);
    t.coverMime = "image/png";
    // Both starts lie inside the 3 s that shortWav produces and are in ascending order, the order
    // in which cleanTags leaves chapters. A later or unsorted mark could come back changed and no
    // longer equal this record.
    t.chapters = { { 0.0, "Intro" }, { 1.5, "Interview" } };
    return t;
}

/** Prints the differing fields of two tag records (for failure messages). */
std::string describe (Tags const& a, Tags const& b)
{
    // Stays empty when the records agree, so it can be streamed into any expectation. Texts are
    // printed in full, but a cover only by its size: two different images of equal length show the
    // same number twice.
    juce::String s;
    auto field = [&] (char const* name, juce::String const& x, juce::String const& y)
    {
        if (x != y)
            s << name << ": \"" << x << "\" vs \"" << y << "\"\n";
    };
    field ("title", a.title, b.title);
    field ("artist", a.artist, b.artist);
    field ("genre", a.genre, b.genre);
    field ("track", a.track, b.track);
    field ("album", a.album, b.album);
    field ("year", a.year, b.year);
    field ("comment", a.comment, b.comment);
    field ("genre", a.genre, b.genre);
    field ("track", a.track, b.track);
    field ("coverMime", a.coverMime, b.coverMime);
    if (a.cover != b.cover)
        s << "cover: " << (int) a.cover.getSize() << " vs " << (int) b.cover.getSize() << " bytes\n";
    // The counts are compared first because the loop below uses one index for both lists. With
    // unequal lengths it would read past the end of the shorter one, so only the two counts are
    // printed then.
    if (a.chapters.size() != b.chapters.size())
        s << "chapters: " << (int) a.chapters.size() << " vs " << (int) b.chapters.size() << "\n";
    else
        for (size_t i = 0; i < a.chapters.size(); ++i)
            if (a.chapters[i].start != b.chapters[i].start || a.chapters[i].title != b.chapters[i].title)
                s << "chapter " << (int) i << ": " << a.chapters[i].start << " " << a.chapters[i].title
                  << " vs " << b.chapters[i].start << " " << b.chapters[i].title << "\n";
    return s.toStdString();
}

bool haveFfmpeg()
{
    // A static local, so the programs are started once per test process and later calls reuse the
    // answer. Both must run: ffmpeg makes and decodes files, ffprobe reads their tags.
    static bool const found = test::runCommand ("ffmpeg -version").exitCode == 0 &&
                              test::runCommand ("ffprobe -version").exitCode == 0;
    return found;
}

/** A short speech-like WAV: long enough to master, short enough to be quick. */
juce::File shortWav (juce::File const& f, double rate = 44100.0, int channels = 2)
{
    // The generator ignores the channel number and depends only on the sample index and the rate,
    // so every channel is the same and two calls with equal arguments produce equal audio. At
    // 44100 Hz that is 132300 samples a channel. Tests pass 3.0 to writeTags to match this length.
    return test::writeWav (
        f, rate, channels, (juce::int64) (3.0 * rate),
        [rate] (int, juce::int64 i) { return test::speechLike (7, (double) i / rate); }, 16);
}

/** A FLAC copy of wav made by the ffmpeg program; a non-existent file when that fails. */
juce::File flacOf (juce::File const& wav, juce::File const& flac)
{
    // With -v error the program prints nothing but errors, and -nostdin keeps it from reading the
    // test's own input. The map takes only audio streams, so a picture in the source is not
    // carried over as a stream.
    auto const r =
        test::runCommand ("ffmpeg -v error -nostdin -i " + q (wav) + " -map 0:a -c:a flac " + q (flac));
    return r.exitCode == 0 ? flac : juce::File();
}

/** A verified preview of in (levels only, quick) with the given tags written into it. */
Result quickPreview (juce::File const& in, std::optional<Tags> tags = std::nullopt, int kbps = 0)
{
    // Leaving tags at nullopt leaves Settings::tags unset, the state in which the engine takes the
    // tags of the input, as MasteringKeepsTheInputsTags shows. Passing Tags{} sets an explicit,
    // empty record instead.
    Settings s;
    s.speechAware = false;
    s.tags = std::move (tags);
    // A preview meant for an MP3 needs the true-peak ceiling that belongs to its bitrate, so
    // callers pass the same kbps here and to exportMP3. With 0 the ceiling in Settings stays at
    // its default.
    if (kbps > 0)
        s.truePeakCeiling = detail::mp3PreviewCeiling (kbps);
    std::atomic<bool> cancel{ false };
    return Engine().preview (in, s, cancel, {});
}

/** How often the bytes of id occur in the file's content. */
int occurrences (juce::MemoryBlock const& content, char const* id)
{
    // The search resumes one byte after each match, so overlapping matches count too: "aa" occurs
    // twice in "aaa". The length comes from strlen, so an id cannot contain a zero byte, while the
    // content may hold any bytes.
    auto const* begin = static_cast<char const*> (content.getData());
    auto const* end = begin + content.getSize();
    auto const n = std::strlen (id);
    int count = 0;
    for (auto* at = std::search (begin, end, id, id + n); at != end;
         at = std::search (at + 1, end, id, id + n))
        ++count;
    return count;
}

/** The ffprobe view of a file's container tags, keys in lower case. */
juce::var probeTags (juce::File const& f)
{
    // Containers differ in the case of their tag keys, so the keys are lowered to let one lookup
    // such as "title" serve them all. When ffprobe fails or finds no tags, the result is an empty
    // object: lookups then give empty text, and the comparison fails with a message instead of a
    // crash.
    auto const r = test::runCommand ("ffprobe -v error -show_entries format_tags -of json " + q (f));
    auto const v = juce::JSON::parse (r.out);
    juce::DynamicObject::Ptr lower (new juce::DynamicObject());
    if (auto* o = v["format"]["tags"].getDynamicObject())
        for (auto const& p : o->getProperties())
            lower->setProperty (p.name.toString().toLowerCase(), p.value);
    return lower.get();
}
} // namespace

// The type comes from the content, and a valid beginning is not enough. The shortened PNG and JPEG
// still start with their signatures but lack their ends, and must be told apart from whole images
// by an empty type. A GIF gets the same answer, as only JPEG and PNG are accepted.
TEST (Tags, ImageTypesAreToldByCompleteImages)
{
    auto const png = imageBytes (true), jpeg = imageBytes (false);
    auto const cut = [] (juce::MemoryBlock const& m, size_t keep)
    { return juce::MemoryBlock (m.getData(), keep); };
    juce::MemoryBlock const text ("just some text, not a picture", 29);
    // The length is given explicitly because the data holds zero bytes, at which a length taken
    // from the string would stop. The 14 bytes are 6 of signature, 7 escapes and the closing
    // semicolon.
    juce::MemoryBlock const gif ("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14);
    struct Case
    {
        char const* what;
        juce::MemoryBlock bytes;
        char const* mime;
    } const cases[] = {
        { "PNG", png, "image/png" },
        { "JPEG", jpeg, "image/jpeg" },
        { "PNG cut short", cut (png, png.getSize() - 20), "" },
        { "JPEG cut short", cut (jpeg, jpeg.getSize() / 2), "" },
        { "text", text, "" },
        { "GIF", gif, "" },
        { "nothing", {}, "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ (imageMimeType (c.bytes), juce::String (c.mime)) << c.what;
}

TEST (Tags, CleaningKeepsGoodTagsAndSaysWhatItDropped)
{
    auto const good = fullTags();
    auto kept = good;
    // Cleaning works in place and returns its warnings. Valid tags must pass through without a
    // warning or a change, otherwise the cases below could not put their differences down to the
    // spoiled field.
    EXPECT_TRUE (cleanTags (kept).isEmpty());
    EXPECT_EQ (kept, good) << describe (kept, good);

    // Each case spoils one part of a good record, names the single warning expected and checks the
    // repaired result. A null warning means the repair is silent, as for the MIME type, which is
    // set again from the image itself. The huge cover is all zero bytes, so its warning also shows
    // that the size is judged before the image content.
    struct Case
    {
        char const* what;
        std::function<void (Tags&)> spoil;
        char const* warning;
        std::function<bool (Tags const&)> fixed;
    } const cases[] = {
        { "not an image", [] (Tags& t) { t.cover = juce::MemoryBlock ("not an image at all", 19); },
          "The cover art is not a complete JPEG or PNG image; it is left out",
          [] (Tags const& t) { return t.cover.isEmpty() && t.coverMime.isEmpty(); } },
        { "huge cover", [] (Tags& t) { t.cover.setSize (maxCoverBytes + 1, true); },
          "The cover art is larger than 16 MB; it is left out",
          [] (Tags const& t) { return t.cover.isEmpty(); } },
        { "wrong MIME type", [] (Tags& t) { t.coverMime = "image/gif"; }, nullptr,
          [] (Tags const& t) { return t.coverMime == "image/png" && ! t.cover.isEmpty(); } },
        { "long title", [] (Tags& t) { t.title = juce::String::repeatedString ("ab", maxTagTextLength); },
          "The title tag is longer than 65536 characters; it is shortened",
          [] (Tags const& t) { return t.title.length() == maxTagTextLength; } },
        { "bad chapters",
          [] (Tags& t) {
              // The marks at -1.0 and NaN are dropped, which gives the count of 2 in the warning.
              // The other two arrive as 2.0 "b" and 1.0 "a" and must come out sorted by time, "a"
              // before "b".
              t.chapters = { { 2.0, "b" }, { -1.0, "x" }, { std::nan (""), "y" }, { 1.0, "a" } };
          },
          "2 chapter marks have no valid start time; they are left out",
          [] (Tags const& t)
          { return t.chapters.size() == 2 && t.chapters[0].title == "a" && t.chapters[1].title == "b"; } },
    };
    for (auto const& c : cases)
    {
        // A fresh copy for each case keeps one spoiled field from reaching the next. The long
        // title is "ab" repeated maxTagTextLength times, twice the limit of 65536, and must be cut
        // to exactly the limit. The artist is checked each time to show that a repair leaves the
        // other fields alone.
        auto tags = good;
        c.spoil (tags);
        auto const warnings = cleanTags (tags);
        if (c.warning == nullptr)
            EXPECT_TRUE (warnings.isEmpty()) << c.what << ": " << warnings.joinIntoString ("; ");
        else
            EXPECT_EQ (warnings, juce::StringArray (c.warning)) << c.what;
        EXPECT_TRUE (c.fixed (tags)) << c.what;
        EXPECT_EQ (tags.artist, good.artist) << c.what;
    }
}

TEST (Tags, CoverFilesMustBeJpegOrPng)
{
    TempDir tmp;
    auto const png = tmp.file ("cover.png"), notImage = tmp.file ("cover.jpg");
    png.replaceWithData (imageBytes (true).getData(), imageBytes (true).getSize());
    notImage.replaceWithText ("this is a text file named like a picture");
    Tags t;
    setCoverFromFile (t, png);
    EXPECT_EQ (t.coverMime, "image/png");
    EXPECT_TRUE (t.cover == imageBytes (true));
    // The extension does not decide: a .jpg holding text is refused for its content. Both refusals
    // run on the record that already has the PNG cover, so the check at the end can show that it
    // survives a failure.
    test::expectError ([&] { setCoverFromFile (t, notImage); }, "cover.jpg is not a JPEG or PNG image");
    test::expectError ([&] { setCoverFromFile (t, tmp.file ("missing.png")); },
                       "Cannot read the cover image " +
                           tmp.file ("missing.png").getFullPathName().toStdString() +
                           ": No such file or directory");
    EXPECT_EQ (t.coverMime, "image/png"); // a refused file changes nothing
}

TEST (Tags, FilesWithoutTagsReadAsEmpty)
{
    TempDir tmp;
    auto const wav = shortWav (tmp.file ("plain.wav"));
    auto const text = tmp.file ("notes.txt");
    text.replaceWithText ("no audio here");
    // Audio without tags, a file that is not audio and a path that does not exist all give the
    // same quiet answer. Warnings are for tag data that is present but bad, not for its absence.
    for (auto const& f : { wav, text, tmp.file ("missing.wav") })
    {
        auto const r = readTags (f);
        EXPECT_TRUE (r.tags.isEmpty()) << f.getFileName();
        EXPECT_TRUE (r.warnings.isEmpty()) << f.getFileName() << ": " << r.warnings.joinIntoString ("; ");
    }
}

// Written into each kind of master and read back: every field, the cover and the chapters.
TEST (Tags, RoundTripThroughWavMp3AndFlac)
{
    TempDir tmp;
    auto const wav = shortWav (tmp.file ("in.wav"));
    // The preview and the MP3 made from it are given empty tags, so the files start out untagged
    // and whatever is read back later was put there by writeTags.
    auto const preview = quickPreview (wav, Tags{}, 192);
    std::atomic<bool> cancel{ false };
    auto const mp3 = tmp.file ("plain.mp3");
    detail::exportMP3 (preview, mp3, 192, Tags{}, cancel, {});
    auto const flac = haveFfmpeg() ? flacOf (wav, tmp.file ("plain.flac")) : juce::File();

    for (auto const& file : { wav, mp3, flac })
    {
        // A missing FLAC is recorded as a failure rather than skipped, and the loop goes on, so
        // the WAV and MP3 are still checked on a machine without ffmpeg.
        if (file == juce::File())
        {
            ADD_FAILURE() << "the ffmpeg program is needed to make a FLAC file";
            continue;
        }
        // writeTags changes the file it is given, so each test file is tagged as a copy. The audio
        // has to be read before the tags go in, because afterwards there is nothing left to
        // compare it with in the copy.
        auto const tagged = tmp.file ("tagged-" + file.getFileName());
        ASSERT_TRUE (file.copyFileTo (tagged));
        bool const flacFile = file.hasFileExtension ("flac"); // FLAC audio is checked by ffmpeg only
        auto const audioBefore = flacFile ? std::vector<std::vector<float>>() : test::readAll (tagged);
        detail::writeTags (tagged, fullTags(), 3.0);
        auto const back = readTags (tagged);
        EXPECT_TRUE (back.warnings.isEmpty()) << back.warnings.joinIntoString ("; ");
        EXPECT_EQ (back.tags, fullTags()) << file.getFileName() << "\n" << describe (back.tags, fullTags());

        // Other programs see them too, and the audio is untouched.
        if (haveFfmpeg())
        {
            auto const probed = probeTags (tagged);
            EXPECT_EQ (probed["title"].toString(), fullTags().title) << file.getFileName();
            EXPECT_EQ (probed["artist"].toString(), fullTags().artist) << file.getFileName();
            EXPECT_EQ (probed["album"].toString(), fullTags().album) << file.getFileName();
            // Decoding to the null output makes ffmpeg read the whole audio stream. The error text
            // is checked as well as the exit code, since ffmpeg can report damaged data and still
            // end with 0.
            auto const decodes =
                test::runCommand ("ffmpeg -v error -nostdin -i " + q (tagged) + " -map 0:a -f null -");
            EXPECT_EQ (decodes.exitCode, 0) << file.getFileName() << decodes.err;
            EXPECT_TRUE (decodes.err.isEmpty()) << file.getFileName() << decodes.err;
        }
        if (! flacFile)
        {
            EXPECT_EQ (test::readAll (tagged), audioBefore) << file.getFileName();
        }

        // Writing empty tags takes them all away again.
        detail::writeTags (tagged, {}, 3.0);
        // An empty record is an order to remove, not a request to leave things alone. If writeTags
        // merely skipped empty fields, the full set written above would still be read here.
        EXPECT_TRUE (readTags (tagged).tags.isEmpty()) << file.getFileName();
    }
}

// Recordings from other programs: the common fields of an Ogg Vorbis, an Opus and an M4A file (as
// ffmpeg writes them) are read like those of the formats the masters are written in.
TEST (Tags, OggOpusAndM4aTagsAreRead)
{
    if (! haveFfmpeg())
        GTEST_SKIP() << "the ffmpeg program makes the files";
    TempDir tmp;
    auto const wav = shortWav (tmp.file ("in.wav"));
    for (auto const& [name, codec] : { std::pair{ "in.ogg", "libvorbis" }, std::pair{ "in.opus", "libopus" },
                                       std::pair{ "in.m4a", "aac" } })
    {
        auto const file = tmp.file (name);
        // The quotes keep the spaces and the & inside a single argument; unquoted, a shell would
        // take the & as the end of the command.
        auto const made = test::runCommand ("ffmpeg -v error -nostdin -i " + q (wav) + " -c:a " + codec +
                                            " -metadata title='Episode 12' -metadata artist='Ana & Bo'"
                                            " -metadata album='Field notes' " +
                                            q (file));
        ASSERT_EQ (made.exitCode, 0) << name << made.err;
        auto const back = readTags (file);
        EXPECT_EQ (back.tags.title, "Episode 12") << name;
        EXPECT_EQ (back.tags.artist, "Ana & Bo") << name;
        EXPECT_EQ (back.tags.album, "Field notes") << name;
        EXPECT_TRUE (back.warnings.isEmpty()) << name << back.warnings.joinIntoString ("; ");
    }
}

TEST (Tags, WavCarriesRiffInfoAndTheBroadcastDescription)
{
    TempDir tmp;
    auto const wav = shortWav (tmp.file ("in.wav"));
    detail::writeTags (wav, fullTags(), 3.0);
    auto const content = test::bytes (wav);
    // The ids are searched in the raw bytes, and a count of exactly 1 also rules out a second copy
    // of a chunk or field. This works because no text in fullTags() contains one of these ids.
    for (auto const* id : { "LIST", "INFO", "INAM", "IART", "IPRD", "ICRD", "ICMT", "IGNR", "ITRK", "bext" })
        EXPECT_EQ (occurrences (content, id), 1) << id;
    // Either spelling of the chunk id is accepted, but only one chunk. The trailing space matters:
    // the ID3v2 header inside the chunk also begins with ID3, followed by a version byte, and
    // would be counted too without it.
    EXPECT_EQ (occurrences (content, "ID3 ") + occurrences (content, "id3 "), 1); // the ID3v2 chunk
    EXPECT_EQ (detail::readBextDescription (wav), fullTags().comment);

    // The description alone (as broadcast recorders write it) is read as the comment.
    auto const recorder = shortWav (tmp.file ("recorder.wav"));
    ASSERT_TRUE (detail::writeBextDescription (recorder, "Interview, studio B"));
    EXPECT_EQ (readTags (recorder).tags.comment, "Interview, studio B");
    ASSERT_TRUE (detail::writeBextDescription (recorder, "Retake")); // in place, no second chunk
    EXPECT_EQ (readTags (recorder).tags.comment, "Retake");
    EXPECT_EQ (occurrences (test::bytes (recorder), "bext"), 1);
    // again.wav is produced by the same generator and never tagged, so it stands for the recorder
    // file as it was before the two description writes. Equal samples show that neither write
    // disturbed the audio.
    EXPECT_EQ (test::readAll (recorder), test::readAll (shortWav (tmp.file ("again.wav"))));
}

TEST (Tags, Mp3TagIsId3v24WithChaptersAndTableOfContents)
{
    TempDir tmp;
    auto const preview = quickPreview (shortWav (tmp.file ("in.wav")), fullTags(), 128);
    std::atomic<bool> cancel{ false };
    auto const mp3 = tmp.file ("out.mp3");
    // This overload takes no Tags argument and writes those the preview carries, which
    // quickPreview put there through Settings. The other overload, used in the tests around this
    // one, takes the tags explicitly.
    detail::exportMP3 (preview, mp3, 128, cancel, {});
    auto const head = test::bytes (mp3);
    // The checks below read the first four bytes, so a file that is too short has to stop the test
    // here. An ID3v2 header is 10 bytes long: "ID3", then the major version in the fourth byte.
    ASSERT_GT (head.getSize(), 10u);
    EXPECT_EQ (juce::String (static_cast<char const*> (head.getData()), 3), "ID3");
    EXPECT_EQ ((int) head[3], 4); // ID3v2.4
    // At least one match is asked for, not exactly one, because frames can repeat: the two
    // chapters of fullTags() need a CHAP frame each.
    for (auto const* id : { "TIT2", "TPE1", "TALB", "TDRC", "COMM", "APIC", "CHAP", "CTOC" })
        EXPECT_GE (occurrences (head, id), 1) << id;
    EXPECT_EQ (readTags (mp3).tags, fullTags()) << describe (readTags (mp3).tags, fullTags());
}

// A tag in front of the frames changes nothing the decoder or the verification sees.
TEST (Tags, TaggedMp3HasTheFramesAndFiguresOfTheUntaggedOne)
{
    TempDir tmp;
    auto const preview = quickPreview (shortWav (tmp.file ("in.wav")), Tags{}, 128);
    auto big = fullTags();
    big.cover = imageBytes (false, 600); // a larger tag in front of the frames
    big.coverMime = "image/jpeg";
    std::atomic<bool> cancel{ false };
    auto const plain = tmp.file ("plain.mp3"), tagged = tmp.file ("tagged.mp3");
    auto const plainFigures = detail::exportMP3 (preview, plain, 128, Tags{}, cancel, {});
    auto const taggedFigures = detail::exportMP3 (preview, tagged, 128, big, cancel, {});

    // The tagged file must be larger by more than the cover alone, which proves that the whole
    // image was written. Without this, the equalities below could hold simply because no tag was
    // there.
    EXPECT_GT (tagged.getSize(), plain.getSize() + (juce::int64) big.cover.getSize());
    auto const frames = detail::mp3FrameSamples (plain);
    // Rules out the empty case: if no frames were found in either file, the comparison that
    // follows would pass as 0 equal to 0.
    EXPECT_GT (frames, 0);
    EXPECT_EQ (detail::mp3FrameSamples (tagged), frames);
    EXPECT_EQ (detail::reader (tagged)->lengthInSamples, detail::reader (plain)->lengthInSamples);
    EXPECT_EQ (taggedFigures.integratedLufs, plainFigures.integratedLufs);
    EXPECT_EQ (taggedFigures.truePeakDb, plainFigures.truePeakDb);
    EXPECT_EQ (taggedFigures.duration, plainFigures.duration);
    EXPECT_EQ (test::readAll (tagged), test::readAll (plain));
    // The figures returned by the exports are compared above; this measures the tagged file again
    // from disk, so the tag must not disturb an ordinary analysis either.
    auto const measured = Engine().analyze (tagged, cancel, {}, false);
    EXPECT_EQ (measured.integratedLufs, plainFigures.integratedLufs);
}

// The input's tags reach every kind of master; the pipeline moves chapters with the pauses it cuts.
TEST (Tags, MasteringKeepsTheInputsTags)
{
    TempDir tmp;
    std::atomic<bool> cancel{ false };
    auto const wav = shortWav (tmp.file ("in.wav"));
    detail::writeTags (wav, fullTags(), 3.0);

    Settings s;
    s.speechAware = false;
    auto const out = tmp.file ("out.wav");
    // Settings::tags is not set, so the tags in the result can only come from the input. They are
    // checked twice, in the returned record and in the written file, as the two could differ.
    auto const result = Engine().process (wav, out, s, cancel, {});
    EXPECT_EQ (result.tags, fullTags()) << describe (result.tags, fullTags());
    EXPECT_TRUE (result.tagWarnings.isEmpty());
    EXPECT_EQ (readTags (out).tags, fullTags()) << describe (readTags (out).tags, fullTags());

    auto const mp3 = tmp.file ("out.mp3");
    s.truePeakCeiling = detail::mp3PreviewCeiling (192);
    auto const preview = Engine().preview (wav, s, cancel, {});
    detail::exportMP3 (preview, mp3, 192, cancel, {});
    EXPECT_EQ (readTags (mp3).tags, fullTags()) << describe (readTags (mp3).tags, fullTags());

    // What the user edits at export is what the copy carries; the preview keeps its own.
    auto edited = fullTags();
    edited.title = "Edited title";
    edited.cover.reset();
    edited.coverMime = {};
    auto const copy = tmp.file ("copy.wav");
    detail::exportPreview (preview, copy, edited, cancel, {});
    EXPECT_EQ (readTags (copy).tags, edited) << describe (readTags (copy).tags, edited);
    // The export writes its edited tags into the copy. The preview file must keep the original
    // ones, because the FLAC exports below start from the same preview and the first of them
    // expects the full, unedited set.
    EXPECT_EQ (readTags (preview.previewFile).tags, fullTags());
    EXPECT_EQ (test::readAll (copy), test::readAll (preview.previewFile));

    // A FLAC master carries them too, the recording's or the edited ones.
    auto const flacMaster = tmp.file ("out.flac"), editedFlac = tmp.file ("edited.flac");
    detail::exportFLAC (preview, flacMaster, cancel, {});
    EXPECT_EQ (readTags (flacMaster).tags, fullTags()) << describe (readTags (flacMaster).tags, fullTags());
    detail::exportFLAC (preview, editedFlac, edited, cancel, {});
    EXPECT_EQ (readTags (editedFlac).tags, edited) << describe (readTags (editedFlac).tags, edited);

    if (haveFfmpeg())
    {
        auto const flac = flacOf (wav, tmp.file ("in.flac"));
        ASSERT_TRUE (flac.existsAsFile());
        // ffmpeg passes on metadata it recognises, so this FLAC may already carry some of the
        // input's fields. Equality after the write shows that existing values are replaced and not
        // added to.
        detail::writeTags (flac, fullTags(), 3.0);
        EXPECT_EQ (readTags (flac).tags, fullTags()) << describe (readTags (flac).tags, fullTags());
    }
}

TEST (Tags, ChaptersFollowShortenedPauses)
{
    TempDir tmp;
    double const rate = 44100.0;
    // 2 s of sound, 5 s of silence, 2 s of sound: the pause is shortened, the second chapter moves.
    auto const wav = test::writeWav (tmp.file ("pause.wav"), rate, 1, (juce::int64) (9 * rate),
                                     [rate] (int, juce::int64 i)
                                     {
                                         double const t = (double) i / rate;
                                         return (t < 2.0 || t >= 7.0) ? test::speechLike (3, t) : 0.0f;
                                     });
    auto tags = fullTags();
    // The second mark sits at 7.0 s, exactly where the sound resumes, so everything cut from the
    // pause lies before it and must move it earlier. The first, at 0.0, has nothing cut before it
    // and must stay.
    tags.chapters = { { 0.0, "First" }, { 7.0, "Second" } };
    detail::writeTags (wav, tags, 9.0);
    Settings s;
    s.speechAware = false;
    s.shortenPauses = true;
    std::atomic<bool> cancel{ false };
    auto const out = tmp.file ("out.wav");
    auto const result = Engine().process (wav, out, s, cancel, {});
    // Without a cut the chapter would rightly stay at 7.0 and the test would say nothing about
    // moving it, so it stops here if the pause was not shortened.
    ASSERT_TRUE (result.edits.hasCuts());
    auto const back = readTags (out).tags;
    ASSERT_EQ (back.chapters.size(), 2u);
    EXPECT_EQ (back.chapters[0].start, 0.0);
    EXPECT_NEAR (back.chapters[1].start, result.edits.toOutput (7.0), 0.001);
    // The check above takes its expected time from the engine's own edit list. This one is
    // independent of it: a mapping that left 7.0 unchanged would agree with itself but fail here,
    // as more than 1 s of the 5 s pause has to go.
    EXPECT_LT (back.chapters[1].start, 6.0);
}

TEST (Tags, BadTagDataWarnsAndTheAudioStillExports)
{
    TempDir tmp;
    std::atomic<bool> cancel{ false };
    struct Case
    {
        char const* what;
        std::function<void (Tags&)> spoil;
        char const* warning;
    } const cases[] = {
        { "corrupt APIC",
          [] (Tags& t)
          {
              // Half of the PNG keeps the signature but loses the end, so the data looks like an
              // image at first sight and is rejected only for being incomplete.
              auto const png = imageBytes (true);
              t.cover = juce::MemoryBlock (png.getData(), png.getSize() / 2);
          },
          "The cover art is not a complete JPEG or PNG image; it is left out" },
        { "huge tag",
          [] (Tags& t)
          {
              // Borrows the first two bytes of a real JPEG and closes with the JPEG end marker, so
              // both ends look right. With maxCoverBytes of filler between them the block is 4
              // bytes over the limit, and size is the reason given for refusing it.
              juce::MemoryOutputStream huge;
              huge.write (imageBytes (false).getData(), 2);
              huge.writeRepeatedByte (0x55, maxCoverBytes);
              huge.write ("\xff\xd9", 2);
              t.cover = huge.getMemoryBlock();
          },
          "The cover art is larger than 16 MB; it is left out" },
    };
    for (auto const& c : cases)
    {
        // An input carrying the bad data, written past the engine's own checks.
        auto tags = fullTags();
        c.spoil (tags);
        auto const preview = quickPreview (shortWav (tmp.file (juce::String (c.what) + ".wav")), Tags{}, 128);
        auto const in = tmp.file (juce::String (c.what) + ".mp3");
        detail::exportMP3 (preview, in, 128, Tags{}, cancel, {});
        detail::TagLibFile (in).write (tags, 3.0);
        // Makes sure the bad cover really is in the file. Had it been left out on writing, the
        // later checks for an empty cover would pass without testing anything.
        ASSERT_GT (in.getSize(), (juce::int64) tags.cover.getSize()) << c.what;

        auto const read = readTags (in);
        EXPECT_EQ (read.warnings, juce::StringArray (c.warning)) << c.what;
        Settings s;
        s.speechAware = false;
        auto const out = tmp.file (juce::String (c.what) + "-out.wav");
        // The warning must survive the whole pipeline, not just readTags. Only the bad cover is
        // lost: the title still reaches the master, and the master is still written.
        auto const result = Engine().process (in, out, s, cancel, {});
        EXPECT_TRUE (out.existsAsFile()) << c.what;
        EXPECT_EQ (result.tagWarnings, juce::StringArray (c.warning)) << c.what;
        auto const back = readTags (out).tags;
        EXPECT_EQ (back.title, fullTags().title) << c.what;
        EXPECT_TRUE (back.cover.isEmpty()) << c.what;
    }

    // A tag whose frames do not parse: nothing of it is kept, and the audio is mastered.
    auto const damaged = tmp.file ("damaged.mp3");
    // Uses the MP3 that the first case of the loop left behind, so renaming that case means
    // changing this file name too.
    ASSERT_TRUE (tmp.file ("corrupt APIC.mp3").copyFileTo (damaged));
    {
        // JUCE opens an existing file for writing without emptying it, which lets 64 bytes be
        // replaced in place. Starting at 10 spares the ID3v2 header, so bytes 10 to 73 are damaged
        // while the tag is still recognised as one. The braces close the stream, so the bytes are
        // on disk before the engine reads the file.
        juce::FileOutputStream out (damaged);
        ASSERT_TRUE (out.openedOk());
        out.setPosition (10);
        out.writeRepeatedByte (0xff, 64); // frame headers of the tag overwritten
    }
    Settings s;
    s.speechAware = false;
    auto const out = tmp.file ("damaged-out.wav");
    auto const result = Engine().process (damaged, out, s, cancel, {});
    EXPECT_TRUE (out.existsAsFile());
    EXPECT_TRUE (result.tags.title.isEmpty());
}

TEST (CliTags, OptionsOverrideTheInputsTagsAndJsonShowsThem)
{
    TempDir tmp;
    auto const wav = shortWav (tmp.file ("in.wav"));
    detail::writeTags (wav, fullTags(), 3.0);
    auto const cover = tmp.file ("new cover.jpg");
    auto const jpeg = imageBytes (false);
    cover.replaceWithData (jpeg.getData(), jpeg.getSize());

    auto const analyzed = test::runCommand (test::cliPath() + " analyze " + q (wav) + " --json");
    ASSERT_EQ (analyzed.exitCode, 0) << analyzed.err;
    auto const a = juce::JSON::parse (analyzed.out)["results"][0];
    EXPECT_EQ (a["tags"]["title"].toString(), fullTags().title);
    EXPECT_EQ (a["tags"]["cover"]["mime"].toString(), "image/png");
    EXPECT_EQ ((juce::int64) a["tags"]["cover"]["bytes"], (juce::int64) fullTags().cover.getSize());
    EXPECT_EQ (a["tags"]["chapters"].size(), 2);
    EXPECT_EQ (a["tags"]["genre"].toString(), "Podcast");
    EXPECT_EQ (a["tags"]["track"].toString(), "12/40");

    for (auto const* format : { "wav", "mp3", "flac" })
    {
        auto const out = tmp.file (juce::String ("out.") + format);
        // Options replace single fields. An empty --album clears the album, while artist, year and
        // comment are not named and keep the input's values. The chapters replace the whole list;
        // they are given out of order and in two time notations, 1.5 and 0:00, and must come back
        // sorted.
        auto const r = test::runCommand (
            test::cliPath() + " master " + q (wav) + " -o " + q (out) +
            " --no-speech-aware --title 'New title' --album '' --cover " + q (cover) +
            " --genre Comedy --track 7/12 --chapter '1.5=Part two' " + "--chapter 0:00=Intro --json");
        ASSERT_EQ (r.exitCode, 0) << r.err;
        auto expected = fullTags();
        expected.title = "New title";
        expected.album = {};
        expected.genre = "Comedy";
        expected.track = "7/12";
        expected.chapters = { { 0.0, "Intro" }, { 1.5, "Part two" } };
        expected.cover = jpeg;
        expected.coverMime = "image/jpeg";
        EXPECT_EQ (readTags (out).tags, expected) << format << "\n"
                                                  << describe (readTags (out).tags, expected);
        auto const v = juce::JSON::parse (r.out)["results"][0];
        EXPECT_EQ (v["tags"]["title"].toString(), "New title") << r.out;
        EXPECT_EQ (v["tags"]["artist"].toString(), fullTags().artist);
        EXPECT_EQ (v["tags"]["cover"]["mime"].toString(), "image/jpeg");
        EXPECT_TRUE (v["tagWarnings"].isArray());
    }

    auto const notImage = tmp.file ("notes.png");
    notImage.replaceWithText ("hello");
    auto const refused = test::runCommand (test::cliPath() + " master " + q (wav) + " -o " +
                                           q (tmp.file ("never.wav")) + " --cover " + q (notImage));
    // A refused option ends with exit code 2 and a message that names both the option and the
    // reason. The file has a .png name, so the refusal rests on its content, and no output file
    // may be left behind.
    EXPECT_EQ (refused.exitCode, 2);
    EXPECT_EQ (refused.err.trim(),
               "vantorell-cli: --cover needs a JPEG or PNG image: notes.png is not a JPEG or PNG image");
    EXPECT_FALSE (tmp.file ("never.wav").exists());

    // Values the tag options cannot take are refused before any work.
    std::pair<char const*, char const*> const bad[] = {
        { "--track 0", "--track needs a number such as 7 or 7/12 (got \"0\")" },
        { "--track 7/5", "--track needs a number such as 7 or 7/12 (got \"7/5\")" },
        { "--track seven", "--track needs a number such as 7 or 7/12 (got \"seven\")" },
        { "--chapter Intro",
          "--chapter needs TIME=TITLE, e.g. 0:00=Intro or 1:02:30=Part two (got \"Intro\")" },
        { "--chapter 1:75=Late",
          "--chapter needs TIME=TITLE, e.g. 0:00=Intro or 1:02:30=Part two (got \"1:75=Late\")" },
        { "--chapter 0:00=A --chapter 0=B", "--chapter times must differ (0 is given twice)" },
    };
    // Some values are well formed but impossible: track 7 of 5, or 75 seconds in 1:75. In the last
    // one, 0:00 and 0 are different spellings of the same time, so the duplicate is found by value
    // and not by text.
    for (auto const& [options, message] : bad)
    {
        auto const r = test::runCommand (test::cliPath() + " master " + q (wav) + " -o " +
                                         q (tmp.file ("never.wav")) + " " + options);
        EXPECT_EQ (r.exitCode, 2) << options;
        EXPECT_EQ (r.err.trim(), "vantorell-cli: " + juce::String (message)) << options;
    }
    // One check after the loop is enough, because every refused command names the same output
    // file.
    EXPECT_FALSE (tmp.file ("never.wav").exists());
}
