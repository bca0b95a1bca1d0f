// The Suricata rule file writer: one rule line per unified rule, appended to
// the file; a rule that cannot be expressed stops the writer.

#include "problem_fields.h"
#include "suricata_writer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory; path_ names a file in it that no test has created
// yet, and problems_ is reused by every write() call of the test.
class SuricataRuleFileWriterTest : public ::testing::Test {
  protected:
    // Reads the whole rule file back, so a test can compare it byte for byte, line feeds included.
    std::string contents() const { return TempDir::read(path_); }

    // Runs the writer, keeping its problems.
    bool write(const std::vector<RuleInfo>& rules, const std::string& path) {
        // Cleared first because the same member serves every call: without this, the second write
        // of AppendsLinesInListOrder would still show the first write's problems.
        problems_.clear();
        // The writer reports success as its result and puts what went wrong into problems_; the
        // tests check both.
        return writeToSuricataFileRules(rules, problems_, path);
    }
    // Most tests write to the fixture's own file path_.
    bool write(const std::vector<RuleInfo>& rules) { return write(rules, path_); }
    // The problems of the last write.
    std::vector<std::string> problems() const { return problemFields(problems_); }

    // Members are initialised in declaration order, so temp_ must stay above dir_ and path_, which
    // are both taken from it.
    TempDir temp_{"mervex-suricata"};
    const fs::path dir_{temp_.path()};
    const std::string path_ = temp_.file("cfg.rules");
    Problems problems_;
};

// The expected problems of a write that succeeds, compared with problems().
const std::vector<std::string> none;

// The problem of a unified rule whose protocol cannot be written.
std::vector<std::string> unknownProtocol(std::string_view protocol, uint64_t id) {
    // The expected list holds exactly one entry: the code UnknownProtocol, the protocol text as
    // its value, and the unified rule with the given id.
    return {problemFields(
        Problem(ProblemCode::UnknownProtocol).withValue(protocol).ofRule(RuleKind::Unified, id))};
}

// An enabled, audited tcp rule with every optional value empty.
RuleInfo plainRule(uint64_t id = 1) {
    // The icmp fields are -1, which the line cases show to mean "not set"; audit true means no
    // noalert option, alarm false means no alarm, enable true means no leading "#".
    RuleInfo rule;
    rule.id = id;
    rule.order = 1;
    rule.action = "drop";
    rule.protocol = "tcp";
    rule.message = "m";
    rule.direction = "in";
    rule.icmpType = -1;
    rule.icmpCode = -1;
    rule.audit = true;
    rule.alarm = false;
    rule.enable = true;
    rule.substr = false;
    rule.nocase = false;
    return rule;
}

// The exact line that plainRule(id) produces: the fixed header with "any" in all four columns,
// priority:1 from order 1, iface "*=in" from no adapters and direction "in", and sid taken from
// id, ending in one line feed.
std::string plainLine(uint64_t id = 1) {
    return R"(drop tcp any any <> any any (msg:"m"; priority:1; iface:"*=in"; sid:)" +
           std::to_string(id) + ";)\n";
}

// One case of the parameterised test: the change turns plainRule() into the rule under test, and
// line is the single line the writer must append for it.
struct LineCase {
    std::string name;
    std::function<void(RuleInfo&)> change; // applied to plainRule()
    std::string line;                      // without its line feed
};

// gtest finds this overload by argument-dependent lookup, so a failure names the case instead of
// dumping the struct's bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the file fixture with a LineCase parameter, so each case writes to its own temporary file.
class SuricataRuleLine : public SuricataRuleFileWriterTest,
                         public ::testing::WithParamInterface<LineCase> {};

TEST_P(SuricataRuleLine, WritesExpectedLine) {
    RuleInfo rule = plainRule();
    // Each case starts from a fresh plainRule(), so its change only has to set the fields it is
    // about.
    GetParam().change(rule);
    bool result = false;
    // The assignment sits inside EXPECT_NO_THROW so a throwing writer fails the case instead of
    // ending the run; result starts false, so a throw also fails the next check.
    EXPECT_NO_THROW(result = write({rule}));
    EXPECT_TRUE(result);
    // The file did not exist before the write, so it must hold exactly this one line and its line
    // feed.
    EXPECT_EQ(contents(), GetParam().line + "\n");
    EXPECT_EQ(problems(), none);
}

