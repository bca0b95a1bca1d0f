#include "suricata_format.h"

#include "interrupt.h"
#include "line_cursor.h"
#include "numbers.h"

#include <boost/algorithm/string/erase.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <regex>

namespace {

// Counts the pieces of work of one value (items, runs between spaces) and
// checks for an interrupting signal once every piecesPerCheck of them: a
// few milliseconds of work at most, however long the value.
class InterruptCheck {
  public:
    // True once an interrupting signal came, and from then on.
    bool interrupted() {
        stopped_ = stopped_ || (++count_ % piecesPerCheck == 0 && interruptSignal() != 0);
        return stopped_;
    }

  private:
    static constexpr size_t piecesPerCheck = 1 << 16;
    size_t count_ = 0;
    bool stopped_ = false;
};

// Calls visit with every item of the list, split at every separator: two
// separators in a row give an empty item, and so does one at the end. False,
// and no more items visited, once visit returns false or an interrupting
// signal came.
template <typename Visit>
bool forEachItem(std::string_view list, char separator, InterruptCheck& check, Visit visit) {
    for (;;) {
        if (check.interrupted()) {
            return false;
        }
        const size_t end = list.find(separator);
        if (!visit(list.substr(0, end))) {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        list.remove_prefix(end + 1);
    }
}

// Writes the text without its space characters, a run of other characters
// at a time. False, the text written in part, when an interrupting signal
// came.
bool addWithoutSpaces(LineCursor& line, std::string_view text, InterruptCheck& check) {
    for (size_t space = text.find(' '); space != std::string_view::npos; space = text.find(' ')) {
        if (check.interrupted()) {
            return false;
        }
        line.add(text.substr(0, space));
        text.remove_prefix(space + 1);
    }
    line.add(text);
    return true;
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

// Writes a bracketed column of the items of the list, each written by
// addItem and followed by ", " but the last. False, with nothing appended,
// when an interrupting signal came.
template <typename AddItem>
bool appendList(std::string_view list, size_t expected, std::string& line, AddItem addItem) {
    const size_t start = line.size();
    InterruptCheck check;
    bool complete = false;
    {
        LineCursor column(line, expected);
        column.add(" [");
        complete =
            forEachItem(list, ',', check, [&column, &check, &addItem](std::string_view item) {
                if (!addItem(column, item, check)) {
                    return false;
                }
                column.add(", ");
                return true;
            });
        if (complete) {
            column.takeBack(2);
            column.add(']');
        }
    }
    if (!complete) {
        line.resize(start);
    }
    return complete;
}

} // namespace

bool formatIPAddress(std::string_view addrs, std::string& line) {
    // An item separator "," becomes ", ": the column is at most twice as
    // long as the list, with its brackets.
    return appendList(addrs, 2 * addrs.size() + 3, line,
                      [](LineCursor& column, std::string_view item, InterruptCheck& check) {
                          return addWithoutSpaces(column, item, check);
                      });
}

bool formatPorts(std::string_view ports, std::string& line) {
    // "," becomes ", " and "-" becomes ": ": at most twice the list.
    return appendList(ports, 2 * ports.size() + 3, line,
                      [](LineCursor& column, std::string_view item, InterruptCheck& check) {
                          // A range "low-high" is written "low: high". An item with more
                          // than one dash keeps only its part before the first dash.
                          const size_t dash = item.find('-');
                          if (!addWithoutSpaces(column, item.substr(0, dash), check)) {
                              return false;
                          }
                          if (dash != std::string_view::npos &&
                              item.find('-', dash + 1) == std::string_view::npos) {
                              column.add(": ");
                              return addWithoutSpaces(column, item.substr(dash + 1), check);
                          }
                          return true;
                      });
}

bool formatSubjects(const RuleInfo& rule, std::string& line) {
    const size_t start = line.size();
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
    InterruptCheck check;
    const bool complete = forEachItem(names, ',', check, [&line](std::string_view name) {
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
        return true;
    });
    if (!complete) {
        line.resize(start);
        return false;
    }
    line.pop_back();
    line += "\";";
    return true;
}

bool formatObjects(std::string_view objects, std::string& line) {
    const size_t start = line.size();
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
    InterruptCheck check;
    const bool complete = forEachItem(names, ',', check, [&line](std::string_view item) {
        std::string name = boost::algorithm::trim_copy_if(std::string(item), isCSpace);
        name = std::regex_replace(name, special, "\\$1");
        name = std::regex_replace(name, whitespace, "\\s");
        line += name;
        line += '|';
        return true;
    });
    if (!complete) {
        line.resize(start);
        return false;
    }
    line.pop_back();
    line += ")$/\";";
    return true;
}
