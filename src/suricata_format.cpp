#include "suricata_format.h"

#include "line_cursor.h"
#include "numbers.h"

#include <boost/algorithm/string/erase.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <regex>

namespace {

// Calls visit with every item of the list, split at every separator: two
// separators in a row give an empty item, and so does one at the end.
template <typename Visit> void forEachItem(std::string_view list, char separator, Visit visit) {
    for (;;) {
        const size_t end = list.find(separator);
        visit(list.substr(0, end));
        if (end == std::string_view::npos) {
            return;
        }
        list.remove_prefix(end + 1);
    }
}

// Writes the text without its space characters, a run of other characters
// at a time.
void addWithoutSpaces(LineCursor& line, std::string_view text) {
    for (size_t space = text.find(' '); space != std::string_view::npos; space = text.find(' ')) {
        line.add(text.substr(0, space));
        text.remove_prefix(space + 1);
    }
    line.add(text);
}

// Splits "key:names" into the key and the name list; anything after a second
// ":" is dropped. False when there is no ":" at all.
bool splitKeyAndNames(std::string_view value, std::string& key, std::string_view& names) {
    const size_t colon = value.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    key.assign(value.substr(0, colon));
    const size_t end = value.find(':', colon + 1);
    names = value.substr(colon + 1, end == std::string_view::npos ? end : end - colon - 1);
    return true;
}

} // namespace

bool formatIPAddress(std::string_view addrs, std::string& line) {
    // An item separator "," becomes ", ": the column is at most twice as
    // long as the list, with its brackets.
    LineCursor column(line, 2 * addrs.size() + 3);
    column.add(" [");
    forEachItem(addrs, ',', [&column](std::string_view item) {
        addWithoutSpaces(column, item);
        column.add(", ");
    });
    column.takeBack(2);
    column.add(']');
    return true;
}

bool formatPorts(std::string_view ports, std::string& line) {
    // "," becomes ", " and "-" becomes ": ": at most twice the list.
    LineCursor column(line, 2 * ports.size() + 3);
    column.add(" [");
    forEachItem(ports, ',', [&column](std::string_view item) {
        // A range "low-high" is written "low: high". An item with more than
        // one dash keeps only its part before the first dash.
        const size_t dash = item.find('-');
        addWithoutSpaces(column, item.substr(0, dash));
        if (dash != std::string_view::npos && item.find('-', dash + 1) == std::string_view::npos) {
            column.add(": ");
            addWithoutSpaces(column, item.substr(dash + 1));
        }
        column.add(", ");
    });
    column.takeBack(2);
    column.add(']');
    return true;
}

bool formatSubjects(const RuleInfo& rule, std::string& line) {
    std::string key;
    std::string_view names;
    if (!splitKeyAndNames(rule.subjects, key, names)) {
        return false;
    }
    boost::algorithm::erase_all(key, " ");
    const bool smb = rule.protocol == "smb";
    if (key == "users") {
        line += smb ? " smb.user:\"" : " user:\"";
    } else if (key == "groups") {
        line += smb ? " smb.group:\"" : " group:\"";
    } else {
        return false;
    }
    forEachItem(names, ',', [&line](std::string_view name) {
        // Spaces go; a domain\user name keeps its backslash, escaped.
        for (const char c : name) {
            if (c != ' ') {
                line += c;
            }
            if (c == '\\') {
                line += '\\';
            }
        }
        line += ',';
    });
    line.pop_back();
    line += "\";";
    return true;
}

bool formatObjects(std::string_view objects, std::string& line) {
    std::string key;
    std::string_view names;
    if (!splitKeyAndNames(objects, key, names)) {
        return false;
    }
    boost::algorithm::trim_if(key, isCSpace);
    if (key == "shares") {
        line += " smb.share; ";
    } else if (key == "channels") {
        line += " smb.named_pipe; ";
    } else {
        return false;
    }
    static const std::regex special(R"(([\^\$\*\+\?\{\}\[\]\\\|\(\)\.]))", std::regex::ECMAScript);
    static const std::regex whitespace(R"(\s)", std::regex::ECMAScript);
    line += "pcre:\"/^(?:";
    forEachItem(names, ',', [&line](std::string_view item) {
        std::string name = boost::algorithm::trim_copy_if(std::string(item), isCSpace);
        name = std::regex_replace(name, special, "\\$1");
        name = std::regex_replace(name, whitespace, "\\s");
        line += name;
        line += '|';
    });
    line.pop_back();
    line += ")$/\";";
    return true;
}
