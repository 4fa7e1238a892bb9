#include "vantorell/UserPresets.h"
#include "vantorell/JsonText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <locale.h>
#include <optional>
#include <set>
#include <string>
#include <wctype.h>

namespace vantorell
{

namespace
{
constexpr auto maximumPresets = (std::size_t) maximumUserPresets;
constexpr int maximumNameLength = maximumPresetNameLength;

/** Deepest nesting of arrays and objects that is read; juce::JSON recurses once per level, and the
    stored document needs three. */
constexpr int maximumNesting = 256;

/** The numbers the stored document uses for the loudness targets ("profile"). They were once the
    window's list ids and stay as they are, so that stored files keep their meaning. */
struct StoredTarget
{
    int number;
    LoudnessTarget target;
};

constexpr StoredTarget storedTargets[] = {
    { 1, LoudnessTarget::Podcast }, { 3, LoudnessTarget::Audiobook }, { 4, LoudnessTarget::Broadcast },
    { 7, LoudnessTarget::Louder },  { 8, LoudnessTarget::Custom },
};

/** Highest stored target number ever written (version 1 used 1..6, version 2 adds 7 and 8). */
constexpr int highestStoredTarget = 8;

/** The stored number of "processing" and "pauses" for settings that match no built-in preset; the
    built-in presets are stored as their enum value + 1. */
constexpr int storedCustomPreset = 4;

int storedTargetNumber (LoudnessTarget target)
{
    for (auto const& entry : storedTargets)
        if (entry.target == target)
            return entry.number;
    return storedTargets[0].number;
}

std::optional<LoudnessTarget> targetOfStoredNumber (int number)
{
    for (auto const& entry : storedTargets)
        if (entry.number == number)
            return entry.target;
    return {};
}

/** The stored number of a built-in preset (enum + 1) or of Custom. */
template <typename Preset>
int storedPresetNumber (std::optional<Preset> preset)
{
    return preset ? static_cast<int> (*preset) + 1 : storedCustomPreset;
}

/** The preset of a stored number 1..storedCustomPreset: none for Custom. */
template <typename Preset>
std::optional<Preset> presetOfStoredNumber (int number)
{
    if (number == storedCustomPreset)
        return {};
    return static_cast<Preset> (number - 1);
}

bool isAsciiDigit (juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}

std::string digitsAt (juce::String::CharPointerType& p)
{
    std::string digits;
    while (isAsciiDigit (*p))
        digits += static_cast<char> (p.getAndAdvance());
    return digits;
}

std::size_t significantDigits (std::string const& digits)
{
    auto const first = digits.find_first_not_of ('0');
    return first == std::string::npos ? 0 : digits.size() - first;
}

/** The value of integer.fraction e[-]exponent written as 0.ddd e-n, which juce::JSON reads without
    overflow: its integer part is 0 and its exponent has at most three digits. Magnitudes beyond the
    range of a double become 1.0e999 (read as infinity) or 0.0e0. The result always ends in an exponent,
    so that an 'e' following the literal in the text cannot be read as part of it. */
std::string readableNumber (std::string const& integer, std::string const& fraction, bool negativeExponent,
                            std::string const& exponent)
{
    auto const mantissa = integer + fraction;
    auto const first = mantissa.find_first_not_of ('0');
    if (first == std::string::npos)
        return "0.0e0";
    if (significantDigits (exponent) > 9)
        return negativeExponent ? "0.0e0" : "1.0e999";
    auto const power = exponent.empty() ? 0LL : std::stoll (exponent);
    auto const scale = (negativeExponent ? -power : power) + static_cast<long long> (integer.size()) -
                       static_cast<long long> (first);
    if (scale > 400)
        return "1.0e999";
    if (scale < -400)
        return "0.0e0";
    return "0." + mantissa.substr (first) + "e" + std::to_string (scale);
}

/** The text to give juce::JSON::parse, or nothing when it must count as malformed.

    juce::JSON 7 accumulates integer literals in an int64 and exponents in an int without overflow
    checks, reads the character after a minus sign even when it is the end of the text, and recurses
    once per nesting level. So number literals with more than 18 significant integer digits or 9
    exponent digits are rewritten with the same value, a minus sign not followed by a digit makes the
    text malformed (it is not JSON), and so does nesting deeper than maximumNesting. Strings are
    skipped the way the parser reads them, and nothing after the first top-level value is looked at,
    as the parser ignores it. */
std::optional<juce::String> parsableText (juce::String const& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    if (*p != '{' && *p != '[')
        return text; // the parser stops at once

    juce::String rewritten;
    auto copiedUpTo = text.getCharPointer();
    int depth = 0;
    while (! p.isEmpty())
    {
        auto const c = *p;
        if (c == '"' || c == '\'')
        {
            p.getAndAdvance();
            while (! p.isEmpty())
            {
                auto const inString = p.getAndAdvance();
                if (inString == c)
                    break;
                if (inString == '\\' && ! p.isEmpty())
                    p.getAndAdvance();
            }
        }
        else if (c == '-')
        {
            p.getAndAdvance();
            p = p.findEndOfWhitespace();
            if (! isAsciiDigit (*p))
                return {};
        }
        else if (isAsciiDigit (c))
        {
            // The extent the parser reads: digits, then a fraction and an exponent where they follow.
            auto const start = p;
            auto const integer = digitsAt (p);
            std::string fraction;
            std::string exponent;
            bool negativeExponent = false;
            if (*p == '.')
            {
                p.getAndAdvance();
                fraction = digitsAt (p);
            }
            if (*p == 'e' || *p == 'E')
            {
                auto const beforeExponent = p;
                p.getAndAdvance();
                if (*p == '-' || *p == '+')
                    negativeExponent = p.getAndAdvance() == '-';
                exponent = digitsAt (p);
                if (exponent.empty())
                {
                    p = beforeExponent;
                    negativeExponent = false;
                }
            }
            if (significantDigits (integer) > 18 || significantDigits (exponent) > 9)
            {
                rewritten += juce::String (copiedUpTo, start) +
                             juce::String (readableNumber (integer, fraction, negativeExponent, exponent));
                copiedUpTo = p;
            }
        }
        else
        {
            p.getAndAdvance();
            if (c == '{' || c == '[')
            {
                if (++depth > maximumNesting)
                    return {};
            }
            else if ((c == '}' || c == ']') && --depth == 0)
            {
                break;
            }
        }
    }
    if (copiedUpTo == text.getCharPointer())
        return text;
    return rewritten + juce::String (copiedUpTo);
}

/** The text with each UTF-16 surrogate pair joined into the character it encodes. juce::JSON writes
    characters beyond U+FFFF as escaped pairs but reads every escape as a character of its own. */
juce::String joinSurrogatePairs (juce::String const& text)
{
    std::vector<juce::juce_wchar> characters;
    bool joined = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        auto const c = p.getAndAdvance();
        if (c >= 0xd800 && c <= 0xdbff && *p >= 0xdc00 && *p <= 0xdfff)
        {
            characters.push_back (0x10000 + ((c - 0xd800) << 10) + (p.getAndAdvance() - 0xdc00));
            joined = true;
        }
        else
        {
            characters.push_back (c);
        }
    }
    if (! joined)
        return text;
    characters.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (characters.data()));
}

