/*
 * Turns template text into a tree of statements and expressions. The lexer splits the whole source
 * into text, tags and comments, then a second sweep applies the white space rules and drops the
 * comments before the parser sees them. The parser is a recursive descent over that token list
 * with one position that only moves forward; statements call into expressions, and each binary
 * precedence level calls the next tighter one. A syntax error leaves as a ChatTemplateError with
 * its line, and nothing of the half-built tree survives it.
 */
#include "llm/chat/JinjaParser.h"

#include "llm/chat/ChatTemplate.h"
#include "llm/chat/JinjaText.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace wyvra::llm::jinja {

namespace {

// Comment tokens exist only between the two lexer passes, because the text next to them is trimmed
// by their markers. End is the last token of the finished list and appears nowhere else.
enum class TokenType { Text, ExpressionOpen, ExpressionClose, StatementOpen, StatementClose, Comment, Name, String, Integer, Float, Operator, End };

struct Token {
    TokenType type = TokenType::End;
    // Raw characters for Text, the decoded value for String, the number without its underscores,
    // and empty for the tag delimiters.
    std::string text;
    int line = 1;
    bool trimBefore = false;  // "{%-": white space before the tag goes
    bool trimAfter = false;   // "-%}": white space after the tag goes
    bool keepBefore = false;  // "{%+": no lstrip_blocks for this tag
};

[[noreturn]] void fail(const std::string& message, int line)
{
    throw ChatTemplateError("template syntax error on line " + std::to_string(line) + ": " + message);
}

bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

class Lexer {
public:
    explicit Lexer(std::string_view source) : m_source(source) {}

    // Meant to run once per lexer, since the result is moved out. Each round takes the text up to
    // the next opening delimiter and then that whole tag or comment, so findOpening() never starts
    // inside a tag and a "{{" within a string there stays part of the string.
    std::vector<Token> run()
    {
        while (m_pos < m_source.size()) {
            const std::size_t open = findOpening(m_pos);
            // Pushed before its newlines are counted, so the token carries the line its text
            // starts on.
            if (open > m_pos) push(TokenType::Text, std::string(m_source.substr(m_pos, open - m_pos)));
            countLines(m_pos, open);
            m_pos = open;
            if (m_pos >= m_source.size()) break;
            // findOpening() returns either the end of the source or a place with two characters,
            // so this read stays inside.
            const char kind = m_source[m_pos + 1];
            m_pos += 2;
            Token open_;
            open_.line = m_line;
            if (m_pos < m_source.size() && (m_source[m_pos] == '-' || m_source[m_pos] == '+')) {
                (m_source[m_pos] == '-' ? open_.trimBefore : open_.keepBefore) = true;
                ++m_pos;
            }
            if (kind == '#') {
                lexComment(open_);
            } else {
                open_.type = kind == '{' ? TokenType::ExpressionOpen : TokenType::StatementOpen;
                m_tokens.push_back(open_);
                lexTag(kind == '{' ? '}' : '%');
            }
        }
        applyWhiteSpaceControl();
        return std::move(m_result);
    }

private:
    std::size_t findOpening(std::size_t from) const
    {
        for (std::size_t i = from; i + 1 < m_source.size(); ++i) {
            if (m_source[i] == '{' && (m_source[i + 1] == '{' || m_source[i + 1] == '%' || m_source[i + 1] == '#')) return i;
        }
        return m_source.size();
    }

    void countLines(std::size_t from, std::size_t to)
    {
        for (std::size_t i = from; i < to && i < m_source.size(); ++i)
            if (m_source[i] == '\n') ++m_line;
    }

    void push(TokenType type, std::string text)
    {
        Token token;
        token.type = type;
        token.text = std::move(text);
        // For a token inside a tag this is the line where reading it ended, so a string over two
        // lines carries the second.
        token.line = m_line;
        m_tokens.push_back(std::move(token));
    }

    void lexComment(Token token)
    {
        const std::size_t end = m_source.find("#}", m_pos);
        if (end == std::string_view::npos) fail("unclosed comment", m_line);
        token.type = TokenType::Comment;
        // In "{#-#}" the dash was already taken as the opening marker and end equals m_pos, so it
        // does not count a second time as a closing one.
        token.trimAfter = end > m_pos && m_source[end - 1] == '-';
        countLines(m_pos, end);
        m_pos = end + 2;
        m_tokens.push_back(token);
    }

