#pragma once

#include "vantorell/FileNames.h"

#include <juce_core/juce_core.h>

#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>

namespace vantorell::cli
{

/** text as a decimal number when all of it is one (an optional sign, digits with at most one point,
    an optional exponent) and it is finite; nothing for "0.5.5", "1e", "-16-" or "". */
inline std::optional<double> wholeNumber (juce::String const& text)
{
    auto s = text.toStdString();
    if (! s.empty() && s[0] == '+')
        s.erase (0, 1); // from_chars takes a minus sign only
    if (s.empty() || s[0] == '+')
        return std::nullopt;
    double v = 0.0;
    auto const [end, error] = std::from_chars (s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (error != std::errc() || end != s.data() + s.size() || ! std::isfinite (v))
        return std::nullopt;
    return v;
}

/** A command line the user got wrong: printed with the program's name, exit code 2. */
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** The arguments of one command: positional values, --flags and options that take a value, given
    as "--option value" or "--option=value". Options are consumed as the command reads them;
    leftovers are refused. */
class Args
{
public:
    /** @param valueOptions  the options of this command that take a value (e.g. "--target", "-o") */
    Args (int argc, char** argv, int first, juce::StringArray const& valueOptions)
    {
        bool optionsEnded = false;
        for (int i = first; i < argc; ++i)
        {
            // Words are bytes: file names need not be UTF-8 (see textOfBytes()).
            auto const a = textOfBytes (argv[i]);
            if (optionsEnded)
                positional.add (a);
            else if (a == "--")
                optionsEnded = true; // what follows are names, even when they start with '-'
            else if (a.startsWith ("--") && a.containsChar ('=') &&
                     valueOptions.contains (a.upToFirstOccurrenceOf ("=", false, false)))
                values[a.upToFirstOccurrenceOf ("=", false, false)].add (
                    a.fromFirstOccurrenceOf ("=", false, false)); // --option=value
            else if (valueOptions.contains (a))
            {
                if (i + 1 >= argc)
                    throw UsageError ((a + " needs a value").toStdString());
                values[a].add (textOfBytes (argv[++i]));
            }
            else if (a.startsWith ("-") && a.length() > 1 && ! looksNumeric (a))
                flags.add (a);
            else
                positional.add (a);
        }
    }

    /** True (and consumed) when the flag was given. */
    bool flag (char const* name)
    {
        for (auto const& f : flags)
            if (f.startsWith (juce::String (name) + "="))
                throw UsageError (std::string (name) + " takes no value");
        if (! flags.contains (name))
            return false;
        flags.removeString (name);
        return true;
    }

    /** The last value of an option, consumed; empty when absent. */
    std::optional<juce::String> value (char const* name)
    {
        auto it = values.find (name);
        if (it == values.end())
            return std::nullopt;
        auto v = it->second[it->second.size() - 1];
        values.erase (it);
        return v;
    }

    /** Every value of a repeatable option, consumed. */
    juce::StringArray all (char const* name)
    {
        auto it = values.find (name);
        if (it == values.end())
            return {};
        auto v = it->second;
        values.erase (it);
        return v;
    }

    /** A number option within [low, high]; refused with a message naming the option and range. */
    std::optional<double> number (char const* name, double low, double high)
    {
        auto const v = value (name);
        if (! v)
            return std::nullopt;
        auto const text = v->trim();
        auto const parsed = wholeNumber (text);
        if (! parsed)
            throw UsageError (juce::String (name).toStdString() + " needs a number from " + format (low) +
                              " to " + format (high) + ", not \"" + text.toStdString() + "\"");
        double const x = *parsed;
        if (! (x >= low && x <= high))
            throw UsageError (juce::String (name).toStdString() + " must be from " + format (low) + " to " +
                              format (high) + " (got " + text.toStdString() + ")");
        return x;
    }

    /** Refuses anything the command did not read. */
    void requireNoOthers() const
    {
        if (! flags.isEmpty())
            throw UsageError ("Unknown option: " + flags[0].toStdString());
        if (! values.empty())
            throw UsageError ("Option not used by this command: " + values.begin()->first.toStdString());
    }

    juce::StringArray positional;

private:
    static bool looksNumeric (juce::String const& s)
    {
        return s.isNotEmpty() && s.containsOnly ("+-.0123456789eE") && s.containsAnyOf ("0123456789");
    }

    static std::string format (double x) { return juce::String (x).toStdString(); }

    juce::StringArray flags;
    std::map<juce::String, juce::StringArray> values;
};

} // namespace vantorell::cli
