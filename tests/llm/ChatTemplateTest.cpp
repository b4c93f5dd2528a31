#include "llm/chat/ChatTemplate.h"

#include <gtest/gtest.h>

using wyvra::llm::ChatMessage;
using wyvra::llm::ChatTemplate;
using wyvra::llm::ChatTemplateError;
using wyvra::llm::ChatTemplateLimits;
using wyvra::llm::ChatTemplateOptions;
using nlohmann::json;

namespace {

struct RenderCase {
    const char* name;
    const char* source;
    json context;
    const char* expected;
};

std::string render(const std::string& source, const json& context = json::object(), ChatTemplateLimits limits = {})
{
    return ChatTemplate(source, limits).render(context);
}

TEST(ChatTemplate, RendersTheLanguageChatTemplatesUse)
{
    const json messages = json::array({{{"role", "system"}, {"content", "Be brief."}},
                                       {{"role", "user"}, {"content", "  Hi  "}},
                                       {{"role", "assistant"}, {"content", "Hello"}}});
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
        try {
            EXPECT_EQ(render(c.source, c.context), c.expected) << c.name;
        } catch (const ChatTemplateError& error) {
            ADD_FAILURE() << c.name << ": " << error.what();
        }
    }
}

TEST(ChatTemplate, RendersMessagesAndOptions)
{
    const ChatTemplate chatTemplate(
        "{{ bos_token }}{% for m in messages %}<{{ m.role }}>{{ m.content }}{% endfor %}{% if add_generation_prompt %}<assistant>{% endif %}{{ today }}");
    ChatTemplateOptions options;
    options.bosToken = "<s>";
    options.extraContext = {{"today", "|16 Dec"}};
    const std::vector<ChatMessage> messages = {{"user", "Hi"}, {"assistant", "Yo"}};
    EXPECT_EQ(chatTemplate.render(messages, options), "<s><user>Hi<assistant>Yo<assistant>|16 Dec");
    options.addGenerationPrompt = false;
    EXPECT_EQ(chatTemplate.render(messages, options), "<s><user>Hi<assistant>Yo|16 Dec");
}

TEST(ChatTemplate, StopsTemplatesThatMisbehave)
{
    ChatTemplateLimits limits;
    limits.maxOutputBytes = 10000;
    limits.maxLoopIterations = 1000;
    limits.maxDepth = 20;
    struct Case {
        const char* name;
        const char* source;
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
            render(c.source, json::object(), limits);
            ADD_FAILURE() << c.name << " rendered";
        } catch (const ChatTemplateError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
        }
    }
}

}  // namespace