bool isNumber (juce::var const& v)
{
    return v.isInt() || v.isInt64() || v.isDouble();
}

/** A JSON number within [low, high]; nothing for other types and for non-finite values. */
std::optional<double> numberIn (juce::var const& v, double low, double high)
{
    if (! isNumber (v))
        return {};
    auto const d = static_cast<double> (v);
    if (! std::isfinite (d) || d < low || d > high)
        return {};
    return d;
}

std::optional<int> fitInt (std::int64_t value)
{
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return {};
    return static_cast<int> (value);
}

/** The value as an int: a whole number (integer or floating point), a boolean as 0 or 1, text that
    is a whole number (around white space), anything else 0; nothing for a fraction, other text and
    a value that does not fit an int (juce::var's own conversions truncate, wrap or are undefined). */
std::optional<int> toInteger (juce::var const& v)
{
    if (v.isInt() || v.isBool())
        return static_cast<int> (v);
    if (v.isInt64())
        return fitInt (static_cast<juce::int64> (v));
    if (v.isDouble())
    {
        // A choice is one of a list: 1.5 is none of them, however it might be rounded.
        auto const d = static_cast<double> (v);
        if (! std::isfinite (d) || d != std::trunc (d) || d < std::numeric_limits<int>::min() ||
            d > std::numeric_limits<int>::max())
            return {};
        return static_cast<int> (d);
    }
    if (v.isString())
    {
        // Same reading as juce::String::getIntValue: white space, an optional '-', then digits.
        auto const text = v.toString();
        auto p = text.getCharPointer().findEndOfWhitespace();
        bool const negative = *p == '-';
        if (negative)
            ++p;
        std::int64_t magnitude = 0;
        auto const digits = p;
        for (; *p >= '0' && *p <= '9'; ++p)
        {
            magnitude = magnitude * 10 + (*p - '0');
            if (magnitude > std::numeric_limits<int>::max() + std::int64_t{ 1 })
                return {};
        }
        // Whole numbers only: "1.5" or "2 presets" name no choice.
        if (p == digits || ! p.findEndOfWhitespace().isEmpty())
            return {};
        return fitInt (negative ? -magnitude : magnitude);
    }
    return 0;
}