const LineCase kLineCases[] = {
    {"WorkedExample",
     [](RuleInfo& r) {
         r.action = "allow";
         r.remoteAddrs = "10.0.0.1";
         r.remotePorts = "80,443";
         r.message = "web";
         r.order = 3;
         r.direction = "out";
         r.id = 5;
     },
     R"x(drop tcp any any <> [10.0.0.1] [80, 443] (msg:"web"; inverse; priority:3; iface:"*=out"; sid:5;))x"},
    {"PlainDrop", [](RuleInfo&) {},
     R"x(drop tcp any any <> any any (msg:"m"; priority:1; iface:"*=in"; sid:1;))x"},
    // Actions: only "allow" is rewritten; any other text is copied.
    {"OtherActionCopied", [](RuleInfo& r) { r.action = "reject"; },
     R"x(reject tcp any any <> any any (msg:"m"; priority:1; iface:"*=in"; sid:1;))x"},
    {"AllowIsCaseSensitive", [](RuleInfo& r) { r.action = "Allow"; },
     R"x(Allow tcp any any <> any any (msg:"m"; priority:1; iface:"*=in"; sid:1;))x"},
    {"DisabledDrop", [](RuleInfo& r) { r.enable = false; },
     R"x(#drop tcp any any <> any any (msg:"m"; priority:1; iface:"*=in"; sid:1;))x"},
    {"DisabledAllow",
     [](RuleInfo& r) {
         // The rule is still rewritten as drop with inverse; the "#" in front of the line is the
         // only sign that it is disabled.
         r.enable = false;
         r.action = "allow";
     },
     R"x(#drop tcp any any <> any any (msg:"m"; inverse; priority:1; iface:"*=in"; sid:1;))x"},
    // Named protocols of the header; ICMP fields matter only for ICMP rules.
    {"Udp",
     [](RuleInfo& r) {
         // udp keeps its own name in the header, and the icmp values are not written for it.
         r.protocol = "udp";
         r.icmpType = 8;
         r.icmpCode = 0;
     },
     R"x(drop udp any any <> any any (msg:"m"; priority:1; iface:"*=in"; sid:1;))x"},
    {"Ip",
     [](RuleInfo& r) {
         r.protocol = "ip";
         r.icmpType = 8;
         r.icmpCode = 0;
     },
     R"x(drop ip any any <> any any (msg:"m"; priority:1; iface:"*=in"; sid:1;))x"},
    // A protocol number longer than the room the writer makes for the start
    // of the option list at once: the line still comes out whole.
    {"LongProtocolNumber",
     [](RuleInfo& r) {
         // 601 digits, all of them digits, so the value counts as a protocol number: the header
         // says ip and ip_proto repeats the text unchanged; the string is built only once however
         // often the case runs.
         static const std::string number = "6" + std::string(600, '0');
         r.protocol = number;
     },
     R"x(drop ip any any <> any any (msg:"m"; ip_proto:6)x" + std::string(600, '0') +
         R"x(; priority:1; iface:"*=in"; sid:1;))x"},
    {"Smb", [](RuleInfo& r) { r.protocol = "smb"; },
     R"x(drop smb any any <> any any (msg:"m"; priority:1; iface:"*=in"; sid:1;))x"},
    {"TcpIgnoresIcmpFields",
     [](RuleInfo& r) {
         r.icmpType = 8;
         r.icmpCode = 0;
     },
     R"x(drop tcp any any <> any any (msg:"m"; priority:1; iface:"*=in"; sid:1;))x"},
    {"Any",
     [](RuleInfo& r) {
         // "any" is written as the ip header with no ip_proto option.
         r.protocol = "any";
         r.icmpType = 8;
         r.icmpCode = 0;
     },
     R"x(drop ip any any <> any any (msg:"m"; priority:1; iface:"*=in"; sid:1;))x"},
    // Numeric protocols: written as ip with the number as given.
    {"Number47", [](RuleInfo& r) { r.protocol = "47"; },
     R"x(drop ip any any <> any any (msg:"m"; ip_proto:47; priority:1; iface:"*=in"; sid:1;))x"},
    {"NumberKeepsLeadingZeros", [](RuleInfo& r) { r.protocol = "006"; },
     R"x(drop ip any any <> any any (msg:"m"; ip_proto:006; priority:1; iface:"*=in"; sid:1;))x"},
    {"Number1IsIcmp",
     [](RuleInfo& r) {
         // Protocol number 1 is treated as ICMP, so itype and icode come right after ip_proto.
         r.protocol = "1";
         r.icmpType = 8;
         r.icmpCode = 0;
     },
     R"x(drop ip any any <> any any (msg:"m"; ip_proto:1; itype:8; icode:0; priority:1; iface:"*=in"; sid:1;))x"},
    {"Number01IsIcmp",
     [](RuleInfo& r) {
         // Leading zeros still give the number 1, and the text is written as given.
         r.protocol = "01";
         r.icmpType = 3;
         r.icmpCode = 1;
     },
     R"x(drop ip any any <> any any (msg:"m"; ip_proto:01; itype:3; icode:1; priority:1; iface:"*=in"; sid:1;))x"},
    {"Number17IsNotIcmp",
     [](RuleInfo& r) {
         r.protocol = "17";
         r.icmpType = 8;
         r.icmpCode = 0;
     },
     R"x(drop ip any any <> any any (msg:"m"; ip_proto:17; priority:1; iface:"*=in"; sid:1;))x"},
    // Beyond the int range: not ICMP, even when it would wrap around to 1.
    {"NumberBeyondIntIsNotIcmp",
     [](RuleInfo& r) {
         // 4294967297 is 2^32 + 1, whose low 32 bits are 1.
         r.protocol = "4294967297";
         r.icmpType = 8;
         r.icmpCode = 0;
     },
     R"x(drop ip any any <> any any (msg:"m"; ip_proto:4294967297; priority:1; iface:"*=in"; sid:1;))x"},
    {"HugeNumber",
     [](RuleInfo& r) {
         // The number is too large for any 64-bit integer, yet it is still written as text, and no
         // icmp options follow.
         r.protocol = "99999999999999999999999999";
         r.icmpType = 8;
     },
     R"x(drop ip any any <> any any (msg:"m"; ip_proto:99999999999999999999999999; priority:1; iface:"*=in"; sid:1;))x"},
    // Names with a protocol number of their own.
    {"Egp", [](RuleInfo& r) { r.protocol = "egp"; },
     R"x(drop ip any any <> any any (msg:"m"; ip_proto:8; priority:1; iface:"*=in"; sid:1;))x"},
    {"Hmp", [](RuleInfo& r) { r.protocol = "hmp"; },
     R"x(drop ip any any <> any any (msg:"m"; ip_proto:20; priority:1; iface:"*=in"; sid:1;))x"},
    {"XnsIdp", [](RuleInfo& r) { r.protocol = "xns-idp"; },
     R"x(drop ip any any <> any any (msg:"m"; ip_proto:22; priority:1; iface:"*=in"; sid:1;))x"},
    {"Rdp", [](RuleInfo& r) { r.protocol = "rdp"; },
     R"x(drop ip any any <> any any (msg:"m"; ip_proto:27; priority:1; iface:"*=in"; sid:1;))x"},
    {"Rvd", [](RuleInfo& r) { r.protocol = "rvd"; },
     R"x(drop ip any any <> any any (msg:"m"; ip_proto:66; priority:1; iface:"*=in"; sid:1;))x"},
    // ICMP type and code: -1 means not set; other values are signed.
    {"IcmpTypeAndCode",
     [](RuleInfo& r) {
         // With the icmp header, itype is written before icode and neither is preceded by
         // ip_proto.
         r.protocol = "icmp";
         r.icmpType = 8;
         r.icmpCode = 0;
     },
     R"x(drop icmp any any <> any any (msg:"m"; itype:8; icode:0; priority:1; iface:"*=in"; sid:1;))x"},
    {"IcmpCodeOnly",
     [](RuleInfo& r) {
         r.protocol = "icmp";
         // The type stays at -1 and is left out; the code is written alone.
         r.icmpCode = 3;
     },
     R"x(drop icmp any any <> any any (msg:"m"; icode:3; priority:1; iface:"*=in"; sid:1;))x"},
    {"IcmpTypeOnly",
     [](RuleInfo& r) {
         r.protocol = "icmp";
         r.icmpType = 0;
     },
     R"x(drop icmp any any <> any any (msg:"m"; itype:0; priority:1; iface:"*=in"; sid:1;))x"},
    {"IcmpNegativeValues",
     [](RuleInfo& r) {
         // Only -1 means "not set"; any other negative value is written with its sign.
         r.protocol = "icmp";
         r.icmpType = -5;
         r.icmpCode = -2;
     },
     R"x(drop icmp any any <> any any (msg:"m"; itype:-5; icode:-2; priority:1; iface:"*=in"; sid:1;))x"},
    {"IcmpUnset", [](RuleInfo& r) { r.protocol = "icmp"; },
     R"x(drop icmp any any <> any any (msg:"m"; priority:1; iface:"*=in"; sid:1;))x"},
    // Header columns: local first, remote second.
    {"AllColumns",
     [](RuleInfo& r) {
         // The local pair fills the columns before "<>", the remote pair the columns after it,
         // each formatted as in the formatter tests: spaces are dropped and a dash becomes ": ".
         r.localAddrs = " 10.0.0.1 , 10.0.0.2";
         r.localPorts = "1024 - 2048";
         r.remoteAddrs = "a,,b";
         r.remotePorts = "80,";
     },
     R"x(drop tcp [10.0.0.1, 10.0.0.2] [1024: 2048] <> [a, , b] [80, ] (msg:"m"; priority:1; iface:"*=in"; sid:1;))x"},
    {"LocalAddressOnly", [](RuleInfo& r) { r.localAddrs = "10.0.0.1"; },
     R"x(drop tcp [10.0.0.1] any <> any any (msg:"m"; priority:1; iface:"*=in"; sid:1;))x"},
    {"RemotePortOnly", [](RuleInfo& r) { r.remotePorts = "53"; },
     R"x(drop tcp any any <> any [53] (msg:"m"; priority:1; iface:"*=in"; sid:1;))x"},
    // Subjects and objects, after inverse.
    {"AllowBeforeSubjects",
     [](RuleInfo& r) {
         // Fixes the option order: msg, ip_proto, itype, icode, inverse, then the subjects option.
         r.action = "allow";
         r.protocol = "1";
         r.icmpType = 8;
         r.icmpCode = 0;
         r.subjects = "users:alice";
     },
     R"x(drop ip any any <> any any (msg:"m"; ip_proto:1; itype:8; icode:0; inverse; user:"alice"; priority:1; iface:"*=in"; sid:1;))x"},
    {"SmbSubjectsAndShares",
     [](RuleInfo& r) {
         // The smb protocol selects smb.group for the subjects; the objects become smb.share with
         // an anchored pattern in which the inner space is written as \s.
         r.protocol = "smb";
         r.subjects = "groups:admins";
         r.objects = "shares:docs, my files";
     },
     R"x(drop smb any any <> any any (msg:"m"; smb.group:"admins"; smb.share; pcre:"/^(?:docs|my\sfiles)$/"; priority:1; iface:"*=in"; sid:1;))x"},
    {"ChannelsWithoutSubjects", [](RuleInfo& r) { r.objects = "channels:spoolss"; },
     R"x(drop tcp any any <> any any (msg:"m"; smb.named_pipe; pcre:"/^(?:spoolss)$/"; priority:1; iface:"*=in"; sid:1;))x"},
    // Executable, with its substr and nocase flags.
    {"Exefile", [](RuleInfo& r) { r.exefile = "C:\\app.exe"; },
     R"x(drop tcp any any <> any any (msg:"m"; exefile:"C:\app.exe"; priority:1; iface:"*=in"; sid:1;))x"},
    {"ExefileSubstr",
     [](RuleInfo& r) {
         // substr is written right after exefile.
         r.exefile = "app";
         r.substr = true;
     },
     R"x(drop tcp any any <> any any (msg:"m"; exefile:"app"; substr; priority:1; iface:"*=in"; sid:1;))x"},
    {"ExefileSubstrNocase",
     [](RuleInfo& r) {
         r.exefile = "app";
         r.substr = true;
         r.nocase = true;
     },
     R"x(drop tcp any any <> any any (msg:"m"; exefile:"app"; substr; nocase; priority:1; iface:"*=in"; sid:1;))x"},
    {"FlagsWithoutMatches",
     [](RuleInfo& r) {
         // The flags alone add nothing: they are written only after a value that they modify.
         r.substr = true;
         r.nocase = true;
     },
     R"x(drop tcp any any <> any any (msg:"m"; priority:1; iface:"*=in"; sid:1;))x"},
    // Text matches, each with nocase when asked.
    {"MatchesWithNocase",
     [](RuleInfo& r) {
         // nocase follows each of the four text matches separately, not once for the rule.
         r.exefile = "e";
         r.content = "c";
         r.wildcard = "w*";
         r.regexp = "r";
         r.nocase = true;
     },
     R"x(drop tcp any any <> any any (msg:"m"; exefile:"e"; nocase; content:"c"; nocase; wildcard:"w*"; nocase; pcre:"r"; nocase; priority:1; iface:"*=in"; sid:1;))x"},
    {"MatchesWithoutNocase",
     [](RuleInfo& r) {
         r.content = "c";
         r.wildcard = "w";
         r.regexp = "/r/i";
     },
     R"x(drop tcp any any <> any any (msg:"m"; content:"c"; wildcard:"w"; pcre:"/r/i"; priority:1; iface:"*=in"; sid:1;))x"},
    {"ScheduleHasNoNocase",
     [](RuleInfo& r) {
         // The schedule is never followed by nocase, even when the rule asks for it.
         r.schedule = "Mon 9-17";
         r.nocase = true;
     },
     R"x(drop tcp any any <> any any (msg:"m"; schedule:"Mon 9-17"; priority:1; iface:"*=in"; sid:1;))x"},
    // Alert flags, between the executable and the text matches.
    {"Noalert", [](RuleInfo& r) { r.audit = false; },
     R"x(drop tcp any any <> any any (msg:"m"; noalert; priority:1; iface:"*=in"; sid:1;))x"},
    {"Alarm", [](RuleInfo& r) { r.alarm = true; },
     R"x(drop tcp any any <> any any (msg:"m"; alarm; priority:1; iface:"*=in"; sid:1;))x"},
    {"AlertFlagsPlacement",
     [](RuleInfo& r) {
         // Traced order: exefile, then noalert (audit is false), then alarm, then the text
         // matches.
         r.exefile = "e";
         r.audit = false;
         r.alarm = true;
         r.content = "c";
     },
     R"x(drop tcp any any <> any any (msg:"m"; exefile:"e"; noalert; alarm; content:"c"; priority:1; iface:"*=in"; sid:1;))x"},
    // Priority, interface and sid.
    {"LargePriorityAndSid",
     [](RuleInfo& r) {
         // Neither value is cut down: 4294967296 is 2^32, and 18446744073709551615 is the largest
         // 64-bit unsigned value.
         r.order = 4294967296ULL;
         r.id = 18446744073709551615ULL;
     },
     R"x(drop tcp any any <> any any (msg:"m"; priority:4294967296; iface:"*=in"; sid:18446744073709551615;))x"},
    {"IfaceWithAdapters",
     [](RuleInfo& r) {
         // The adapters list takes the place of "*" before "=", followed by the direction.
         r.adapters = "eth0,eth1";
         r.direction = "out";
     },
     R"x(drop tcp any any <> any any (msg:"m"; priority:1; iface:"eth0,eth1=out"; sid:1;))x"},
    {"IfaceEmpty", [](RuleInfo& r) { r.direction = ""; },
     R"x(drop tcp any any <> any any (msg:"m"; priority:1; iface:"*="; sid:1;))x"},
    {"DirectionVerbatim", [](RuleInfo& r) { r.direction = "In "; },
     R"x(drop tcp any any <> any any (msg:"m"; priority:1; iface:"*=In "; sid:1;))x"},
    // Only the message is escaped; every other value is written as stored.
    {"MessageEscaped", [](RuleInfo& r) { r.message = "say \"hi\"; C:\\dir\\"; },
     R"x(drop tcp any any <> any any (msg:"say \"hi\"\; C:\\dir\\"; priority:1; iface:"*=in"; sid:1;))x"},
    {"EmptyMessage", [](RuleInfo& r) { r.message = ""; },
     R"x(drop tcp any any <> any any (msg:""; priority:1; iface:"*=in"; sid:1;))x"},
    // exefile and schedule are written as they are (validation refuses what
    // would end them early); content is escaped like msg; a pattern keeps
    // its backslashes, its quotes and semicolons are escaped.
    {"QuotedValuesVerbatimOrEscaped",
     [](RuleInfo& r) {
         // The pattern "/x\\;y\"z/" is written as /x\\;y\"z/: its own backslash stays, and only
         // the quote gains one.
         r.exefile = "a\\b\"c";
         r.content = "a\"b;c\\d";
         r.regexp = "/x\\;y\"z/";
         r.schedule = "s;\"t";
     },
     R"x(drop tcp any any <> any any (msg:"m"; exefile:"a\b"c"; content:"a\"b\;c\\d"; pcre:"/x\\;y\"z/"; schedule:"s;"t"; priority:1; iface:"*=in"; sid:1;))x"},
    {"ContentAndPatternEscapes",
     [](RuleInfo& r) {
         // The content could otherwise close msg and add an option; its quotes become \" and its
         // semicolons \;, so "x\"; msg:\"injected" stays one value.
         r.content = "x\"; msg:\"injected";
         r.regexp = "a;b\"c\\d";
         r.nocase = true;
     },
     R"x(drop tcp any any <> any any (msg:"m"; content:"x\"\; msg:\"injected"; nocase; pcre:"a\;b\"c\d"; nocase; priority:1; iface:"*=in"; sid:1;))x"},
    {"EveryOption",
     [](RuleInfo& r) {
         // Every option at once shows the whole order, from the "#" of a disabled rule to sid.
         r.enable = false;
         r.action = "allow";
         r.protocol = "01";
         r.icmpType = 0;
         r.icmpCode = 5;
         r.localAddrs = "10.0.0.1";
         r.localPorts = "1-2";
         r.remoteAddrs = "10.0.0.2,10.0.0.3";
         r.remotePorts = "80";
         r.message = "a;b";
         r.subjects = "users:x\\y";
         r.objects = "channels:p.q";
         r.exefile = "e";
         r.substr = true;
         r.nocase = true;
         r.audit = false;
         r.alarm = true;
         r.content = "c";
         r.wildcard = "w";
         r.regexp = "r";
         r.schedule = "s";
         r.order = 9;
         r.adapters = "eth0";
         r.direction = "inout";
         r.id = 10;
     },
     R"x(#drop ip [10.0.0.1] [1: 2] <> [10.0.0.2, 10.0.0.3] [80] (msg:"a\;b"; ip_proto:01; itype:0; icode:5; inverse; user:"x\\y"; smb.named_pipe; pcre:"/^(?:p\.q)$/"; exefile:"e"; substr; nocase; noalert; alarm; content:"c"; nocase; wildcard:"w"; nocase; pcre:"r"; nocase; schedule:"s"; priority:9; iface:"eth0=inout"; sid:10;))x"},
};