    // Reads tokens up to and including the closing delimiter. The delimiter is tested before
    // anything else on each round, because "-" and "%" would otherwise be read as operators and
    // the tag would run on.
    void lexTag(char closing)
    {
        const TokenType closeType = closing == '}' ? TokenType::ExpressionClose : TokenType::StatementClose;
        while (true) {
            while (m_pos < m_source.size() && isSpace(m_source[m_pos])) {
                if (m_source[m_pos] == '\n') ++m_line;
                ++m_pos;
            }
            if (m_pos >= m_source.size()) fail("unclosed tag", m_line);
            const char c = m_source[m_pos];
            // The closing delimiter, with or without "-".
            if (c == '-' && m_pos + 2 < m_source.size() + 0 && m_source[m_pos + 1] == closing && m_source[m_pos + 2] == '}') {
                push(closeType, {});
                m_tokens.back().trimAfter = true;
                m_pos += 3;
                return;
            }
            if (c == closing && m_pos + 1 < m_source.size() && m_source[m_pos + 1] == '}') {
                push(closeType, {});
                m_pos += 2;
                return;
            }
            if (isNameStart(c)) {
                const std::size_t start = m_pos;
                while (m_pos < m_source.size() && isNameChar(m_source[m_pos])) ++m_pos;
                push(TokenType::Name, std::string(m_source.substr(start, m_pos - start)));
            } else if (c >= '0' && c <= '9') {
                lexNumber();
            } else if (c == '\'' || c == '"') {
                lexString(c);
            } else {
                lexOperator();
            }
        }
    }

    // Underscores are dropped, so 1_000 becomes 1000. A "." or an "e" belongs to the number only
    // when digits follow: in "1.x" the number ends at 1 and the dot is left as an operator.
    void lexNumber()
    {
        const std::size_t start = m_pos;
        bool isFloat = false;
        while (m_pos < m_source.size() && ((m_source[m_pos] >= '0' && m_source[m_pos] <= '9') || m_source[m_pos] == '_')) ++m_pos;
        if (m_pos + 1 < m_source.size() && m_source[m_pos] == '.' && m_source[m_pos + 1] >= '0' && m_source[m_pos + 1] <= '9') {
            isFloat = true;
            ++m_pos;
            while (m_pos < m_source.size() && m_source[m_pos] >= '0' && m_source[m_pos] <= '9') ++m_pos;
        }
        if (m_pos < m_source.size() && (m_source[m_pos] == 'e' || m_source[m_pos] == 'E')) {
            // Looks ahead without moving m_pos, so an "e" with no exponent digits after it is left
            // for the next token.
            std::size_t exponent = m_pos + 1;
            if (exponent < m_source.size() && (m_source[exponent] == '+' || m_source[exponent] == '-')) ++exponent;
            if (exponent < m_source.size() && m_source[exponent] >= '0' && m_source[exponent] <= '9') {
                isFloat = true;
                m_pos = exponent;
                while (m_pos < m_source.size() && m_source[m_pos] >= '0' && m_source[m_pos] <= '9') ++m_pos;
            }
        }
        std::string text;
        for (const char c : m_source.substr(start, m_pos - start))
            if (c != '_') text += c;
        push(isFloat ? TokenType::Float : TokenType::Integer, text);
    }

    void lexString(char quote)
    {
        ++m_pos;
        std::string text;
        while (true) {
            if (m_pos >= m_source.size()) fail("unclosed string", m_line);
            const char c = m_source[m_pos++];
            if (c == quote) break;
            if (c == '\n') ++m_line;
            if (c != '\\' || m_pos >= m_source.size()) {
                text += c;
                continue;
            }
            const char escaped = m_source[m_pos++];
            switch (escaped) {
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            case 'r': text += '\r'; break;
            case 'b': text += '\b'; break;
            case 'f': text += '\f'; break;
            case '\\': text += '\\'; break;
            case '\'': text += '\''; break;
            case '"': text += '"'; break;
            // A backslash before a line break joins the lines: neither goes into the text, but the
            // line count still moves.
            case '\n': ++m_line; break;
            default:
                // An unknown escape keeps its backslash, so \d stays two characters, as in Python.
                text += '\\';
                text += escaped;
            }
        }
        push(TokenType::String, std::move(text));
    }

    void lexOperator()
    {
        // Two-character operators go first; otherwise "//" would come out as two "/" tokens.
        static const char* const kLong[] = {"//", "**", "==", "!=", "<=", ">="};
        for (const char* op : kLong) {
            if (m_source.substr(m_pos, 2) == op) {
                push(TokenType::Operator, op);
                m_pos += 2;
                return;
            }
        }
        const char c = m_source[m_pos];
        if (std::string_view("+-*/%~|.,:()[]{}=<>!").find(c) == std::string_view::npos)
            fail(std::string("unexpected character '") + c + "'", m_line);
        push(TokenType::Operator, std::string(1, c));
        ++m_pos;
    }