bool inRange (std::optional<int> value, int low, int high)
{
    return value && *value >= low && *value <= high;
}

/** Scalars as text; objects, arrays and null have none. */
juce::String toText (juce::var const& v)
{
    if (v.isString())
        return joinSurrogatePairs (v.toString());
    if (isNumber (v) || v.isBool())
        return v.toString();
    return {};
}

/** Lower case by the Unicode tables whatever the process's locale: juce::String::toLowerCase follows the
    C library's locale, and in the "C" locale JUCE programs run in it leaves letters beyond ASCII alone. */
juce::String lowerCase (juce::String const& text)
{
    static locale_t const unicode = newlocale (LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (unicode == locale_t{})
        return text.toLowerCase();
    std::vector<juce::juce_wchar> characters;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        characters.push_back (
            static_cast<juce::juce_wchar> (towlower_l (static_cast<wint_t> (p.getAndAdvance()), unicode)));
    characters.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (characters.data()));
}

/** How a refusal quotes a value: as JSON, cut short when long. */
juce::String quoted (juce::var const& v)
{
    constexpr int longest = 40; // enough to recognise a value, short enough for one line
    auto const text = v.isVoid() ? juce::String ("nothing") : toJsonText (v, true, 15);
    return text.length() > longest ? text.substring (0, longest) + "..." : text;
}

/** One preset from an element of the stored list, or nothing when any rule rejects it (why then
    says which rule, naming the member). ids and lowerCaseNames hold what was accepted before. */
