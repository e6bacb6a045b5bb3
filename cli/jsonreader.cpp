/*
 * Parses a JSON text into a tree of JsonValue by recursive descent and checks its UTF-8 on the
 * way. In Reader, value looks at the next character and calls the function for that kind of value;
 * array and object call value again, one level deeper. They share the position m_at, which only
 * moves forward, and m_error, which holds the first error. An empty result from value travels up
 * unchanged until document turns the error into a Problem. The UTF-8 functions at the end also
 * work on their own.
 */
#include "cli/jsonreader.h"

#include <cstdint>
#include <optional>

namespace kvl {
namespace {

// Bounds the recursion of value, and so the stack that nested input can use. The outermost value
// has depth 0, so 64 arrays or objects may enclose a value and the next level is refused.
constexpr int MaximumDepth = 64;

// Writes one to four bytes, the lead byte first and six bits in each byte after it: 0xE9 becomes
// C3 A9. Surrogates are not checked here; escape has joined or refused them before.
void appendUtf8(std::string &out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Serves for one parse, since nothing sets the position or the error back. It holds a view of the
// text, which must outlive it.
class Reader
{
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    Result<JsonValue> document()
    {
        skipBlanks();
        std::optional<JsonValue> value = this->value(0);
        skipBlanks();
        // Text after a complete value is an error too, so "1 2" fails at byte 2.
        if (value && m_at != m_text.size())
            fail("the end of the text");
        if (!m_error.empty())
            return Problem{Failure::Malformed, m_error};
        // The value is present here: value comes back empty only after fail has set m_error.
        return std::move(*value);
    }

private:
    std::nullopt_t fail(const std::string &expected)
    {
        // Later calls do not overwrite the message, so the place named is where parsing first
        // failed. Bytes count from 0: an empty text gives "at byte 0: expected a value".
        if (m_error.empty())
            m_error = "at byte " + std::to_string(m_at) + ": expected " + expected;
        return std::nullopt;
    }

    bool atEnd() const { return m_at >= m_text.size(); }
    // The end reads as a zero character, which matches no branch in value. Loops that accept a
    // wider range of characters have to ask atEnd themselves.
    char peek() const { return atEnd() ? '\0' : m_text[m_at]; }

    void skipBlanks()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_at;
    }

    bool take(std::string_view word)
    {
        // Moves on only when the whole word matches. At the end of the text substr gives an empty
        // view, so the test fails without an exception.
        if (m_text.substr(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }

    std::optional<JsonValue> value(int depth)
    {
        if (depth > MaximumDepth)
            return fail("at most " + std::to_string(MaximumDepth) + " levels");
        JsonValue value;
        // What follows the word is not looked at here: in "nullx" the x is left for the caller,
        // which expects a comma, a bracket or the end.
        if (take("null"))
            return value;
        if (take("true")) {
            value.kind = JsonValue::Kind::True;
            return value;
        }
        if (take("false")) {
            value.kind = JsonValue::Kind::False;
            return value;
        }
        if (peek() == '"')
            return string();
        if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
            return number();
        if (peek() == '[')
            return array(depth);
        if (peek() == '{')
            return object(depth);
        return fail("a value");
    }

    bool digits()
    {
        const std::size_t start = m_at;
        while (!atEnd() && peek() >= '0' && peek() <= '9')
            ++m_at;
        return m_at > start;
    }

    std::optional<JsonValue> number()
    {
        const std::size_t start = m_at;
        take("-");
        // A zero must stand alone before the point or exponent: 0.5 is taken and 05 is refused.
        if (take("0")) {
            if (peek() >= '0' && peek() <= '9')
                return fail("no leading zero");
        } else if (!digits()) {
            return fail("a digit");
        }
        if (take(".") && !digits())
            return fail("a digit after the point");
        if (peek() == 'e' || peek() == 'E') {
            ++m_at;
            if (!take("+"))
                take("-");
            if (!digits())
                return fail("a digit in the exponent");
        }
        JsonValue value;
        value.kind = JsonValue::Kind::Number;
        // The number is kept as it was spelled and not converted, so no digits are lost and its
        // range is left to whoever uses it.
        value.text = std::string(m_text.substr(start, m_at - start));
        return value;
    }

    std::optional<std::uint32_t> hexQuad()
    {
        // m_at never passes the end, so the subtraction cannot wrap round. At least four
        // characters are needed before any is read.
        if (m_text.size() - m_at < 4)
            return std::nullopt;
        std::uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_at++];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= c - '0';
            else if (c >= 'a' && c <= 'f')
                code |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                code |= c - 'A' + 10;
            else
                return std::nullopt;
        }
        return code;
    }

    bool escape(JsonValue &value)
    {
        if (atEnd())
            return false;
        const char c = peek();
        ++m_at;
        // The two strings run in parallel: the letter at one place in Plain stands for the
        // character at the same place in Meant, so they must be changed together.
        constexpr std::string_view Plain = "\"\\/bfnrt";
        constexpr std::string_view Meant = "\"\\/\b\f\n\r\t";
        if (const std::size_t i = Plain.find(c); i != std::string_view::npos) {
            value.text += Meant[i];
            value.bytes += Meant[i];
            return true;
        }
        if (c != 'u')
            return false;
        const std::optional<std::uint32_t> unit = hexQuad();
        if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF))
            return false;
        std::uint32_t code = *unit;
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (!take("\\u"))
                return false;
            const std::optional<std::uint32_t> low = hexQuad();
            if (!low || *low < 0xDC00 || *low > 0xDFFF)
                return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
        }
        appendUtf8(value.text, code);
        if (code < 0x100)
            value.bytes += static_cast<char>(code);
        else
            appendUtf8(value.bytes, code);
        return true;
    }

    std::optional<JsonValue> string()
    {
        ++m_at;
        JsonValue value;
        value.kind = JsonValue::Kind::String;
        while (true) {
            if (atEnd())
                return fail("a closing quote");
            const auto c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++m_at;
                return value;
            }
            if (c == '\\') {
                ++m_at;
                if (!escape(value))
                    return fail("an escape: \\\" \\\\ \\/ \\b \\f \\n \\r \\t or \\uXXXX, "
                                "surrogates in pairs");
            } else if (c < 0x20) {
                return fail("a control character escaped");
            } else {
                // The end was ruled out above, as Utf8SequenceLength needs at least one byte.
                // Whole sequences are copied, so a character is never split.
                const std::size_t length = Utf8SequenceLength(m_text.substr(m_at));
                if (length == 0)
                    return fail("well-formed UTF-8");
                value.text += m_text.substr(m_at, length);
                value.bytes += m_text.substr(m_at, length);
                m_at += length;
            }
        }
    }

    std::optional<JsonValue> array(int depth)
    {
        ++m_at;
        JsonValue value;
        value.kind = JsonValue::Kind::Array;
        skipBlanks();
        // The empty array is settled before the loop. After a comma another value must follow, so
        // [1,] is refused.
        if (take("]"))
            return value;
        while (true) {
            skipBlanks();
            std::optional<JsonValue> element = this->value(depth + 1);
            if (!element)
                return std::nullopt;
            value.elements.push_back(std::move(*element));
            skipBlanks();
            if (take("]"))
                return value;
            if (!take(","))
                return fail(", or ]");
        }
    }

    std::optional<JsonValue> object(int depth)
    {
        ++m_at;
        JsonValue value;
        value.kind = JsonValue::Kind::Object;
        skipBlanks();
        if (take("}"))
            return value;
        while (true) {
            skipBlanks();
            if (peek() != '"')
                return fail("a member's name");
            std::optional<JsonValue> name = string();
            if (!name)
                return std::nullopt;
            for (const std::string &seen : value.names)
                if (seen == name->text)
                    return fail("no second member named " + seen);
            skipBlanks();
            if (!take(":"))
                return fail(":");
            skipBlanks();
            std::optional<JsonValue> member = this->value(depth + 1);
            if (!member)
                return std::nullopt;
            // The name is added only once its value has been read, which keeps names and elements
            // the same length, with matching positions.
            value.names.push_back(name->text);
            value.elements.push_back(std::move(*member));
            skipBlanks();
            if (take("}"))
                return value;
            if (!take(","))
                return fail(", or }");
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    std::string m_error;
};

} // namespace

Result<JsonValue> ParseJson(std::string_view text)
{
    return Reader(text).document();
}

std::size_t Utf8SequenceLength(std::string_view bytes)
{
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // Reads the first byte unasked, so bytes must not be empty. A result of 0 means that no
    // well-formed sequence starts here, or that it is cut off: E2 82 AC gives 3, E2 82 gives 0.
    const unsigned char lead = at(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    // Only the second byte has limits that depend on the lead. After E0 and F0 they keep out
    // overlong forms, after ED the surrogates, and after F4 codes above 0x10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (bytes.size() < length || at(1) < low || at(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (at(i) < 0x80 || at(i) > 0xBF)
            return 0;
    return length;
}

bool IsUtf8(std::string_view bytes)
{
    // Each pass removes at least one byte, so the loop ends. Empty input counts as UTF-8.
    while (!bytes.empty()) {
        const std::size_t length = Utf8SequenceLength(bytes);
        if (length == 0)
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

} // namespace kvl