    // trim_blocks, lstrip_blocks and the "-" markers, applied to the text between tags.
    void applyWhiteSpaceControl()
    {
        for (std::size_t i = 0; i < m_tokens.size(); ++i) {
            Token& token = m_tokens[i];
            if (token.type != TokenType::Text) {
                if (token.type != TokenType::Comment) m_result.push_back(token);
                continue;
            }
            // Both neighbours come from m_tokens, which still holds the comments, so a comment
            // trims the text around it just as a statement tag does.
            const Token* previous = i > 0 ? &m_tokens[i - 1] : nullptr;
            const Token* next = i + 1 < m_tokens.size() ? &m_tokens[i + 1] : nullptr;
            std::string text = token.text;
            const bool nextIsBlock = next && (next->type == TokenType::StatementOpen || next->type == TokenType::Comment);
            if (next && next->trimBefore) {
                while (!text.empty() && isSpace(text.back())) text.pop_back();
            } else if (nextIsBlock && !next->keepBefore) {
                // lstrip_blocks: the blanks between the last newline and the tag go, but only if
                // nothing else stands on that line. Text with no newline counts as a line start
                // only when it opens the template; elsewhere a tag precedes it on the same line.
                const std::size_t newline = text.rfind('\n');
                const std::size_t tailStart = newline == std::string::npos ? 0 : newline + 1;
                const bool atLineStart = newline != std::string::npos || i == 0;
                if (atLineStart && text.find_first_not_of(" \t", tailStart) == std::string::npos) text.erase(tailStart);
            }
            // The tail is trimmed before the head because of text such as a newline and two blanks
            // between two blocks: first the blanks go, then the newline, and nothing is left.
            // Taking the newline first would hide the line start and leave the blanks in the
            // prompt.
            const bool previousIsBlock = previous && (previous->type == TokenType::StatementClose || previous->type == TokenType::Comment);
            if (previous && previous->trimAfter) {
                std::size_t start = 0;
                while (start < text.size() && isSpace(text[start])) ++start;
                text.erase(0, start);
            } else if (previousIsBlock) {
                // trim_blocks: one line break right after a statement or comment goes, further
                // ones stay. Text after "}}" keeps its line break.
                if (text.starts_with("\r\n")) text.erase(0, 2);
                else if (text.starts_with('\n')) text.erase(0, 1);
            }
            if (!text.empty()) {
                token.text = std::move(text);
                m_result.push_back(token);
            }
        }
        // The parser relies on this last token: its lookahead stops here, and it makes even an
        // empty template a non-empty list.
        Token end;
        end.type = TokenType::End;
        end.line = m_line;
        m_result.push_back(end);
    }

    std::string_view m_source;
    std::size_t m_pos = 0;
    int m_line = 1;
    std::vector<Token> m_tokens;
    std::vector<Token> m_result;
};

// Works through the tokens once. m_tokens does not change after construction, so references into
// it stay valid while m_pos moves; m_depth counts the guards alive at the moment.
class Parser {
public:
    Parser(std::vector<Token> tokens, int maxDepth) : m_tokens(std::move(tokens)), m_maxDepth(maxDepth) {}

    // With no terminators the body ends only at the End token; a stray "endif" reaches
    // parseStatement() and fails there as an unknown statement.
    Body parseAll()
    {
        std::string terminator;
        Body body = parseBody({}, terminator);
        return body;
    }

private:
    // Keeps parsing from going deeper than the limit, however the template nests.
    struct DepthGuard {
        Parser& parser;
        explicit DepthGuard(Parser& p) : parser(p)
        {
            // Throwing here skips the destructor and leaves the count raised, but the exception
            // abandons the whole parse, so the count is not used again.
            if (++parser.m_depth > parser.m_maxDepth) fail("nested too deeply", parser.current().line);
        }
        ~DepthGuard() { --parser.m_depth; }
    };

    const Token& current() const { return m_tokens[m_pos]; }
    // Clamped to the End token, so looking ahead at the end of the list is allowed.
    const Token& peek(std::size_t ahead = 1) const { return m_tokens[std::min(m_pos + ahead, m_tokens.size() - 1)]; }
    bool isOperator(const char* op) const { return current().type == TokenType::Operator && current().text == op; }
    bool isName(const char* name) const { return current().type == TokenType::Name && current().text == name; }
    // Returns a copy and stays on the End token once there, so m_pos never leaves the list.
    Token take() { return m_tokens[m_pos < m_tokens.size() - 1 ? m_pos++ : m_pos]; }

