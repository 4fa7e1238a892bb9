#include "Commands.h"
#include "vantorell/FileNames.h"

namespace vantorell::cli
{

Tags TagOptions::over (Tags tags) const
{
    if (title)
        tags.title = *title;
    if (artist)
        tags.artist = *artist;
    if (album)
        tags.album = *album;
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
    if (auto const image = args.value ("--cover"))
    {
        try
        {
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
    return { "--title", "--artist", "--album", "--cover" };
}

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
