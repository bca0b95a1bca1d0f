#include "suricata_writer.h"

#include "byte_set.h"
#include "decimal_text.h"
#include "file_writer.h"
#include "interrupt.h"
#include "line_cursor.h"
#include "suricata_format.h"

#include <initializer_list>
#include <string_view>

namespace {

// Characters escaped with a backslash inside a quoted option value: in msg
// and content the rule language reads "\\", "\"" and "\;"; in a pcre
// pattern a backslash belongs to the regular expression (which reads "\;" as
// ";"), so only the quote and the option end are escaped.
const ByteSet textSpecials("\\\";", false);
const ByteSet patternSpecials("\";", false);

// Writes the value with a backslash before each of the special characters,
// a run of other characters at a time.
void addEscaped(LineCursor& line, std::string_view value, const ByteSet& specials) {
    size_t run = 0;
    for (size_t i = specials.findIn(value); i != std::string_view::npos;
         i = specials.findIn(value, i + 1)) {
        line.add(value.substr(run, i - run));
        line.add('\\');
        run = i;
    }
    line.add(value.substr(run));
}

// Writes " option:"value";" for a quoted option, the value escaped with the
// specials (none when null), with " nocase;" after it when asked.
void addQuotedOption(LineCursor& line, std::string_view option, std::string_view value, bool nocase,
                     const ByteSet* specials = nullptr) {
    line.add(' ');
    line.add(option);
    line.add(":\"");
    if (specials != nullptr) {
        addEscaped(line, value, *specials);
    } else {
        line.add(value);
    }
    line.add(nocase ? "\"; nocase;" : "\";");
}

// Writes " name:value;" with a number as its value.
template <typename Number> void addNumberOption(LineCursor& line, std::string_view name, Number n) {
    line.add(' ');
    line.add(name);
    line.add(':');
    line.add(DecimalText(n).text());
    line.add(';');
}

// Room enough for options of these values, escaped, and their names: the
// estimate of a cursor over a part of the option list.
size_t optionRoom(std::initializer_list<std::string_view> values) {
    size_t size = 256;
    for (const std::string_view value : values) {
        size += 2 * value.size();
    }
    return size;
}

// A header column: " any" for an empty list, else the formatted list. False
// when an interrupting signal stopped the formatting.
bool appendColumn(std::string& line, std::string_view value,
                  bool (*format)(std::string_view, std::string&)) {
    if (value.empty()) {
        line += " any";
        return true;
    }
    return format(value, line);
}

// The header of a rule line: "#" for a disabled rule, the action word, the
// protocol word, source address and ports, "<>", destination address and
// ports. False, the header unfinished, when an interrupting signal came.
bool appendHeader(std::string& line, const RuleInfo& rule, const ProtocolClass& protocol) {
    {
        LineCursor start(line, 2 + rule.action.size() + protocol.headerWord.size());
        if (!rule.enable) {
            start.add('#');
        }
        start.add(rule.action == "allow" ? std::string_view("drop") : rule.action);
        start.add(' ');
        start.add(protocol.headerWord);
    }
    if (!appendColumn(line, rule.localAddrs, formatIPAddress) ||
        !appendColumn(line, rule.localPorts, formatPorts)) {
        return false;
    }
    line += " <>";
    return appendColumn(line, rule.remoteAddrs, formatIPAddress) &&
           appendColumn(line, rule.remotePorts, formatPorts);
}

// The option list, "(msg ... sid)", one row after another in their fixed
// order, each when its condition holds; false, with the line left
// unfinished, when a subjects or objects value is refused (with a problem)
// or an interrupting signal came (without).
bool appendOptions(std::string& line, const RuleInfo& rule, const ProtocolClass& protocol,
                   Problems& problems) {
    {
        LineCursor options(line, optionRoom({rule.message}));
        options.add(" (msg:\"");
        addEscaped(options, rule.message, textSpecials);
        options.add("\";");
        if (!protocol.ipProto.empty()) {
            options.add(" ip_proto:");
            options.add(protocol.ipProto);
            options.add(';');
        }
        if (protocol.icmp && rule.icmpType != -1) {
            addNumberOption(options, "itype", rule.icmpType);
        }
        if (protocol.icmp && rule.icmpCode != -1) {
            addNumberOption(options, "icode", rule.icmpCode);
        }
        if (rule.action == "allow") {
            options.add(" inverse;");
        }
    }
    const auto refuse = [&problems, &rule](const char* key, std::string_view value) {
        if (interruptSignal() != 0) {
            return false;
        }
        problems.push_back(Problem(ProblemCode::UnwritableValue)
                               .withValue(value)
                               .withKey(key)
                               .ofRule(RuleKind::Unified, rule.id));
        return false;
    };
    if (!rule.subjects.empty() && !formatSubjects(rule, line)) {
        return refuse("subjects", rule.subjects);
    }
    if (!rule.objects.empty() && !formatObjects(rule.objects, line)) {
        return refuse("objects", rule.objects);
    }
    LineCursor options(line, optionRoom({rule.exefile, rule.content, rule.wildcard, rule.regexp,
                                         rule.schedule, rule.adapters, rule.direction}));
    if (!rule.exefile.empty()) {
        options.add(" exefile:\"");
        options.add(rule.exefile);
        options.add(rule.substr ? "\"; substr;" : "\";");
        if (rule.nocase) {
            options.add(" nocase;");
        }
    }
    if (!rule.audit) {
        options.add(" noalert;");
    }
    if (rule.alarm) {
        options.add(" alarm;");
    }
    if (!rule.content.empty()) {
        addQuotedOption(options, "content", rule.content, rule.nocase, &textSpecials);
    }
    if (!rule.wildcard.empty()) {
        addQuotedOption(options, "wildcard", rule.wildcard, rule.nocase);
    }
    if (!rule.regexp.empty()) {
        addQuotedOption(options, "pcre", rule.regexp, rule.nocase, &patternSpecials);
    }
    if (!rule.schedule.empty()) {
        addQuotedOption(options, "schedule", rule.schedule, false);
    }
    addNumberOption(options, "priority", rule.order);
    options.add(" iface:\"");
    options.add(rule.adapters.empty() ? std::string_view("*") : rule.adapters);
    options.add('=');
    options.add(rule.direction);
    options.add("\";");
    addNumberOption(options, "sid", rule.id);
    options.add(")\n");
    return true;
}

// Builds the Suricata line of one rule; false, with the line left
// unfinished, when the rule cannot be expressed (with a problem) or an
// interrupting signal came (without).
bool buildSuricataLine(const RuleInfo& rule, std::string& line, Problems& problems) {
    const ProtocolClass protocol = classifyProtocol(rule.protocol);
    if (!protocol.expressible) {
        problems.push_back(Problem(ProblemCode::UnknownProtocol)
                               .withValue(rule.protocol)
                               .ofRule(RuleKind::Unified, rule.id));
        return false;
    }
    return appendHeader(line, rule, protocol) && appendOptions(line, rule, protocol, problems);
}

} // namespace

bool writeToSuricataFileRules(const std::vector<RuleInfo>& rules, Problems& problems,
                              const std::string& path) {
    FileWriter writer(path);
    if (!writer.isOpen()) {
        problems.push_back(Problem(ProblemCode::OpenSuricataFile).inFile(path));
        return false;
    }
    std::string& out = writer.pending();
    for (const RuleInfo& rule : rules) {
        if (interruptSignal() != 0) {
            return false;
        }
        const size_t lineStart = out.size();
        if (!buildSuricataLine(rule, out, problems)) {
            // The refused or interrupted rule's partial line is cut:
            // pending text is never written out in the middle of a line, so
            // all of it is still pending. The lines of the rules before it
            // are written.
            out.resize(lineStart);
            writer.close(problems);
            return false;
        }
        writer.lineEnded();
    }
    return writer.close(problems);
}
