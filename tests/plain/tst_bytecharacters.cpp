/*
 * Checks the mapping between the 256 byte values and their characters in both directions, one at a
 * time with CharacterOfByte and ByteOfCharacter and for whole texts with CharactersOfBytes and
 * BytesOfCharacters. One test goes through all bytes and another through all code points; together
 * they show that the mapping is one to one. The others pin down chosen pairs and the texts that
 * must be refused. The tests share no state, so each can be run alone by its name.
 */
#include "document/bytecharacters.h"
#include "tests/plain/plaintest.h"

#include <string>

using namespace kvl;

namespace {

// -1 for a character without a byte.
int byteOf(char32_t character)
{
    const auto byte = ByteOfCharacter(character);
    // No byte has the value -1, so a missing byte cannot be mistaken for one.
    return byte ? int(*byte) : -1;
}

} // namespace

class TestByteCharacters
{
public:
    static void everyByteRoundTrips()
    {
        std::string bytes;
        // The counter is an int because an eight-bit one would never reach 256.
        for (int byte = 0; byte < 256; ++byte)
            bytes.push_back(static_cast<char>(byte));
        const std::u16string characters = CharactersOfBytes(bytes);
        PLAIN_COMPARE(characters.size(), std::size_t(256));
        for (std::size_t byte = 0; byte < 256; ++byte) {
            const plain::Row row("byte " + std::to_string(byte));
            // Checks the conversion of a whole text against that of a single byte. The casts to
            // int make a failure print numbers instead of characters.
            PLAIN_COMPARE(int(characters[byte]), int(CharacterOfByte(std::uint8_t(byte))));
            PLAIN_COMPARE(byteOf(characters[byte]), int(byte));
        }
        // The result may be empty, and an empty one does not equal the bytes, so this also checks
        // that there is a result.
        PLAIN_VERIFY(BytesOfCharacters(characters) == bytes);
    }

    // Exactly the 256 characters of the bytes have one, in all of Unicode.
    static void onlyTheSetHasBytes()
    {
        int inside = 0;
        // Includes the surrogates, which are no characters of their own and must have no byte
        // either.
        for (char32_t code = 0; code <= 0x10FFFF; ++code) {
            const int byte = byteOf(code);
            if (byte < 0)
                continue;
            ++inside;
            const plain::Row row("code point " + std::to_string(code));
            // If two code points had the same byte, the way back could give only one of them and
            // this would fail for the other. So a count of 256 means that each byte is used
            // exactly once.
            PLAIN_COMPARE(int(CharacterOfByte(std::uint8_t(byte))), int(code));
        }
        PLAIN_COMPARE(inside, 256);
    }

    static void bytesAndTheirCharacters()
    {
        struct Case
        {
            const char *name;
            int byte;
            int character;
        };
        // The rows lie around the range from 0x80 to 0x9F, where a byte and its character can
        // differ: 0x80 gives U+20AC, but 0x81 gives U+0081. Below and above it, the rows have
        // equal values.
        const Case cases[] = {
            {"0x00 is NUL", 0x00, 0x0000},
            {"0x41 is A", 0x41, 0x0041},
            {"0x7F is DEL", 0x7F, 0x007F},
            {"0x80 is the euro sign", 0x80, 0x20AC},
            {"0x81 unassigned keeps its code", 0x81, 0x0081},
            {"0x8A is S with caron", 0x8A, 0x0160},
            {"0x8D unassigned keeps its code", 0x8D, 0x008D},
            {"0x8F unassigned keeps its code", 0x8F, 0x008F},
            {"0x90 unassigned keeps its code", 0x90, 0x0090},
            {"0x93 is the left double quote", 0x93, 0x201C},
            {"0x9D unassigned keeps its code", 0x9D, 0x009D},
            {"0x9F is Y with diaeresis", 0x9F, 0x0178},
            {"0xA0 is the no-break space", 0xA0, 0x00A0},
            {"0xFF is y with diaeresis", 0xFF, 0x00FF},
        };
        for (const Case &c : cases) {
            const plain::Row row(c.name);
            PLAIN_COMPARE(int(CharacterOfByte(std::uint8_t(c.byte))), c.character);
            PLAIN_COMPARE(byteOf(char32_t(c.character)), c.byte);
        }
    }

    // A text with one character outside the set has no bytes at all.
    static void textsOutsideTheSetHaveNoBytes()
    {
        struct Case
        {
            const char *name;
            std::u16string characters;
        };
        // U+0080 has no byte, since byte 0x80 already stands for U+20AC. The "ab" before it shows
        // that the good characters do not come back as a partial result. The lone surrogate is
        // made from a number because a literal cannot name one.
        const Case cases[] = {
            {"U+0080, whose byte is the euro's", u"ab\u0080"},
            {"U+009F, whose byte is Y with diaeresis", u"\u009F"},
            {"U+0100", u"\u0100"},
            {"the check mark", u"ok \u2713"},
            {"a surrogate pair", u"\U0001F600"},
            {"a lone surrogate", std::u16string(1, char16_t(0xD800))},
        };
        for (const Case &c : cases) {
            const plain::Row row(c.name);
            PLAIN_VERIFY(!BytesOfCharacters(c.characters));
        }
        // Here the euro sign becomes the single byte 0x80 and the accented e the byte 0xE9.
        PLAIN_VERIFY(BytesOfCharacters(u"\u20AC 5, caf\u00E9") == std::string("\x80 5, caf\xE9"));
        // An empty text does have bytes, namely none; that is a result, unlike the refusals above.
        PLAIN_VERIFY(BytesOfCharacters(u"") == std::string());
    }
};

int main(int argc, char *argv[])
{
    return plain::Run(
        argc, argv,
        {{"everyByteRoundTrips", TestByteCharacters::everyByteRoundTrips},
         {"onlyTheSetHasBytes", TestByteCharacters::onlyTheSetHasBytes},
         {"bytesAndTheirCharacters", TestByteCharacters::bytesAndTheirCharacters},
         {"textsOutsideTheSetHaveNoBytes", TestByteCharacters::textsOutsideTheSetHaveNoBytes}});
}