// The generator names each test after its case, so the names must be unique and contain only
// letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Rules, SuricataRuleLine, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LineCase>& info) {
                             return info.param.name;
                         });

// One way a single rule can be refused; the change is applied to the second of three rules.
struct RefusalCase {
    std::string name;
    std::function<void(RuleInfo&)> change; // applied to the second rule
    // The protocol that the problem names; none when the rule is refused
    // for its subjects or objects, which no legacy rule carries: the problem
    // then names that key and its value.
    std::optional<std::string> unknownProtocol;
    // Both stay empty for a protocol refusal, where the expected problem uses unknownProtocol
    // instead.
    std::string refusedKey = "";
    std::string refusedValue = "";
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class SuricataRuleRefusal : public SuricataRuleFileWriterTest,
                            public ::testing::WithParamInterface<RefusalCase> {};

// The refused rule and the rules after it are missing; the lines before it
// stay in the file.
TEST_P(SuricataRuleRefusal, StopsAtRefusedRule) {
    // Id 42 lets the problem be traced to this rule, not to the plain rules 1 and 3 around it.
    RuleInfo refused = plainRule(42);
    GetParam().change(refused);
    bool result = true;
    // Rule 3, after the refused rule, must not reach the file either.
    EXPECT_NO_THROW(result = write({plainRule(1), refused, plainRule(3)}));
    EXPECT_FALSE(result);
    EXPECT_EQ(contents(), plainLine(1));
    const std::optional<std::string>& protocol = GetParam().unknownProtocol;
    // A protocol case checks the unknown-protocol problem and returns at once; the remaining check
    // is only for refused subjects or objects.
    if (protocol) {
        EXPECT_EQ(problems(), unknownProtocol(*protocol, 42));
        return;
    }
    // The problem names the field ("subjects" or "objects") and the whole value as stored.
    Problems expected{Problem(ProblemCode::UnwritableValue)
                          .withValue(GetParam().refusedValue)
                          .withKey(GetParam().refusedKey)
                          .ofRule(RuleKind::Unified, 42)};
    EXPECT_EQ(problems(), problemFields(expected));
}

// Traced: "" names an empty protocol; "EGP" is refused although "egp" is accepted; "tcp " fails on
// its trailing space; "-1" is not all digits; a disabled rule is checked just as strictly.
const RefusalCase kRefusalCases[] = {
    {"EmptyProtocol", [](RuleInfo& r) { r.protocol = ""; }, ""},
    {"UnknownProtocol", [](RuleInfo& r) { r.protocol = "gre"; }, "gre"},
    {"NamedProtocolInCapitals", [](RuleInfo& r) { r.protocol = "EGP"; }, "EGP"},
    {"AnyInCapitals", [](RuleInfo& r) { r.protocol = "ANY"; }, "ANY"},
    {"ProtocolWithSpace", [](RuleInfo& r) { r.protocol = "tcp "; }, "tcp "},
    {"SignedNumber", [](RuleInfo& r) { r.protocol = "-1"; }, "-1"},
    {"UnknownProtocolOfDisabledRule",
     [](RuleInfo& r) {
         r.enable = false;
         r.protocol = "gre";
     },
     "gre"},
    {"UnknownSubjectsKey", [](RuleInfo& r) { r.subjects = "Users:alice"; }, std::nullopt,
     "subjects", "Users:alice"},
    {"SubjectsWithoutColon", [](RuleInfo& r) { r.subjects = "users"; }, std::nullopt, "subjects",
     "users"},
    {"UnknownObjectsKey", [](RuleInfo& r) { r.objects = "Shares:docs"; }, std::nullopt, "objects",
     "Shares:docs"},
    {"ObjectsWithoutColon", [](RuleInfo& r) { r.objects = "shares"; }, std::nullopt, "objects",
     "shares"},
    {"ObjectsRefusedAfterSubjects",
     [](RuleInfo& r) {
         // The subjects are valid, so it is the objects key "pipes" that names the problem.
         r.subjects = "users:alice";
         r.objects = "pipes:x";
     },
     std::nullopt, "objects", "pipes:x"},
};

INSTANTIATE_TEST_SUITE_P(Rules, SuricataRuleRefusal, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return info.param.name;
                         });