    void expectOperator(const char* op)
    {
        if (!isOperator(op)) fail(std::string("expected '") + op + "'", current().line);
        ++m_pos;
    }
    void expectName(const char* name)
    {
        if (!isName(name)) fail(std::string("expected '") + name + "'", current().line);
        ++m_pos;
    }
    std::string expectIdentifier()
    {
        if (current().type != TokenType::Name) fail("expected a name", current().line);
        return take().text;
    }
    void expectClose()
    {
        if (current().type != TokenType::StatementClose) fail("expected '%}'", current().line);
        ++m_pos;
    }

    // Statements until one of the terminators (its keyword is left in terminator, its tag consumed
    // up to the keyword).
    Body parseBody(const std::set<std::string>& terminators, std::string& terminator)
    {
        // Nested blocks come back here through parseStatement(), so this guard bounds them.
        DepthGuard guard(*this);
        Body body;
        while (true) {
            const Token& token = current();
            if (token.type == TokenType::End) {
                if (!terminators.empty()) fail("missing end of block", token.line);
                return body;
            }
            if (token.type == TokenType::Text) {
                Statement text;
                text.kind = Statement::Kind::Text;
                text.text = token.text;
                text.line = token.line;
                body.push_back(std::move(text));
                ++m_pos;
            } else if (token.type == TokenType::ExpressionOpen) {
                ++m_pos;
                Statement output;
                output.kind = Statement::Kind::Output;
                output.line = token.line;
                output.expression = parseTuple(true);
                if (current().type != TokenType::ExpressionClose) fail("expected '}}'", current().line);
                ++m_pos;
                body.push_back(std::move(output));
            } else if (token.type == TokenType::StatementOpen) {
                const Token& keyword = peek();
                // Terminators are looked for before statements, since "else" and "endif" are not
                // statements of their own. The keyword is passed but not the rest of the tag:
                // after "elif" the caller still has a condition to read, and after the others the
                // closing delimiter.
                if (keyword.type == TokenType::Name && terminators.count(keyword.text)) {
                    m_pos += 2;
                    terminator = keyword.text;
                    return body;
                }
                ++m_pos;
                parseStatement(body);
            } else {
                fail("unexpected token", token.line);
            }
        }
    }

    // Starts just behind "{%" and consumes the whole statement, for a block including its end tag.
    // One node goes into body, except for "generation", which adds its children.
    void parseStatement(Body& body)
    {
        const int line = current().line;
        const std::string keyword = expectIdentifier();
        Statement statement;
        statement.line = line;
        std::string terminator;
        if (keyword == "if") {
            statement.kind = Statement::Kind::If;
            ExpressionPtr condition = parseTuple(true);
            expectClose();
            Body branch = parseBody({"elif", "else", "endif"}, terminator);
            statement.branches.emplace_back(std::move(condition), std::move(branch));
            // Each round handles one "elif": the last parseBody() stopped behind the keyword, so
            // its condition is next. The branches keep template order, and the loop ends when the
            // terminator is "else" or "endif".
            while (terminator == "elif") {
                ExpressionPtr next = parseTuple(true);
                expectClose();
                Body nextBranch = parseBody({"elif", "else", "endif"}, terminator);
                statement.branches.emplace_back(std::move(next), std::move(nextBranch));
            }
            if (terminator == "else") {
                expectClose();
                statement.elseBody = parseBody({"endif"}, terminator);
            }
            expectClose();
        } else if (keyword == "for") {
            statement.kind = Statement::Kind::For;
            const bool parenthesised = isOperator("(");
            if (parenthesised) ++m_pos;
            statement.targets.push_back(expectIdentifier());
            while (isOperator(",")) {
                ++m_pos;
                statement.targets.push_back(expectIdentifier());
            }
            if (parenthesised) expectOperator(")");
            expectName("in");
            // Read without inline conditionals, because in "for x in xs if x.ok" the "if" starts
            // the loop's filter; with them it would be read as part of the iterable.
            statement.expression = parseTuple(false);
            if (isName("if")) {
                ++m_pos;
                statement.condition = parseExpression(false);
            }
            if (isName("recursive")) fail("recursive loops are not supported", line);
            expectClose();
            statement.body = parseBody({"else", "endfor"}, terminator);
            if (terminator == "else") {
                expectClose();
                statement.elseBody = parseBody({"endfor"}, terminator);
            }
            expectClose();
        } else if (keyword == "set") {
            // Three forms share this start: "set x = 1", "set ns.x = 1" with the part after the
            // dot kept in attribute, and "set x" without "=", which takes the body up to "endset".
            statement.targets.push_back(expectIdentifier());
            if (isOperator(".")) {
                ++m_pos;
                statement.attribute = expectIdentifier();
            }
            while (isOperator(",")) {
                ++m_pos;
                statement.targets.push_back(expectIdentifier());
            }
            if (isOperator("=")) {
                ++m_pos;
                statement.kind = Statement::Kind::Set;
                statement.expression = parseTuple(true);
                expectClose();
            } else {
                statement.kind = Statement::Kind::SetBlock;
                expectClose();
                statement.body = parseBody({"endset"}, terminator);
                expectClose();
            }
        } else if (keyword == "macro") {
            statement.kind = Statement::Kind::Macro;
            statement.targets.push_back(expectIdentifier());
            expectOperator("(");
            // A parameter without a default keeps a null fallback. The comma is required between
            // parameters and allowed after the last one.
            while (!isOperator(")")) {
                std::string name = expectIdentifier();
                ExpressionPtr fallback;
                if (isOperator("=")) {
                    ++m_pos;
                    fallback = parseExpression(true);
                }
                statement.parameters.emplace_back(std::move(name), std::move(fallback));
                if (!isOperator(")")) expectOperator(",");
            }
            ++m_pos;
            expectClose();
            statement.body = parseBody({"endmacro"}, terminator);
            if (current().type == TokenType::Name) ++m_pos;  // {% endmacro name %}
            expectClose();
        } else if (keyword == "break" || keyword == "continue") {
            statement.kind = keyword == "break" ? Statement::Kind::Break : Statement::Kind::Continue;
            expectClose();
        } else if (keyword == "generation") {
            // Marks the assistant's part for training tools; renders as its content.
            expectClose();
            Body inner = parseBody({"endgeneration"}, terminator);
            expectClose();
            // The children move straight into the enclosing body and the method returns early, so
            // no node is made for the marker itself.
            for (Statement& child : inner) body.push_back(std::move(child));
            return;
        } else {
            fail("unknown statement '" + keyword + "'", line);
        }
        body.push_back(std::move(statement));
    }

