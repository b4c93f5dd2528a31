/*
 * Checks a chat template engine from the outside: template text goes in, and the rendered text or
 * the error message is compared with a table. The helper render builds a template and renders it
 * at once, and outcome folds success and ChatTemplateError into one string so a single comparison
 * covers both. The tests go from ordinary language features and message rendering to tightened
 * limits, 64-bit arithmetic, slice bounds, templates built to exhaust memory or time, and very
 * deep values. Cases share no template object, so a row can be added or moved without affecting
 * its neighbours.
 */
#include "llm/chat/ChatTemplate.h"

#include <gtest/gtest.h>

using wyvra::llm::ChatMessage;
using wyvra::llm::ChatTemplate;
using wyvra::llm::ChatTemplateError;
using wyvra::llm::ChatTemplateLimits;
using wyvra::llm::ChatTemplateOptions;
using nlohmann::json;

namespace {

// Rows are filled by position, so the order of these fields is part of the table's format;
// swapping two of the text fields would still compile.
struct RenderCase {
    const char* name;
    const char* source;
    // A row that writes {} here gets a JSON null, not an empty object as in render's default
    // argument, so the table also relies on a null context being accepted.
    json context;
    const char* expected;
};

// Constructs a fresh template for each call, so an exception from parsing and one from rendering
// reach the caller the same way. Leaving out the limits gives the default ones.
std::string render(const std::string& source, const json& context = json::object(), ChatTemplateLimits limits = {})
{
    return ChatTemplate(source, limits).render(context);
}

// Builds long sources that would be unreadable as literals: repeated("|trim", 20000) is 100,000
// characters. A count of zero or less gives an empty string.
std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The error a template ends with, or what it rendered when it did not fail.
std::string outcome(const std::string& source, const json& context = json::object())
{
    try {
        // The prefix keeps a template that printed the words of an error from comparing equal to
        // that error, and in a failure message it shows that the template finished.
        return "rendered: " + render(source, context);
    } catch (const ChatTemplateError& error) {
        // The return type copies the text into a string before the exception object goes away.
        // Other exception types are not caught here, so they fail the test instead of passing as a
        // template error.
        return error.what();
    }
}

TEST(ChatTemplate, RendersTheLanguageChatTemplatesUse)
{
    // The user's content has spaces on both sides so that trimming, or its absence, shows in the
    // expected text; the three different roles let the slice and filter rows tell which message
    // they got.
    const json messages = json::array({{{"role", "system"}, {"content", "Be brief."}},
                                       {{"role", "user"}, {"content", "  Hi  "}},
                                       {{"role", "assistant"}, {"content", "Hello"}}});
    // Some results worth tracing: in the loop filter row the system message is dropped before
    // counting, so the user message has loop.index 1 and the break follows it. 'abcdef'[::-2]
    // takes f, d, b. -7 // 2 rounds -3.5 down to -4, and -7 % 3 is 2 because the remainder takes
    // the divisor's sign. The tojson row expects args, name, s, since this JSON type keeps object
    // keys sorted, not in the order written.
    const RenderCase cases[] = {
        {"whitespace: trim_blocks and lstrip_blocks", "a\n  {% if true %}\n  b\n  {% endif %}\nc", {}, "a\n  b\nc"},
        {"whitespace: dash markers", "a  {{- ' b ' -}}  c {#- note -#}  d", {}, "a b cd"},
        {"whitespace: plus keeps indentation", "x\n  {%+ if true %}y{% endif %}", {}, "x\n  y"},
        {"one trailing newline dropped", "end\n\n", {}, "end\n"},
        {"loop variables", "{% for m in messages %}{{ loop.index0 }}{{ loop.first }}{{ loop.last }}{{ loop.length }}|{% endfor %}",
         {{"messages", messages}}, "0TrueFalse3|1FalseFalse3|2FalseTrue3|"},
        {"loop filter, else and break",
         "{% for m in messages if m.role != 'system' %}{{ m.role }}{% if loop.index == 1 %}{% break %}{% endif %}{% endfor %}"
         "{% for x in [] %}x{% else %}empty{% endfor %}",
         {{"messages", messages}}, "userempty"},
        {"set in a loop stays in the loop, namespace does not",
         "{% set n = 0 %}{% set ns = namespace(n=0) %}{% for i in range(3) %}{% set n = n + 1 %}{% set ns.n = ns.n + 1 %}{% endfor %}{{ n }}{{ ns.n }}",
         {}, "03"},
        {"slices and negative indices", "{{ messages[1:]|length }}{{ messages[-1].content }}{{ 'abcdef'[::-2] }}{{ messages[::-1][0].role }}",
         {{"messages", messages}}, "2Hellofdbassistant"},
        {"filters bind tighter than +", "{{ '[' + messages[1]['content'] | trim + ']' }}", {{"messages", messages}}, "[Hi]"},
        {"tests", "{{ x is defined }}{{ y is not defined }}{{ none is none }}{{ 'a' is string }}{{ [1] is iterable }}{{ {} is mapping }}{{ 4 is divisibleby 2 }}{{ 3 is odd }}",
         {{"x", 1}}, "TrueTrueTrueTrueTrueTrueTrueTrue"},
        {"string methods", "{{ ' a b '.strip() }}|{{ 'xxhixx'.strip('x') }}|{{ 'a,b,,c'.split(',')|length }}|{{ 'a b  c'.split()|join('-') }}|{{ 'Hi'.startswith('H') }}{{ 'Hi'.endswith(('x', 'i')) }}|{{ 'aaa'.replace('a', 'b', 2) }}|{{ 'ß'.upper() }}",
         {}, "a b|hi|4|a-b-c|TrueTrue|bba|SS"},
        {"dict methods and in", "{{ d.get('a') }}{{ d.get('z', 'none') }}{% for k, v in d.items() %}{{ k }}={{ v }};{% endfor %}{{ 'a' in d }}{{ 'z' not in d }}",
         {{"d", {{"a", 1}, {"b", 2}}}}, "1nonea=1;b=2;TrueTrue"},
        {"conditional expressions", "{{ 'yes' if x else 'no' }}{{ 'only' if not x }}.", {{"x", false}}, "noonly."},
        {"arithmetic", "{{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % 3 }} {{ -7 % 3 }} {{ 7 / 2 }} {{ 2 ** 10 }} {{ 1 + 2 * 3 }} {{ 'ab' * 2 }} {{ 1 ~ 'x' }}",
         {}, "3 -4 1 2 3.5 1024 7 abab 1x"},
        {"tojson like Python's json.dumps",
         "{{ v | tojson }}\n{{ v | tojson(indent=2) }}", {{"v", {{"name", "f"}, {"args", {1, 2.5, true, nullptr}}, {"s", "q\"\n"}}}},
         "{\"args\": [1, 2.5, true, null], \"name\": \"f\", \"s\": \"q\\\"\\n\"}\n{\n  \"args\": [\n    1,\n    2.5,\n    true,\n    null\n  ],\n  \"name\": \"f\",\n  \"s\": \"q\\\"\\n\"\n}"},
        {"Python's str of values", "{{ true }} {{ none }} {{ 1.0 }} {{ [1, 'a'] }} {{ undefined_name }}.", {}, "True None 1.0 [1, 'a'] ."},
        {"selectattr, map and join", "{{ messages | selectattr('role', 'equalto', 'user') | map(attribute='content') | join(',') }}",
         {{"messages", messages}}, "  Hi  "},
        {"macros with defaults", "{% macro tag(name, open='<') %}{{ open }}{{ name }}>{% endmacro %}{{ tag('b') }}{{ tag('i', open='[') }}", {}, "<b>[i>"},
        {"set block", "{% set x %}in{{ 1 + 1 }}{% endset %}{{ x }}!", {}, "in2!"},
        {"comments vanish", "a{# {{ not rendered }} #}b", {}, "ab"},
    };
    for (const RenderCase& c : cases) {
        // The try sits inside the loop so that a row that throws is reported by name and the
        // remaining rows still run.
        try {
            EXPECT_EQ(render(c.source, c.context), c.expected) << c.name;
        } catch (const ChatTemplateError& error) {
            ADD_FAILURE() << c.name << ": " << error.what();
        }
    }
}

TEST(ChatTemplate, RendersMessagesAndOptions)
{
    // Puts today last, after the optional prompt, so the expected text shows both that the prompt
    // is added in the right place and that extra context reaches the template as a plain variable.
    const ChatTemplate chatTemplate(
        "{{ bos_token }}{% for m in messages %}<{{ m.role }}>{{ m.content }}{% endfor %}{% if add_generation_prompt %}<assistant>{% endif %}{{ today }}");
    // addGenerationPrompt is left untouched for the first rendering, which expects the closing
    // <assistant>, so the test also pins its default to true.
    ChatTemplateOptions options;
    options.bosToken = "<s>";
    options.extraContext = {{"today", "|16 Dec"}};
    const std::vector<ChatMessage> messages = {{"user", "Hi"}, {"assistant", "Yo"}};
    EXPECT_EQ(chatTemplate.render(messages, options), "<s><user>Hi<assistant>Yo<assistant>|16 Dec");
    // Renders the same object again with one option changed: nothing of the first rendering may
    // carry over into the second.
    options.addGenerationPrompt = false;
    EXPECT_EQ(chatTemplate.render(messages, options), "<s><user>Hi<assistant>Yo|16 Dec");
}

TEST(ChatTemplate, StopsTemplatesThatMisbehave)
{
    ChatTemplateLimits limits;
    // The growing output row writes 999 times 11 bytes, 10,989 in all. That passes this limit
    // while its 999 rounds stay under the loop limit, so the row can only end with the output
    // error.
    limits.maxOutputBytes = 10000;
    // Iterations are counted across loops: in the nested row each range has just 100 items, but
    // together they would make 10,000 rounds.
    limits.maxLoopIterations = 1000;
    limits.maxDepth = 20;
    struct Case {
        const char* name;
        const char* source;
        // A fragment of the expected error, looked up with find, so the wording around it may
        // change without breaking the row.
        const char* message;
    } cases[] = {
        {"raise_exception", "{{ raise_exception('Roles must alternate') }}", "Roles must alternate"},
        {"endless loop", "{% for i in range(100000) %}{% endfor %}", "range is too long"},
        {"nested loops", "{% for i in range(100) %}{% for j in range(100) %}{% endfor %}{% endfor %}", "too many loop iterations"},
        {"output bomb", "{{ 'x' * 100000 }}", "larger than the allowed"},
        {"growing output", "{% for i in range(999) %}{{ 'abcdefghijk' }}{% endfor %}", "larger than the allowed"},
        {"recursion", "{% macro f() %}{{ f() }}{% endmacro %}{{ f() }}", "too deeply"},
        {"deep nesting", "{{ ((((((((((((((((((((((((1)))))))))))))))))))))))) }}", "nested too deeply"},
        {"no file access", "{% include 'secrets.txt' %}", "unknown statement 'include'"},
        {"no imports", "{% import 'os' as os %}", "unknown statement 'import'"},
        {"no Python internals", "{{ ''.__class__ }}{{ ''.format() }}", "has no method 'format'"},
        {"unclosed block", "{% if true %}never closed", "missing end of block"},
        {"unknown filter", "{{ 1 | shell }}", "unknown filter 'shell'"},
    };
    for (const Case& c : cases) {
        try {
            // The rendered text is dropped because returning at all is the failure, which the next
            // statement records.
            render(c.source, json::object(), limits);
            ADD_FAILURE() << c.name << " rendered";
        } catch (const ChatTemplateError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
        }
    }
}

TEST(ChatTemplate, ComputesWithIntegersAsPythonDoesWithinSixtyFourBits)
{
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold, so a detour
    // through floating point would show as ...992. The smallest integer is made with '...'|int
    // because its digits without the minus sign are already past 64 bits. In the sum row the start
    // of -1 must be added first: -1 + 9223372036854775807 + 1 fits, while adding the two items
    // first would overflow. The range row stops at ...805, as computing one more step of 5 would
    // overflow.
    const struct {
        const char* source;
        const char* expected;
    } cases[] = {
        {"{{ 9007199254740993 + 0 }} {{ 9007199254740993 * 1 }} {{ 9007199254740993 - 0 }}", "9007199254740993 9007199254740993 9007199254740993"},
        {"{{ 9007199254740993 > 9007199254740992 }} {{ 9007199254740993 == 9007199254740992.0 }} {{ 9007199254740992 == 9007199254740992.0 }}",
         "True False True"},
        {"{{ 7 // -2 }} {{ -7 % 2 }} {{ 7 % -3 }} {{ -7 // 2 }} {{ -7.5 // 2 }} {{ -7.5 % 2 }} {{ 7.5 % -2 }}", "-4 1 -2 -4 -4.0 0.5 -0.5"},
        {"{{ ('-9223372036854775808'|int) % -1 }} {{ ('-9223372036854775808'|int) // 1 }}", "0 -9223372036854775808"},
        {"{{ 9223372036854775807 // -1 }} {{ -9223372036854775807 - 1 }}", "-9223372036854775807 -9223372036854775808"},
        {"{{ 2 ** 62 }} {{ (-2) ** 63 }} {{ (-1) ** 9223372036854775807 }} {{ 1 ** 9223372036854775807 }} {{ 2 ** -1 }}",
         "4611686018427387904 -9223372036854775808 -1 1 0.5"},
        {"{{ ('-9223372036854775808'|int) is divisibleby(-1) }} {{ 7 is divisibleby 0 }}", "True False"},
        {"{{ [9223372036854775807, 1]|sum(start=-1) }} {{ [1, 2.5]|sum }} {{ true + true }}", "9223372036854775807 3.5 2"},
        {"{{ range(9223372036854775800, 9223372036854775807, 5)|list }}", "[9223372036854775800, 9223372036854775805]"},
        {"{{ '42.9'|int }} {{ ' 1_000 '|int }} {{ '12abc'|int }} {{ ('nan'|float)|int(7) }} {{ -3.9|int }}", "42 1000 0 7 -3"},
        {"{{ 1e999 }} {{ -1e999 }} {{ 1e-999 }} {{ '1e999'|float }} {{ 'x'|float }}", "inf -inf 0.0 inf 0.0"},
        {"{{ [1, 2, 1, 'a', 'a']|unique }} {{ nothing|unique }}", "[1, 2, 'a'] []"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.source), std::string("rendered: ") + c.expected) << c.source;
}

TEST(ChatTemplate, SlicesClampLikePython)
{
    // The huge steps check that moving to the next index cannot overflow: [5::9223372036854775807]
    // takes index 5 and must then stop. The smallest integer as a step cannot even be negated. For
    // ordinary numbers, 'abcdef'[4:1:-2] takes indices 4 and 2, giving "ec", and [-100:100:3] on
    // four items is clamped to the list and takes indices 0 and 3.
    const struct {
        const char* source;
        const char* expected;
    } cases[] = {
        {"{{ [1,2,3,4,5,6,7][5::9223372036854775807] }}", "[6]"},
        {"{{ [1,2,3,4,5,6,7][::-9223372036854775807] }}", "[7]"},
        {"{{ [1,2,3][::-9223372036854775807 - 1] }}", "[3]"},
        {"{{ [1,2,3][-9223372036854775807 - 1:9223372036854775807] }}", "[1, 2, 3]"},
        {"{{ 'abcdef'[9223372036854775807:] }}|{{ 'abcdef'[:-9223372036854775807] }}|{{ 'abcdef'[-2::-9223372036854775807] }}", "||e"},
        {"{{ 'abcdef'[4:1:-2] }} {{ [1,2,3,4][-100:100:3] }}", "ec [1, 4]"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.source), std::string("rendered: ") + c.expected) << c.source;
}

// Templates a model hub could serve that once crashed, hung or exhausted the program: each must
// end with a clear ChatTemplateError, with the default limits.
TEST(ChatTemplate, HostileTemplatesFailWithATemplateError)
{
    // Wraps the list once per round, so the depth comes from running the template and not from its
    // source, which a limit on nested syntax would not notice. It needs the namespace because a
    // plain set would be lost at the end of each round.
    const std::string deepList = "{% set ns = namespace(x=[]) %}{% for i in range(99000) %}{% set ns.x = [ns.x] %}{% endfor %}";
    // Four million bytes are cheap to handle once, but 100,000 rounds over them touch 4 * 10^11
    // bytes. Work therefore has to be charged by the size of the text, not per operation.
    const std::string bigText = "{% set s = 'x' * 4000000 %}";
    // The power rows overflow at different points of repeated squaring: 2 ** 64 when 2^32 is
    // squared, 3 ** 41 when 3^9 is multiplied by 3^32, though both factors fit. A flat chain nests
    // too, since each operator takes everything before it as its operand. f(40) stays about 40
    // calls deep but would make some 2^41 calls, so only a count of steps ends it. Many rows
    // finish with |length, which prints a few digits, so the limit on output cannot be what stops
    // them.
    const struct {
        const char* name;
        // Owns its text, unlike the sources in the other tables, because many rows join pieces at
        // run time and a pointer into such a temporary would dangle.
        std::string source;
        const char* message;
    } cases[] = {
        {"floor division past 64 bits", "{{ ('-9223372036854775808'|int) // -1 }}", "integer overflow"},
        {"negation past 64 bits", "{{ -('-9223372036854775808'|int) }}", "integer overflow"},
        {"abs past 64 bits", "{{ ('-9223372036854775808'|int)|abs }}", "integer overflow"},
        {"sum past 64 bits", "{{ 9223372036854775807 + 1 }}", "integer overflow"},
        {"difference past 64 bits", "{{ -9223372036854775807 - 2 }}", "integer overflow"},
        {"product past 64 bits", "{{ 3037000500 * 3037000500 }}", "integer overflow"},
        {"power past 64 bits", "{{ 2 ** 63 }}", "integer overflow"},
        {"power past 64 bits in its last square", "{{ 2 ** 64 }}", "integer overflow"},
        {"power past 64 bits in its last product", "{{ 3 ** 41 }}", "integer overflow"},
        {"sum filter past 64 bits", "{{ [9223372036854775807, 1]|sum }}", "integer overflow"},
        {"int of a long number", "{{ '99999999999999999999'|int }}", "integer overflow"},
        {"int of a large float", "{{ 1e300|int }}", "integer overflow"},
        {"int of infinity", "{{ 1e999|int }}", "integer overflow"},
        {"integer literal past 64 bits", "{{ 9223372036854775808 }}", "past 64 bits"},
        {"index literal past 64 bits", "{{ x.99999999999999999999 }}", "past 64 bits"},
        {"division by zero", "{{ 1 // 0 }}", "division by zero"},
        {"float modulo by zero", "{{ 1.5 % 0.0 }}", "division by zero"},
        {"sum of texts", "{{ 'ab'|sum }}", "unsupported operand types for +"},
        {"abs of a text", "{{ 'ab'|abs }}", "must be a number"},
        {"round of a list", "{{ [1]|round }}", "must be a number"},
        {"a namespace holding itself", "{% set ns = namespace(a=1) %}{% set ns.a = ns %}{{ ns }}", "cannot hold itself"},
        {"a namespace holding itself through another",
         "{% set ns = namespace() %}{% set other = namespace(inner=[ns]) %}{% set ns.a = {'b': other} %}", "cannot hold itself"},
        {"a flat chain of 20,000 sums", "{{ 1" + repeated(" + 1", 20000) + " }}", "nested too deeply"},
        {"a flat chain of 20,000 filters", "{{ 'a'" + repeated("|trim", 20000) + " }}", "nested too deeply"},
        {"a flat chain of 20,000 attributes", "{{ x" + repeated(".a", 20000) + " }}", "nested too deeply"},
        {"a flat chain of 20,000 conditionals", "{{ 1" + repeated(" if 1", 20000) + " }}", "nested too deeply"},
        {"a flat chain of 20,000 calls", "{{ x" + repeated("()", 20000) + " }}", "nested too deeply"},
        {"a list nested 99,000 deep, printed", deepList + "{{ ns.x }}", "recurses more deeply"},
        {"a list nested 99,000 deep, as JSON", deepList + "{{ ns.x|tojson }}", "recurses more deeply"},
        {"two lists nested 49,000 deep, compared",
         "{% set ns = namespace(a=[], b=[]) %}{% for i in range(49000) %}{% set ns.a = [ns.a] %}{% set ns.b = [ns.b] %}{% endfor %}{{ ns.a == ns.b }}",
         "recurses more deeply"},
        {"map naming map 5,000 times", deepList + "{{ ns.x|map(" + repeated("'map', ", 5000) + "'length')|list }}", "recurses more deeply"},
        {"a macro calling itself twice", "{% macro f(n) %}{% if n > 0 %}{{ f(n - 1) }}{{ f(n - 1) }}{% endif %}{% endmacro %}{{ f(40) }}",
         "steps"},
        {"a loop of long comparisons", bigText + "{% set t = s ~ '' %}{% for i in range(100000) %}{% if s == t %}{% endif %}{% endfor %}", "steps"},
        {"a long text copied in a loop", bigText + "{% for i in range(100000) %}{% set t = s ~ '' %}{% endfor %}", "steps"},
        {"a loop reading a long text", bigText + "{% for i in range(100000) %}{{ s|length == 0 }}{% endfor %}", "steps"},
        {"a thousand copies of a long text, joined", bigText + "{{ ([s] * 1000)|join|length }}", "steps"},
        {"a long text repeated", bigText + "{{ (s * 1000)|length }}", "bytes"},
        {"a text repeated past 64 bits", "{{ 'ab' * 9223372036854775807 }}", "bytes"},
        {"a long text's letters replaced by more", bigText + "{{ s.replace('x', 'yyyyyyyyyyyyyyyyyyyy')|length }}", "bytes"},
        {"a long text's gaps filled", bigText + "{{ s|replace('', 'yyyyyyyyyyyyyyyy')|length }}", "bytes"},
        {"a long text indented", "{% set s = 'x\n' * 2000000 %}{{ s|indent(100)|length }}", "bytes"},
        {"a long text split into letters", bigText + "{% for c in s %}{% endfor %}", "bytes"},
        {"copies of a long text kept", bigText + "{% set ns = namespace(l=[]) %}{% for i in range(100) %}{% set ns.l = ns.l + [s ~ i] %}{% endfor %}",
         "bytes"},
    };
    for (const auto& c : cases) {
        const std::string result = outcome(c.source);
        EXPECT_NE(result.find(c.message), std::string::npos) << c.name << ": " << result;
    }
}

TEST(ChatTemplate, DeepValuesThatAreNotPrintedAreFreedSafely)
{
    // Each round puts the same value into the list twice. Copying or visiting both halves would
    // double the work at each of the 99,000 levels, so this finishes only if the two entries share
    // one value.
    const std::string deep = "{% set ns = namespace(x=[]) %}{% for i in range(99000) %}{% set ns.x = [ns.x, ns.x] %}{% endfor %}";
    // Comparing ns.x with itself must give True without descending, although two separate lists of
    // such depth end in an error when compared.
    EXPECT_EQ(outcome(deep + "{{ ns.x|length }} {{ ns.x == ns.x }} {{ ns.x is iterable }}"), "rendered: 2 True True");
    // Setting ns.x to none drops the whole structure while the template is still running. Freeing
    // it with one nested call per level would need about 99,000 stack frames; the text after it
    // shows that rendering went on.
    EXPECT_EQ(outcome(deep + "{% set ns.x = {'k': ns.x} %}{% set ns.x = none %}freed"), "rendered: freed");
}

}  // namespace