TEST_F(SuricataRuleFileWriterTest, AppendsLinesInListOrder) {
    {
        // Opened in binary mode so the existing line is stored exactly; the writes that follow
        // must add after it and not replace it.
        std::ofstream out(path_, std::ios::binary);
        out << "# kept\n";
    }
    // The lines keep the list order, 2 before 1, not the order of the ids.
    EXPECT_TRUE(write({plainRule(2), plainRule(1)}));
    // A second call appends again rather than starting the file over.
    EXPECT_TRUE(write({plainRule(3)}));
    EXPECT_EQ(contents(), "# kept\n" + plainLine(2) + plainLine(1) + plainLine(3));
    // Only the second write's problems are left, because write() clears them first.
    EXPECT_EQ(problems(), none);
}

TEST_F(SuricataRuleFileWriterTest, CreatesEmptyFileForEmptyList) {
    // An empty list still creates the file, even though it writes nothing into it.
    EXPECT_TRUE(write({}));
    ASSERT_TRUE(fs::is_regular_file(path_));
    EXPECT_EQ(fs::file_size(path_), 0u);
}

TEST_F(SuricataRuleFileWriterTest, RefusedFirstRuleLeavesEmptyFile) {
    RuleInfo refused = plainRule(1);
    // "nobody" is not a subjects key, so the first rule is refused; the file is still created, but
    // no line is written, not even for rule 2.
    refused.subjects = "nobody:x";
    EXPECT_FALSE(write({refused, plainRule(2)}));
    ASSERT_TRUE(fs::is_regular_file(path_));
    EXPECT_EQ(fs::file_size(path_), 0u);
}

