#pragma once

#include "llm/chat/JinjaValue.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

// The parsed form of a template: expressions and statements.
namespace wyvra::llm::jinja {

struct Expression;
using ExpressionPtr = std::unique_ptr<Expression>;

struct Expression {
    enum class Kind {
        Literal,      // literal
        Name,         // name
        List,         // items
        Tuple,        // items
        Dict,         // items: key, value, key, value...
        Attribute,    // first.name
        Subscript,    // first[second]
        Slice,        // first[items[0]:items[1]:items[2]], any of them null
        Call,         // first(items, keywords)
        Filter,       // first | name(items, keywords)
        Test,         // first is [not] name(items)
        Unary,        // name first
        Binary,       // first name second
        Conditional,  // first if second else third
    };
    Kind kind = Kind::Literal;
    Value literal;
    std::string name;
    std::vector<ExpressionPtr> items;
    std::vector<std::pair<std::string, ExpressionPtr>> keywords;
    ExpressionPtr first;
    ExpressionPtr second;
    ExpressionPtr third;
    bool negated = false;
    int line = 1;
    // Levels of the tree from here down: rendering and freeing it recurse once per level.
    int height = 1;
};

struct Statement;
using Body = std::vector<Statement>;

struct Statement {
    enum class Kind { Text, Output, If, For, Set, SetBlock, Macro, Break, Continue };
    Kind kind = Kind::Text;
    std::string text;                                   // Text
    ExpressionPtr expression;                           // Output; For's iterable; Set's value
    std::vector<std::pair<ExpressionPtr, Body>> branches;  // If: condition and body of if, elif...
    Body body;                                          // For, SetBlock, Macro
    Body elseBody;                                      // If, For
    std::vector<std::string> targets;                   // For, Set: names (Set: "ns.attr" as name, attr)
    std::string attribute;                              // Set of ns.attribute
    ExpressionPtr condition;                            // For ... if condition
    std::vector<std::pair<std::string, ExpressionPtr>> parameters;  // Macro
    int line = 1;
};

}  // namespace wyvra::llm::jinja
