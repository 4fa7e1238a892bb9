/*
 * Reads the tag options of a command line and lays them over existing tags. tagOptions parses and
 * checks them, leaving an option that was not given unset, and over replaces just the fields that
 * are set. withTags joins the two for a command with one input file, while mixCommand lays the
 * options over empty tags. Doubtful text is kept with a warning for the caller to show; an
 * unusable value throws UsageError.
 */
#include "Commands.h"
#include "vantorell/FileNames.h"

#include <algorithm>
#include <cmath>

namespace vantorell::cli
{

// Tests whether an option is set, not whether it holds text, so one set to an empty string clears
// the tag.
Tags TagOptions::over (Tags tags) const
{
    if (title)
        tags.title = *title;
    if (artist)
        tags.artist = *artist;
    if (album)
        tags.album = *album;
    if (genre)
        tags.genre = *genre;
    if (track)
        tags.track = *track;
    if (chapters)
        tags.chapters = *chapters;
    // Picture and MIME type change together; a new picture under the old type would be
    // mislabelled.
    if (cover)
    {
        tags.cover = cover->cover;
        tags.coverMime = cover->coverMime;
    }
    return tags;
}

TagOptions tagOptions (Args& args)
{
    TagOptions o;
    // Tags are text: a value that is not UTF-8 is read as Latin-1, and the output says so.
    auto text = [&] (char const* option) -> std::optional<juce::String>
    {
        auto v = args.value (option);
        if (v && holdsInvalidBytes (*v))
        {
            v = latin1Reading (*v);
            o.warnings.add (juce::String (option) + " is not UTF-8 text; it was read as Latin-1: \"" + *v +
                            "\"");
        }
        return v;
    };
    o.title = text ("--title");
    o.artist = text ("--artist");
    o.album = text ("--album");
    o.genre = text ("--genre");
    if (auto const track = args.value ("--track"))
    {
        // "7" or "7/12": what every tag format takes as a track number.
        auto const t = track->trim();
        auto const number = t.upToFirstOccurrenceOf ("/", false, false);
        auto const of = t.fromFirstOccurrenceOf ("/", false, false);
        // Six digits at most keep the conversion well inside the range of int.
        auto const whole = [] (juce::String const& s)
        { return s.isNotEmpty() && s.length() <= 6 && s.containsOnly ("0123456789") && s.getIntValue() > 0; };
        // "7/" fails because nothing follows the slash, "7/12/3" because "12/3" is not all digits,
        // and "12/7" because the total is below the number.
        if (! whole (number) ||
            (t.containsChar ('/') && (! whole (of) || of.getIntValue() < number.getIntValue())))
            throw UsageError ("--track needs a number such as 7 or 7/12 (got \"" + track->toStdString() +
                              "\")");
        // Rebuilt from the numbers, which drops leading zeros: "07/012" becomes "7/12".
        o.track = juce::String (number.getIntValue()) +
                  (t.containsChar ('/') ? "/" + juce::String (of.getIntValue()) : "");
    }
    auto const chapterTexts = args.all ("--chapter");
    if (! chapterTexts.isEmpty())
    {
        std::vector<Chapter> chapters;
        for (auto const& given : chapterTexts)
        {
            // Without the test for "=", a bare "1:30" would be taken whole as the time of a
            // chapter with no title.
            auto const start = given.containsChar ('=')
                                   ? clockTime (given.upToFirstOccurrenceOf ("=", false, false))
                                   : std::nullopt;
            if (! start)
                throw UsageError ("--chapter needs TIME=TITLE, e.g. 0:00=Intro or 1:02:30=Part two (got \"" +
                                  given.toStdString() + "\")");
            // Times less than half a millisecond apart count as equal: 1.0 and 1.0004 clash, 1.0
            // and 1.001 do not. Every earlier chapter is compared because the list is not sorted
            // yet.
            for (auto const& c : chapters)
                if (std::abs (c.start - *start) < 0.0005)
                    throw UsageError ("--chapter times must differ (" +
                                      given.upToFirstOccurrenceOf ("=", false, false).trim().toStdString() +
                                      " is given twice)");
            chapters.push_back ({ *start, given.fromFirstOccurrenceOf ("=", false, false).trim() });
        }
        std::stable_sort (chapters.begin(), chapters.end(),
                          [] (Chapter const& a, Chapter const& b) { return a.start < b.start; });
        o.chapters = std::move (chapters);
    }
    if (auto const image = args.value ("--cover"))
    {
        try
        {
            // Read into a scratch Tags, so that o.cover is set only once the image has loaded.
            Tags t;
            setCoverFromFile (t, pathArgument (*image));
            o.cover = std::move (t);
        }
        catch (std::runtime_error const& e)
        {
            throw UsageError (std::string ("--cover needs a JPEG or PNG image: ") + e.what());
        }
    }
    return o;
}

juce::StringArray tagValueOptions()
{
    return { "--title", "--artist", "--album", "--genre", "--track", "--cover", "--chapter" };
}

// Without tag options the input's tags are not read and warnings keeps what it held; otherwise its
// contents are replaced, the file's warnings first and then those of the options.
Settings withTags (Settings settings, TagOptions const& options, juce::File const& input,
                   juce::StringArray& warnings)
{
    if (! options.given())
        return settings;
    auto reading = readTags (input);
    warnings = reading.warnings;
    warnings.addArray (options.warnings);
    settings.tags = options.over (std::move (reading.tags));
    return settings;
}

} // namespace vantorell::cli