    // Leaves height at its initial value; a node that gets children must go through seal() once
    // they are in place.
    ExpressionPtr make(Expression::Kind kind, int line)
    {
        auto expression = std::make_unique<Expression>();
        expression->kind = kind;
        expression->line = line;
        return expression;
    }

    // Fixes the height of a node whose children are in place. A flat chain (a + b + c..., a|f|g...)
    // grows the tree without growing the parser's recursion, so the height is bounded here.
    ExpressionPtr seal(ExpressionPtr node)
    {
        // Only direct children are looked at, as their heights are already fixed: in a + b + c the
        // node for a + b is one above its names and the whole is one above that. Null children,
        // such as an omitted "else" or slice bound, are skipped.
        int below = 0;
        for (const ExpressionPtr* child : {&node->first, &node->second, &node->third})
            if (*child) below = std::max(below, (*child)->height);
        for (const auto& item : node->items)
            if (item) below = std::max(below, item->height);
        for (const auto& keyword : node->keywords) below = std::max(below, keyword.second->height);
        node->height = below + 1;
        if (node->height > m_maxDepth) fail("expression nested too deeply", node->line);
        return node;
    }

    // An expression, or several separated by commas (a tuple).
    ExpressionPtr parseTuple(bool withConditional)
    {
        const int line = current().line;
        ExpressionPtr first = parseExpression(withConditional);
        if (!isOperator(",")) return first;
        auto tuple = make(Expression::Kind::Tuple, line);
        tuple->items.push_back(std::move(first));
        while (isOperator(",")) {
            ++m_pos;
            // A trailing comma before the end of the tag is accepted, so "{{ a, }}" is a tuple of
            // one.
            if (current().type == TokenType::ExpressionClose || current().type == TokenType::StatementClose) break;
            tuple->items.push_back(parseExpression(withConditional));
        }
        return seal(std::move(tuple));
    }

    // With withConditional, reads "value if condition else other" into first, second and third; a
    // missing "else" leaves third null. The condition is read by parseOr(), so it does not swallow
    // a further "if", while the part after "else" is a full expression: a if b else c if d else e
    // groups as a if b else (c if d else e).
    ExpressionPtr parseExpression(bool withConditional)
    {
        // Parentheses, lists, dicts, subscripts and arguments recurse through here, so one guard
        // covers them.
        DepthGuard guard(*this);
        ExpressionPtr value = parseOr();
        if (!withConditional) return value;
        while (isName("if")) {
            const int line = current().line;
            ++m_pos;
            auto conditional = make(Expression::Kind::Conditional, line);
            conditional->first = std::move(value);
            conditional->second = parseOr();
            if (isName("else")) {
                ++m_pos;
                conditional->third = parseExpression(true);
            }
            value = seal(std::move(conditional));
        }
        return value;
    }

