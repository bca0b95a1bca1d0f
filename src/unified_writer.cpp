#include "unified_writer.h"

#include "decimal_text.h"
#include "file_writer.h"
#include "interrupt.h"

#include <array>

namespace {

// The block of one rule in the unified rule file: a line for each
// parameter, its key in a column of 19 characters, then its value; an empty
// line ends the block. The lines are gathered first and laid out in one
// piece: room for all of them, filled with spaces, then each key and value
// copied into place.
class ParameterBlock {
  public:
    // The key and the value must stay until the block is appended.
    void add(std::string_view key, std::string_view value) {
        lines_.at(count_++) = {key, value};
        size_ += keyColumn + value.size() + 1;
    }

    void appendTo(std::string& out) const {
        const size_t start = out.size();
        out.resize(start + size_, ' ');
        char* next = &out[start];
        for (size_t i = 0; i < count_; ++i) {
            lines_[i].key.copy(next, lines_[i].key.size());
            next += keyColumn;
            next += lines_[i].value.copy(next, lines_[i].value.size());
            *next++ = '\n';
        }
        *next = '\n';
    }

  private:
    static constexpr size_t keyColumn = 19;
    struct Line {
        std::string_view key;
        std::string_view value;
    };
    std::array<Line, 25> lines_; // every parameter of a rule once
    size_t count_ = 0;
    size_t size_ = 1; // the empty line
};

std::string_view boolText(bool value) {
    return value ? "true" : "false";
}

// An ICMP type or code: empty for none (-1).
std::string_view icmpText(int32_t value, const DecimalText& text) {
    return value == -1 ? std::string_view() : text.text();
}

} // namespace

bool writeToFileRules(const std::vector<RuleInfo>& rules, Problems& problems,
                      const std::string& path) {
    FileWriter writer(path);
    if (!writer.isOpen()) {
        problems.push_back(Problem(ProblemCode::OpenUnifiedFile).inFile(path));
        return false;
    }
    std::string& out = writer.pending();
    for (const RuleInfo& rule : rules) {
        if (interruptSignal() != 0) {
            return false;
        }
        const DecimalText order(rule.order);
        const DecimalText id(rule.id);
        const DecimalText icmpType(rule.icmpType);
        const DecimalText icmpCode(rule.icmpCode);
        ParameterBlock block;
        block.add("order", order.text());
        block.add("message", rule.message);
        block.add("action", rule.action);
        block.add("protocol", rule.protocol);
        block.add("subjects", rule.subjects);
        block.add("objects", rule.objects);
        if (classifyProtocol(rule.protocol).icmp) {
            block.add("icmp_type", icmpText(rule.icmpType, icmpType));
            block.add("icmp_code", icmpText(rule.icmpCode, icmpCode));
        }
        block.add("local_addrs", rule.localAddrs);
        block.add("local_ports", rule.localPorts);
        block.add("remote_addrs", rule.remoteAddrs);
        block.add("remote_ports", rule.remotePorts);
        block.add("adapters", rule.adapters);
        block.add("exefile", rule.exefile);
        block.add("substr", boolText(rule.substr));
        block.add("content", rule.content);
        block.add("wildcard", rule.wildcard);
        block.add("regexp", rule.regexp);
        block.add("direction", rule.direction);
        block.add("nocase", boolText(rule.nocase));
        block.add("schedule", rule.schedule);
        block.add("enable", boolText(rule.enable));
        block.add("audit", boolText(rule.audit));
        block.add("alarm", boolText(rule.alarm));
        block.add("id", id.text());
        block.appendTo(out);
        writer.lineEnded();
    }
    return writer.close(problems);
}
