#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vyx {
namespace sim {

// One JSON value of a parsed line. Children of an object or array are linked through
// firstChild / nextSibling (indices into the line's node list, -1 for none).
struct JsonNode {
    enum class Type : uint8_t { Null, Bool, Number, String, Object, Array };
    Type type = Type::Null;
    bool boolean = false;
    // Number: integer is true without fraction or exponent; then negative/magnitude hold it
    // and overflow is set when the magnitude needs more than 64 bits.
    bool integer = false;
    bool negative = false;
    bool overflow = false;
    uint64_t magnitude = 0;
    std::string_view key;   // member name, inside an object
    std::string_view text;  // String: the decoded text; Number: its source text
    int32_t firstChild = -1;
    int32_t nextSibling = -1;
};

// Parses one JSON document held on one line. Texts are decoded into a private copy of the
// line, so the views stay valid until the next parse.
class JsonLine {
public:
    // False with a reason in error when the text is not one JSON value.
    bool parse(std::string_view line, std::string& error);

    const JsonNode& root() const { return nodes_[0]; }
    const JsonNode& at(int32_t index) const { return nodes_[static_cast<size_t>(index)]; }
    // Member of an object node by name, or null.
    const JsonNode* member(const JsonNode& object, std::string_view name) const;
    // Gives the buffers back when they grew past limit bytes; views handed out are then gone.
    void trim(size_t limit);

private:
    int32_t parseValue(int depth);
    bool parseString(std::string_view& out);
    bool parseNumber(JsonNode& node);
    bool parseLiteral(const char* word);
    void skipBlanks();
    bool fail(const char* what);

    std::string buffer_;
    std::vector<JsonNode> nodes_;
    size_t pos_ = 0;
    std::string* error_ = nullptr;
};

}  // namespace sim
}  // namespace vyx