std::optional<UserPreset> readPreset (juce::DynamicObject const& entry, int version,
                                      std::set<juce::String> const& ids,
                                      std::set<juce::String> const& lowerCaseNames, juce::String& why)
{
    auto const get = [&entry] (char const* key) -> juce::var const& { return entry.getProperty (key); };
    auto const refuse = [&why] (juce::String const& reason)
    {
        why = reason;
        return std::optional<UserPreset>();
    };
    auto const got = [&] (char const* key) { return " (got " + quoted (get (key)) + ")"; };
    /** A stored choice: a whole number from low to high. */
    auto const choice = [&] (char const* key, int low, int high) -> std::optional<int>
    {
        auto const value = toInteger (get (key));
        if (! inRange (value, low, high))
        {
            why = "\"" + juce::String (key) + "\" must be a whole number from " + juce::String (low) +
                  " to " + juce::String (high) + got (key);
            return {};
        }
        return value;
    };
    auto const number = [&] (char const* key, double low, double high) -> std::optional<double>
    {
        auto const value = numberIn (get (key), low, high);
        if (! value)
            why = "\"" + juce::String (key) + "\" must be a number from " + juce::String (low) + " to " +
                  juce::String (high) + got (key);
        return value;
    };
    auto const flag = [&] (char const* key) -> std::optional<bool>
    {
        if (! get (key).isBool())
        {
            why = "\"" + juce::String (key) + "\" must be true or false" + got (key);
            return {};
        }
        return static_cast<bool> (get (key));
    };

    UserPreset preset;
    preset.id = toText (get ("id"));
    preset.name = toText (get ("name")).trim();
    if (preset.id.isEmpty())
        return refuse ("\"id\" must not be empty" + got ("id"));
    if (preset.name.isEmpty())
        return refuse ("\"name\" must not be empty" + got ("name"));
    if (preset.name.length() > maximumNameLength)
        return refuse ("the name has " + juce::String (preset.name.length()) + " characters. Use up to " +
                       juce::String (maximumNameLength) + " characters.");
    auto const profile = choice ("profile", 1, highestStoredTarget);
    if (! profile)
        return {};
    // Versions 1 and 2 stored the format's position in the list of that time; version 3 its name.
    std::optional<ExportFormat> format;
    if (version < 3)
    {
        auto const position = choice ("format", 1, (int) std::size (storedFormatsBeforeNames));
        if (! position)
            return {};
        format = storedFormatsBeforeNames[*position - 1];
    }
    else if (! (format = exportFormatOfName (toText (get ("format")))))
    {
        why = "\"format\" must name an export format, such as \"" + exportFormatName (exportFormats[0]) +
              "\" or \"" + exportFormatName (exportFormats[3]) + "\"" + got ("format");
        return {};
    }
    auto const processing = choice ("processing", 1, storedCustomPreset);
    if (! processing)
        return {};
    auto const pauses = choice ("pauses", 1, storedCustomPreset);
    if (! pauses)
        return {};
    preset.format = *format;
    preset.processing = presetOfStoredNumber<ProcessingPreset> (*processing);
    preset.pauses = presetOfStoredNumber<PausePreset> (*pauses);

    if (ids.count (preset.id) != 0)
        return refuse ("a preset before it has the same \"id\"" + got ("id"));
    if (lowerCaseNames.count (lowerCase (preset.name)) != 0)
        return refuse ("a preset before it has the same name");

    auto& settings = preset.settings;
    auto const strength = number ("strength", 0.0, 1.0);
    if (! strength)
        return {};
    auto const naturalness = number ("naturalness", 0.0, 100.0);
    if (! naturalness)
        return {};
    auto const minimumPause = number ("minimumPause", 1.0, 8.0);
    if (! minimumPause)
        return {};
    auto const retainedPause = number ("retainedPause", 0.3, 0.9);
    if (! retainedPause)
        return {};
    if (*minimumPause <= *retainedPause)
        return refuse ("\"minimumPause\" must be longer than \"retainedPause\"");
    settings.strength = *strength;
    settings.naturalness = *naturalness;
    settings.minimumPause = *minimumPause;
    settings.retainedPause = *retainedPause;

    auto const speechAware = flag ("speechAware");
    auto const protectMusic = flag ("protectMusic");
    auto const shortenPauses = speechAware && protectMusic ? flag ("shortenPauses") : std::nullopt;
    if (! speechAware || ! protectMusic || ! shortenPauses)
        return {};
    // The stored numbers are the catalogue's list positions.
    auto const preservation = choice ("preservation", 0, (int) std::size (preservations) - 1);
    if (! preservation)
        return {};
    settings.speechAware = *speechAware;
    settings.protectMusic = *protectMusic;
    settings.shortenPauses = *shortenPauses;
    settings.preservation = preservationOfStoredNumber (*preservation).value_or (settings.preservation);

    if (version == 1)
    {
        // The first version stored no target, only one of six fixed profiles; 2 (-19 LUFS) is now a
        // custom target, and 5 and 6 are no longer offered and become the podcast target.
        if (*profile > 6)
            return refuse ("\"profile\" must be a whole number from 1 to 6 in a version 1 list" +
                           got ("profile"));
        static constexpr double legacyTargets[] = { -16.0, -19.0, -18.0, -23.0, -16.0, -16.0 };
        settings.targetLUFS = legacyTargets[*profile - 1];
        preset.target = *profile == 2 ? LoudnessTarget::Custom
                                      : targetOfStoredNumber (*profile).value_or (LoudnessTarget::Podcast);
    }
    else
    {
        auto const chosen = targetOfStoredNumber (*profile);
        if (! chosen)
            return refuse ("\"profile\" must be 1, 3, 4, 7 or 8" + got ("profile"));
        auto const target = number ("targetLUFS", customTargetMinimum, customTargetMaximum);
        if (! target)
            return {};
        preset.target = *chosen;
        settings.targetLUFS = targetLevel (*chosen, *target);
    }

    if (entry.hasProperty ("bleedReduction"))
    {
        auto const& bleed = get ("bleedReduction");
        auto const value = bleed.isInt() || bleed.isInt64() ? static_cast<juce::int64> (bleed) : -1;
        if (value < 0 || value > 3)
            return refuse ("\"bleedReduction\" must be a whole number from 0 to 3" + got ("bleedReduction"));
        settings.bleedReduction = static_cast<int> (value);
    }
    if (entry.hasProperty ("trimEdges"))
    {
        auto const trimEdges = flag ("trimEdges");
        if (! trimEdges)
            return {};
        settings.trimEdges = *trimEdges;
    }
    if (entry.hasProperty ("ceiling"))
    {
        auto const ceiling = number ("ceiling", ceilingMinimum, ceilingMaximum);
        if (! ceiling)
            return {};
        preset.ceiling = *ceiling;
    }
    if (entry.hasProperty ("outputSampleRate"))
    {
        auto const rate = numberIn (get ("outputSampleRate"), 0.0, 384000.0);
        if (! rate || std::none_of (std::begin (outputSampleRates), std::end (outputSampleRates),
                                    [&] (SampleRateEntry const& e) { return e.hz == *rate; }))
        {
            juce::StringArray rates;
            for (auto const& e : outputSampleRates)
                rates.add (juce::String ((int) e.hz));
            return refuse ("\"outputSampleRate\" must be one of " + rates.joinIntoString (", ") +
                           got ("outputSampleRate"));
        }
        settings.outputSampleRate = *rate;
    }
    // The noise and hum choices are whole numbers 0..3, the enums' values.
    auto const choiceOf = [&] (char const* member) -> std::optional<int>
    {
        auto const& v = get (member);
        if (! v.isInt() && ! v.isInt64())
            return {};
        auto const value = static_cast<juce::int64> (v);
        return value >= 0 && value <= 3 ? std::optional<int> ((int) value) : std::nullopt;
    };
    if (entry.hasProperty ("noiseReduction"))
    {
        auto const value = choiceOf ("noiseReduction");
        if (! value)
            return {};
        settings.noiseReduction = static_cast<NoiseReduction> (*value);
    }
    if (entry.hasProperty ("humRemoval"))
    {
        auto const value = choiceOf ("humRemoval");
        if (! value)
            return {};
        settings.humRemoval = static_cast<HumRemoval> (*value);
    }
    if (entry.hasProperty ("highPassHz"))
    {
        auto const hz = numberIn (get ("highPassHz"), 0.0, highPassMaximum);
        if (! hz || ! validHighPass (*hz))
            return {};
        settings.highPassHz = *hz;
    }

    settings.bitDepth = preset.format.bitDepth;
    return preset;
}
} // namespace

