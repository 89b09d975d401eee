/*
 * Parses a single line of JSON into a flat node list for read-only lookup. parse copies the line
 * into buffer_, and parseValue then descends recursively, appending one JsonNode per value and
 * linking the children of an object or array by index through firstChild and nextSibling.
 * parseString decodes texts inside buffer_ itself, so every key and text view points into that
 * copy. Any step that finds bad input calls fail, which writes a message with a one-based column
 * into the error string given to parse and returns false; the failure then unwinds through every
 * caller.
 */
#include "json_line.h"

#include <cstring>

namespace vyx {
namespace sim {

namespace {

// The root is depth 0 and each level of object or array adds one, so a value 33 levels down is
// refused instead of recursing further.
constexpr int kMaxDepth = 32;

// read4 treats the -1 returned for any non-hex character as a bad escape.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Writes cp as 1 to 4 UTF-8 bytes and returns the count; for example 0xE9 gives 0xC3 0xA9. cp is
// at most 0xFFFF from a single escape, or at most 0x10FFFF from a surrogate pair.
size_t putUtf8(char* out, uint32_t cp)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

}  // namespace

// The node list is cleared but keeps its capacity, so repeated parses reuse memory until trim.
// Blanks are allowed before and after the value, but a line of only blanks fails as empty.
bool JsonLine::parse(std::string_view line, std::string& error)
{
    buffer_.assign(line.data(), line.size());
    nodes_.clear();
    pos_ = 0;
    error_ = &error;
    skipBlanks();
    if (pos_ >= buffer_.size()) {
        return fail("empty line");
    }
    // On success the root is node 0, because it is the first node appended.
    if (parseValue(0) < 0) {
        return false;
    }
    skipBlanks();
    if (pos_ != buffer_.size()) {
        return fail("unexpected text after the JSON value");
    }
    return true;
}

// Returns the first child with that name, so among duplicate names the earliest wins; the lookup
// is linear in the number of members.
const JsonNode* JsonLine::member(const JsonNode& object, std::string_view name) const
{
    for (int32_t i = object.firstChild; i >= 0; i = nodes_[static_cast<size_t>(i)].nextSibling) {
        if (nodes_[static_cast<size_t>(i)].key == name) {
            return &nodes_[static_cast<size_t>(i)];
        }
    }
    return nullptr;
}

// Capacities are compared in bytes. Once the buffers are released, the views of the last parse no
// longer point at valid memory, so root and member must wait for a new parse.
void JsonLine::trim(size_t limit)
{
    if (buffer_.capacity() > limit) {
        std::string().swap(buffer_);
    }
    if (nodes_.capacity() * sizeof(JsonNode) > limit) {
        std::vector<JsonNode>().swap(nodes_);
    }
}

// error_ is set by parse, so fail is only valid during a parse. The column is pos_ plus one: a bad
// first character reports column 1.
bool JsonLine::fail(const char* what)
{
    *error_ = "not JSON: ";
    *error_ += what;
    *error_ += " at column ";
    *error_ += std::to_string(pos_ + 1);
    return false;
}

void JsonLine::skipBlanks()
{
    while (pos_ < buffer_.size()) {
        char c = buffer_[pos_];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            break;
        }
        ++pos_;
    }
}

// Only a prefix is compared. For "truex" the literal matches, and the caller later reports the
// stray x as unexpected text. When fewer than n bytes remain, the compared part is shorter and
// cannot match.
bool JsonLine::parseLiteral(const char* word)
{
    size_t n = std::strlen(word);
    if (buffer_.compare(pos_, n, word) != 0) {
        return fail("unknown literal");
    }
    pos_ += n;
    return true;
}

int32_t JsonLine::parseValue(int depth)
{
    if (depth > kMaxDepth) {
        fail("nesting too deep");
        return -1;
    }
    skipBlanks();
    if (pos_ >= buffer_.size()) {
        fail("unexpected end of line");
        return -1;
    }
    // The slot is reserved before the children are parsed, so a parent always sits before its
    // children. nodes_ may reallocate during the recursion, which is why the code below reaches
    // nodes by index rather than holding a reference.
    int32_t index = static_cast<int32_t>(nodes_.size());
    nodes_.emplace_back();
    char c = buffer_[pos_];
    if (c == '{' || c == '[') {
        bool object = c == '{';
        nodes_.back().type = object ? JsonNode::Type::Object : JsonNode::Type::Array;
        char close = object ? '}' : ']';
        ++pos_;
        skipBlanks();
        // An empty object or array ends here with firstChild still -1.
        if (pos_ < buffer_.size() && buffer_[pos_] == close) {
            ++pos_;
            return index;
        }
        int32_t last = -1;
        while (true) {
            std::string_view key;
            if (object) {
                skipBlanks();
                if (pos_ >= buffer_.size() || buffer_[pos_] != '"') {
                    fail("expected a member name");
                    return -1;
                }
                if (!parseString(key)) {
                    return -1;
                }
                skipBlanks();
                if (pos_ >= buffer_.size() || buffer_[pos_] != ':') {
                    fail("expected ':'");
                    return -1;
                }
                ++pos_;
            }
            int32_t child = parseValue(depth + 1);
            if (child < 0) {
                return -1;
            }
            // The key is stored after the child parse because a number overwrites its whole node;
            // array members keep an empty key.
            nodes_[static_cast<size_t>(child)].key = key;
            if (last < 0) {
                nodes_[static_cast<size_t>(index)].firstChild = child;
            } else {
                nodes_[static_cast<size_t>(last)].nextSibling = child;
            }
            last = child;
            skipBlanks();
            if (pos_ < buffer_.size() && buffer_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < buffer_.size() && buffer_[pos_] == close) {
                ++pos_;
                return index;
            }
            fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
            return -1;
        }
    }
    if (c == '"') {
        std::string_view text;
        if (!parseString(text)) {
            return -1;
        }
        nodes_[static_cast<size_t>(index)].type = JsonNode::Type::String;
        nodes_[static_cast<size_t>(index)].text = text;
        return index;
    }
    if (c == 't' || c == 'f') {
        bool value = c == 't';
        if (!parseLiteral(value ? "true" : "false")) {
            return -1;
        }
        nodes_[static_cast<size_t>(index)].type = JsonNode::Type::Bool;
        nodes_[static_cast<size_t>(index)].boolean = value;
        return index;
    }
    if (c == 'n') {
        if (!parseLiteral("null")) {
            return -1;
        }
        // The reserved node already has type Null, so nothing else is stored.
        return index;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
        JsonNode number;
        if (!parseNumber(number)) {
            return -1;
        }
        // Replaces the reserved node as a whole; the local node's default links keep firstChild
        // and nextSibling at -1.
        nodes_[static_cast<size_t>(index)] = number;
        return index;
    }
    fail("unexpected character");
    return -1;
}

// Checks the JSON number grammar and accumulates only the integer part into magnitude; digits of
// the fraction and exponent are skipped. "-0" is accepted with negative set and magnitude 0, while
// "01" and a lone "-" fail.
bool JsonLine::parseNumber(JsonNode& node)
{
    size_t start = pos_;
    node.type = JsonNode::Type::Number;
    node.integer = true;
    if (buffer_[pos_] == '-') {
        node.negative = true;
        ++pos_;
    }
    auto digit = [this]() { return pos_ < buffer_.size() && buffer_[pos_] >= '0' && buffer_[pos_] <= '9'; };
    if (!digit()) {
        return fail("expected a digit");
    }
    if (buffer_[pos_] == '0') {
        ++pos_;
        if (digit()) {
            return fail("leading zero in a number");
        }
    } else {
        while (digit()) {
            uint64_t d = static_cast<uint64_t>(buffer_[pos_] - '0');
            // Stops accumulating once one more digit would pass 64 bits. With magnitude
            // 1844674407370955161, a final digit 5 still fits as 18446744073709551615, but 6 sets
            // overflow, and magnitude keeps the last value that fit.
            if (node.magnitude > (UINT64_MAX - d) / 10) {
                node.overflow = true;
            } else {
                node.magnitude = node.magnitude * 10 + d;
            }
            ++pos_;
        }
    }
    if (pos_ < buffer_.size() && buffer_[pos_] == '.') {
        node.integer = false;
        ++pos_;
        if (!digit()) {
            return fail("expected a digit after '.'");
        }
        while (digit()) {
            ++pos_;
        }
    }
    if (pos_ < buffer_.size() && (buffer_[pos_] == 'e' || buffer_[pos_] == 'E')) {
        node.integer = false;
        ++pos_;
        if (pos_ < buffer_.size() && (buffer_[pos_] == '+' || buffer_[pos_] == '-')) {
            ++pos_;
        }
        if (!digit()) {
            return fail("expected a digit in the exponent");
        }
        while (digit()) {
            ++pos_;
        }
    }
    // text spans the whole source spelling, including sign, fraction and exponent.
    node.text = std::string_view(buffer_.data() + start, pos_ - start);
    return true;
}

// Decodes in place: an escape is never shorter than the bytes it stands for.
bool JsonLine::parseString(std::string_view& out)
{
    // Entered with pos_ on the opening quote. write trails pos_ and never passes it, because every
    // decoded sequence is no longer than its source.
    ++pos_;  // opening quote
    char* base = &buffer_[0];
    size_t write = pos_;
    size_t begin = pos_;
    while (true) {
        if (pos_ >= buffer_.size()) {
            return fail("unterminated text");
        }
        unsigned char c = static_cast<unsigned char>(base[pos_]);
        if (c == '"') {
            ++pos_;
            break;
        }
        // Raw bytes below 0x20 are refused; bytes from 0x80 upward are copied through unchanged.
        if (c < 0x20) {
            return fail("control character in a text");
        }
        if (c != '\\') {
            base[write++] = base[pos_++];
            continue;
        }
        ++pos_;
        if (pos_ >= buffer_.size()) {
            return fail("unterminated escape");
        }
        char e = base[pos_++];
        switch (e) {
        case '"': base[write++] = '"'; break;
        case '\\': base[write++] = '\\'; break;
        case '/': base[write++] = '/'; break;
        case 'b': base[write++] = '\b'; break;
        case 'f': base[write++] = '\f'; break;
        case 'n': base[write++] = '\n'; break;
        case 'r': base[write++] = '\r'; break;
        case 't': base[write++] = '\t'; break;
        case 'u': {
            auto read4 = [this, base](uint32_t& v) {
                if (pos_ + 4 > buffer_.size()) {
                    return false;
                }
                v = 0;
                for (int i = 0; i < 4; ++i) {
                    int h = hexValue(base[pos_ + static_cast<size_t>(i)]);
                    if (h < 0) {
                        return false;
                    }
                    v = (v << 4) | static_cast<uint32_t>(h);
                }
                pos_ += 4;
                return true;
            };
            uint32_t cp = 0;
            if (!read4(cp)) {
                return fail("bad \\u escape");
            }
            // A low surrogate is only valid after a high one, so on its own it is refused.
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
                return fail("lone surrogate in \\u escape");
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                uint32_t low = 0;
                if (pos_ + 2 > buffer_.size() || base[pos_] != '\\' || base[pos_ + 1] != 'u') {
                    return fail("lone surrogate in \\u escape");
                }
                pos_ += 2;
                if (!read4(low) || low < 0xDC00 || low > 0xDFFF) {
                    return fail("lone surrogate in \\u escape");
                }
                // Joins the pair. For example, 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D <<
                // 10) + 0x200 = 0x1F600, which putUtf8 writes as 4 bytes in place of 12 escape
                // bytes.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            write += putUtf8(base + write, cp);
            break;
        }
        default:
            return fail("unknown escape");
        }
    }
    // The view starts after the opening quote and ends at the last decoded byte; bytes from write
    // up to the closing quote are left as they were.
    out = std::string_view(base + begin, write - begin);
    return true;
}

}  // namespace sim
}  // namespace vyx