    ExpressionPtr binary(const std::string& op, ExpressionPtr left, ExpressionPtr right, int line)
    {
        auto node = make(Expression::Kind::Binary, line);
        node->name = op;
        node->first = std::move(left);
        node->second = std::move(right);
        return seal(std::move(node));
    }

    // The loosest binary level. Like the other binary levels, it reads one operand from the next
    // tighter level and loops while its operator follows, so chains group to the left and a long
    // one grows the tree but not the call stack: a or b or c is (a or b) or c.
    ExpressionPtr parseOr()
    {
        ExpressionPtr left = parseAnd();
        while (isName("or")) {
            const int line = take().line;
            left = binary("or", std::move(left), parseAnd(), line);
        }
        return left;
    }

    ExpressionPtr parseAnd()
    {
        ExpressionPtr left = parseNot();
        while (isName("and")) {
            const int line = take().line;
            left = binary("and", std::move(left), parseNot(), line);
        }
        return left;
    }

    // "not" binds looser than comparisons, so not a == b means not (a == b). The method calls
    // itself for "not not a" without passing parseExpression(), hence its own guard.
    ExpressionPtr parseNot()
    {
        if (isName("not")) {
            DepthGuard guard(*this);
            auto node = make(Expression::Kind::Unary, take().line);
            node->name = "not";
            node->first = parseNot();
            return seal(std::move(node));
        }
        return parseCompare();
    }

    // "not in" is two name tokens and needs the one-token lookahead; a "not" without "in" behind
    // it ends the comparison and is left for the caller.
    ExpressionPtr parseCompare()
    {
        ExpressionPtr left = parseMath1();
        while (true) {
            const int line = current().line;
            std::string op;
            if (current().type == TokenType::Operator
                && (current().text == "==" || current().text == "!=" || current().text == "<" || current().text == ">"
                    || current().text == "<=" || current().text == ">=")) {
                op = take().text;
            } else if (isName("in")) {
                ++m_pos;
                op = "in";
            } else if (isName("not") && peek().type == TokenType::Name && peek().text == "in") {
                m_pos += 2;
                op = "not in";
            } else {
                return left;
            }
            left = binary(op, std::move(left), parseMath1(), line);
        }
    }

    // "~" binds tighter than "+" and "-", so 1 + 2 ~ 3 groups as 1 + (2 ~ 3).
    ExpressionPtr parseMath1()
    {
        ExpressionPtr left = parseConcat();
        while (isOperator("+") || isOperator("-")) {
            const Token op = take();
            left = binary(op.text, std::move(left), parseConcat(), op.line);
        }
        return left;
    }

    // "~" in turn binds looser than multiplication: "n" ~ 2 * 3 joins "n" with 6.
    ExpressionPtr parseConcat()
    {
        ExpressionPtr left = parseMath2();
        while (isOperator("~")) {
            const int line = take().line;
            left = binary("~", std::move(left), parseMath2(), line);
        }
        return left;
    }

    ExpressionPtr parseMath2()
    {
        ExpressionPtr left = parsePow();
        while (isOperator("*") || isOperator("/") || isOperator("//") || isOperator("%")) {
            const Token op = take();
            left = binary(op.text, std::move(left), parsePow(), op.line);
        }
        return left;
    }

    // Chains group to the left as in Jinja, unlike Python: 2 ** 3 ** 2 is (2 ** 3) ** 2, which is
    // 64 and not 512. A sign belongs to its operand, so -2 ** 2 is 4.
    ExpressionPtr parsePow()
    {
        ExpressionPtr left = parseUnary(true);
        while (isOperator("**")) {
            const int line = take().line;
            left = binary("**", std::move(left), parseUnary(true), line);
        }
        return left;
    }

    // Filters and tests are read only by the outermost call, after the sign, so -5|abs takes the
    // filter on -5. The inner call passes false for that reason; with true it would filter 5 first
    // and negate afterwards.
    ExpressionPtr parseUnary(bool withFilter)
    {
        DepthGuard guard(*this);
        ExpressionPtr node;
        if (isOperator("-") || isOperator("+")) {
            const Token op = take();
            node = make(Expression::Kind::Unary, op.line);
            node->name = op.text;
            node->first = parseUnary(false);
            node = seal(std::move(node));
        } else {
            node = parsePostfix(parsePrimary());
        }
        return withFilter ? parseFilters(std::move(node)) : std::move(node);
    }