juce::String serializeUserPresets (std::vector<UserPreset> const& presets)
{
    juce::Array<juce::var> list;
    for (auto const& preset : presets)
    {
        auto const& s = preset.settings;
        juce::DynamicObject::Ptr entry = new juce::DynamicObject();
        entry->setProperty ("id", preset.id);
        entry->setProperty ("name", preset.name);
        entry->setProperty ("profile", storedTargetNumber (preset.target));
        entry->setProperty ("format", exportFormatName (exportFormatIndex (preset.format) ? preset.format
                                                                                          : exportFormats[0]));
        entry->setProperty ("processing", storedPresetNumber (preset.processing));
        entry->setProperty ("pauses", storedPresetNumber (preset.pauses));
        entry->setProperty ("bleedReduction", s.bleedReduction);
        entry->setProperty ("targetLUFS", s.targetLUFS);
        entry->setProperty ("strength", s.strength);
        entry->setProperty ("naturalness", s.naturalness);
        entry->setProperty ("speechAware", s.speechAware);
        entry->setProperty ("protectMusic", s.protectMusic);
        entry->setProperty ("preservation", storedPreservationNumber (s.preservation));
        entry->setProperty ("shortenPauses", s.shortenPauses);
        entry->setProperty ("trimEdges", s.trimEdges);
        entry->setProperty ("minimumPause", s.minimumPause);
        entry->setProperty ("retainedPause", s.retainedPause);
        entry->setProperty ("ceiling", preset.ceiling);
        entry->setProperty ("outputSampleRate", s.outputSampleRate);
        entry->setProperty ("noiseReduction", (int) s.noiseReduction);
        entry->setProperty ("humRemoval", (int) s.humRemoval);
        entry->setProperty ("highPassHz", s.highPassHz);
        list.add (juce::var (entry.get()));
    }

    juce::DynamicObject::Ptr document = new juce::DynamicObject();
    document->setProperty ("version", 3);
    document->setProperty ("presets", list);
    return toJsonText (juce::var (document.get()), false, 15);
}