TEST_F(SuricataRuleFileWriterTest, RefusalKeepsEveryLineOfALongList) {
    // Megabytes of lines before the refused rule.
    std::vector<RuleInfo> rules;
    std::string expected;
    // Enough lines that most of them are written before the refusal; every one of them must be in
    // the file afterwards.
    for (uint64_t id = 1; id <= 30000; ++id) {
        rules.push_back(plainRule(id));
        expected += plainLine(id);
    }
    RuleInfo refused = plainRule(30001);
    // An empty protocol is refused, and the problem names the empty value.
    refused.protocol = "";
    rules.push_back(refused);
    rules.push_back(plainRule(30002));
    EXPECT_FALSE(write(rules));
    EXPECT_EQ(contents(), expected);
    EXPECT_EQ(problems(), unknownProtocol("", 30001));
}

TEST_F(SuricataRuleFileWriterTest, ReportsFileThatCannotBeOpened) {
    // The parent directory does not exist, so the file cannot be opened.
    const std::string path = (dir_ / "missing" / "cfg.rules").string();
    EXPECT_FALSE(write({plainRule(1)}, path));
    EXPECT_EQ(problems(), std::vector<std::string>{
                              problemFields(Problem(ProblemCode::OpenSuricataFile).inFile(path))});
    // The writer does not create the missing directory.
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(SuricataRuleFileWriterTest, ReportsFullDisk) {
    // Writes to /dev/full fail for lack of space; without write access to it the test cannot run.
    if (::access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "needs a writable /dev/full";
    }
    // One line and a long list, so that the failure is reported whether it shows up while lines
    // are still being added or only when the output is finished.
    for (const size_t count : {1u, 30000u}) {
        SCOPED_TRACE(std::to_string(count) + " rules");
        // /dev/full opens without trouble, so the problem is WriteFile rather than
        // OpenSuricataFile; write() clears the problems before each round.
        EXPECT_FALSE(write(std::vector<RuleInfo>(count, plainRule(1)), "/dev/full"));
        EXPECT_EQ(problems(), std::vector<std::string>{problemFields(
                                  Problem(ProblemCode::WriteFile).inFile("/dev/full"))});
    }
}

} // namespace