    ExpressionPtr parsePrimary()
    {
        const Token token = current();
        switch (token.type) {
        case TokenType::Name: {
            ++m_pos;
            // The constants are taken in both Jinja and Python spelling here, so as operands they
            // never become Name nodes.
            if (token.text == "true" || token.text == "True") return literal(Value(true), token.line);
            if (token.text == "false" || token.text == "False") return literal(Value(false), token.line);
            if (token.text == "none" || token.text == "None") return literal(Value(None{}), token.line);
            auto name = make(Expression::Kind::Name, token.line);
            name->name = token.text;
            return name;
        }
        case TokenType::String: {
            std::string text;
            while (current().type == TokenType::String) text += take().text;  // "a" "b" is "ab"
            return literal(Value(std::move(text)), token.line);
        }
        case TokenType::Integer:
            ++m_pos;
            return literal(Value(integerLiteral(token)), token.line);
        case TokenType::Float: {
            ++m_pos;
            // Past the doubles' range a literal is infinite or zero, as in Python.
            const std::optional<double> value = text::toDouble(token.text);
            if (!value) fail("bad number '" + token.text + "'", token.line);
            return literal(Value(*value), token.line);
        }
        case TokenType::Operator:
            if (token.text == "(") {
                ++m_pos;
                // "()" is the empty tuple. Otherwise the comma makes the tuple: "(a)" gives back a
                // itself, and the parentheses only steer the grouping.
                if (isOperator(")")) {
                    ++m_pos;
                    return make(Expression::Kind::Tuple, token.line);
                }
                ExpressionPtr inner = parseTuple(true);
                expectOperator(")");
                return inner;
            }
            if (token.text == "[") {
                ++m_pos;
                auto list = make(Expression::Kind::List, token.line);
                while (!isOperator("]")) {
                    list->items.push_back(parseExpression(true));
                    if (!isOperator("]")) expectOperator(",");
                }
                ++m_pos;
                return seal(std::move(list));
            }
            if (token.text == "{") {
                ++m_pos;
                auto dict = make(Expression::Kind::Dict, token.line);
                // Keys and values alternate in items: {'a': 1, 'b': 2} gives four entries with the
                // keys at positions 0 and 2, so the count is always even.
                while (!isOperator("}")) {
                    dict->items.push_back(parseExpression(true));
                    expectOperator(":");
                    dict->items.push_back(parseExpression(true));
                    if (!isOperator("}")) expectOperator(",");
                }
                ++m_pos;
                return seal(std::move(dict));
            }
            break;
        default:
            break;
        }
        fail("unexpected " + (token.text.empty() ? std::string("end of tag") : "'" + token.text + "'"), token.line);
    }

    static int64_t integerLiteral(const Token& token)
    {
        int64_t value = 0;
        // The lexer left only digits, so from_chars reads all of the text and can fail only on
        // range. A sign is a separate operator, so the largest literal is 9223372036854775807.
        const auto result = std::from_chars(token.text.data(), token.text.data() + token.text.size(), value);
        if (result.ec != std::errc()) fail("integer literal past 64 bits", token.line);
        return value;
    }

    ExpressionPtr literal(Value value, int line)
    {
        auto node = make(Expression::Kind::Literal, line);
        node->literal = std::move(value);
        return node;
    }

    // Each ".", "[" or "(" wraps what has been read so far, so a.b[0](c) becomes a call on a
    // subscript on an attribute. The tree gets deeper with each link although the loop does not
    // recurse, and seal() checks that.
    ExpressionPtr parsePostfix(ExpressionPtr node)
    {
        while (true) {
            const int line = current().line;
            if (isOperator(".")) {
                ++m_pos;
                auto attribute = make(Expression::Kind::Attribute, line);
                if (current().type == TokenType::Integer) {
                    // x.0 means x[0], so the node turns into a subscript with an integer key.
                    attribute->kind = Expression::Kind::Subscript;
                    attribute->second = literal(Value(integerLiteral(take())), line);
                } else {
                    attribute->name = expectIdentifier();
                }
                attribute->first = std::move(node);
                node = seal(std::move(attribute));
            } else if (isOperator("[")) {
                ++m_pos;
                node = parseSubscript(std::move(node), line);
            } else if (isOperator("(")) {
                auto call = make(Expression::Kind::Call, line);
                call->first = std::move(node);
                parseArguments(*call);
                node = seal(std::move(call));
            } else {
                return node;
            }
        }
    }