std::vector<UserPreset> parseUserPresets (juce::String const& text)
{
    juce::StringArray refusals;
    return parseUserPresets (text, refusals);
}

std::vector<UserPreset> parseUserPresets (juce::String const& text, juce::StringArray& refusals)
{
    try
    {
        std::vector<UserPreset> presets;
        auto const parsable = parsableText (text);
        auto const document = parsable ? juce::JSON::parse (*parsable) : juce::var();
        auto const* root = document.getDynamicObject();
        if (root == nullptr)
        {
            refusals.add ("It is not a JSON object.");
            return presets;
        }
        auto const version = toInteger (root->getProperty ("version"));
        if (version != 1 && version != 2 && version != 3)
        {
            refusals.add ("Its \"version\" must be 1, 2 or 3 (got " + quoted (root->getProperty ("version")) +
                          ").");
            return presets;
        }
        auto const* entries = root->getProperty ("presets").getArray();
        if (entries == nullptr)
        {
            refusals.add ("It has no \"presets\" list.");
            return presets;
        }

        std::set<juce::String> ids;
        std::set<juce::String> lowerCaseNames;
        int position = 0;
        for (auto const& element : *entries)
        {
            if (presets.size() >= maximumPresets)
                break;
            auto const label = "Preset " + juce::String (++position);
            auto const* entry = element.getDynamicObject();
            if (entry == nullptr)
            {
                refusals.add (label + " is not a JSON object.");
                continue;
            }
            juce::String why;
            if (auto preset = readPreset (*entry, *version, ids, lowerCaseNames, why))
            {
                ids.insert (preset->id);
                lowerCaseNames.insert (lowerCase (preset->name));
                presets.push_back (std::move (*preset));
            }
            else
            {
                auto const name = toText (entry->getProperty ("name")).trim();
                auto const shown = name.isEmpty() ? label : label + " (" + quoted (name) + ")";
                refusals.add (shown + " was left out: " + why + (why.endsWith (".") ? "" : "."));
            }
        }
        return presets;
    }
    catch (...)
    {
        // Only allocation failures can get here; an unreadable store is an empty one.
        return {};
    }
}

Settings helperPreset (int choice, bool shortenPauses)
{
    auto const preset = choice == 1   ? ProcessingPreset::Gentle
                        : choice == 2 ? ProcessingPreset::MaximumLeveling
                                      : ProcessingPreset::Balanced;
    auto settings = processingPreset (preset, Settings{});
    if (choice == 2)
    {
        settings.speechAware = false;
        settings.protectMusic = false;
    }
    settings.shortenPauses = shortenPauses;
    return settings;
}

} // namespace vantorell
