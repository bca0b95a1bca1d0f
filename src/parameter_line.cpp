/*
 * Splits one legacy "key value" line into a key and a cleaned value. cleanParameterValue returns a
 * view into the raw bytes or into the caller's spare buffer, and getParameterValue copies that
 * view into strings.
 */
#include "parameter_line.h"

#include "numbers.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/range/iterator_range.hpp>

#include <algorithm>
#include <cstring>

std::string_view cleanParameterValue(std::string_view key, std::string_view rawValue, char* spare) {
    const char* const raw = rawValue.data();
    // The trimmed range lies inside raw, so the returned view needs no copy.
    if (key == "message" || key == "schedule") {
        const auto trimmed = boost::algorithm::trim_copy_if(
            boost::make_iterator_range(raw, raw + rawValue.size()), isCSpace);
        return std::string_view(trimmed.begin(), trimmed.size());
    }
    // Most values hold no space: they are their raw bytes.
    const size_t space = rawValue.find(' ');
    if (space == std::string_view::npos) {
        return rawValue;
    }
    // Bytes before the first space are copied unchanged; remove_copy drops every later space, so
    // "a b c" becomes "abc", length 3, in spare.
    std::memcpy(spare, raw, space);
    const char* const cleanedEnd =
        std::remove_copy(raw + space, raw + rawValue.size(), spare + space, ' ');
    return std::string_view(spare, static_cast<size_t>(cleanedEnd - spare));
}

void getParameterValue(std::string* key, std::string* value, std::string line) {
    if (key == nullptr || value == nullptr) {
        return;
    }
    std::string_view name;
    std::string_view rawValue;
    // line is moved only after a failed split, when the views are no longer used.
    if (!splitParameterLine(line, name, rawValue)) {
        *key = std::move(line);
        return;
    }
    key->assign(name);
    // spare must outlive the assign below, because the cleaned view may point into it.
    std::string spare(rawValue.size(), '\0');
    value->assign(cleanParameterValue(*key, rawValue, spare.data()));
}