    // Bounds go into parts by the number of colons seen: x[1:] fills the first, x[::2] only the
    // third, and the null ones mark omitted bounds. A slice node always gets three items, in the
    // order start, stop, step.
    ExpressionPtr parseSubscript(ExpressionPtr object, int line)
    {
        ExpressionPtr parts[3];
        int part = 0;
        bool isSlice = false;
        while (!isOperator("]")) {
            if (isOperator(":")) {
                isSlice = true;
                // Checked before the index is used, which keeps it within the three parts.
                if (++part > 2) fail("too many ':' in a slice", line);
                ++m_pos;
                continue;
            }
            parts[part] = parseExpression(true);
        }
        ++m_pos;
        if (!isSlice) {
            if (!parts[0]) fail("empty subscript", line);
            auto subscript = make(Expression::Kind::Subscript, line);
            subscript->first = std::move(object);
            subscript->second = std::move(parts[0]);
            return seal(std::move(subscript));
        }
        auto slice = make(Expression::Kind::Slice, line);
        slice->first = std::move(object);
        for (auto& item : parts) slice->items.push_back(std::move(item));
        return seal(std::move(slice));
    }

    void parseArguments(Expression& call)
    {
        expectOperator("(");
        while (!isOperator(")")) {
            // "==" is a token of its own, so f(a == b) has a positional argument and only f(a=b) a
            // keyword.
            if (current().type == TokenType::Name && peek().type == TokenType::Operator && peek().text == "=") {
                std::string name = take().text;
                ++m_pos;
                call.keywords.emplace_back(std::move(name), parseExpression(true));
            } else {
                call.items.push_back(parseExpression(true));
            }
            if (!isOperator(")")) expectOperator(",");
        }
        ++m_pos;
    }

    // Filters and tests share one loop and apply in the order written: x|f is t tests the filtered
    // value. Arguments land in items and keywords, while the value worked on is first.
    ExpressionPtr parseFilters(ExpressionPtr node)
    {
        while (true) {
            const int line = current().line;
            if (isOperator("|")) {
                ++m_pos;
                auto filter = make(Expression::Kind::Filter, line);
                filter->name = expectIdentifier();
                if (isOperator(".")) fail("dotted filter names are not supported", line);
                filter->first = std::move(node);
                if (isOperator("(")) parseArguments(*filter);
                node = seal(std::move(filter));
            } else if (isName("is")) {
                ++m_pos;
                auto test = make(Expression::Kind::Test, line);
                if (isName("not")) {
                    ++m_pos;
                    test->negated = true;
                }
                const Token name = take();
                if (name.type != TokenType::Name) fail("expected the name of a test", line);
                // The two spellings of each constant are folded into one, so x is None and x is
                // none name the same test.
                test->name = name.text == "none" || name.text == "None" ? "none"
                    : name.text == "true" || name.text == "True"      ? "true"
                    : name.text == "false" || name.text == "False"    ? "false"
                                                                       : name.text;
                test->first = std::move(node);
                if (isOperator("(")) {
                    parseArguments(*test);
                } else if (startsBareTestArgument()) {
                    // An argument may follow without parentheses, as in n is divisibleby 3. It is
                    // one operand with its postfixes: a filter or operator after it applies to the
                    // result of the test.
                    test->items.push_back(parsePostfix(parsePrimary()));
                }
                node = seal(std::move(test));
            } else {
                return node;
            }
        }
    }

    // Decides whether the token behind a test name is its argument. The stop words carry on the
    // expression around it: in x is defined and y, "and" must not be taken as an argument of
    // defined.
    bool startsBareTestArgument() const
    {
        static const std::set<std::string> kStops = {"else", "or", "and", "if", "in", "not", "is"};
        const Token& token = current();
        if (token.type == TokenType::String || token.type == TokenType::Integer || token.type == TokenType::Float) return true;
        if (token.type == TokenType::Name) return !kStops.count(token.text);
        return token.type == TokenType::Operator && (token.text == "[" || token.text == "{");
    }

    std::vector<Token> m_tokens;
    std::size_t m_pos = 0;
    int m_depth = 0;
    int m_maxDepth;
};

}  // namespace

Body parseTemplate(std::string_view source, int maxDepth)
{
    // One final newline is dropped, as Jinja does by default; a second one stays in the text.
    if (source.ends_with('\n')) source.remove_suffix(1);
    Lexer lexer(source);
    Parser parser(lexer.run(), maxDepth);
    return parser.parseAll();
}

}  // namespace wyvra::llm::jinja
