/*
 * Tests the byte layout of TConfigData and the ShortString field type, whose bytes have to match
 * the file exactly. The tests look at raw memory through bytesOf and at field addresses, and
 * compare them with bytes and offsets written out by hand. A change to a field's size, order or
 * packing therefore shows up here as a moved offset or a differing byte.
 */
#include "document/kvlGlobals01.h"
#include "tests/plain/plaintest.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace kvl;

namespace {

// Takes the size explicitly, so zero bytes are kept and compared instead of ending the string.
std::string bytesOf(const void *data, std::size_t size)
{
    return std::string(static_cast<const char *>(data), size);
}

// Builds the string byte by byte, because a zero inside a plain literal would end it; values above
// 127, such as 0xFF, keep their bit pattern.
std::string bytes(std::initializer_list<int> values)
{
    std::string result;
    for (const int value : values)
        result += static_cast<char>(value);
    return result;
}

} // namespace

class TestRecord
{
public:
    // A window starts with such a record: every byte zero, no screen and no
    // character stored, whatever the memory held before.
    static void newRecordIsAllZero()
    {
        alignas(TConfigData) unsigned char memory[sizeof(TConfigData)];
        // A byte that the initialization skipped would still read 0xA5 and fail the comparison;
        // fresh memory might happen to be zero and hide it.
        std::memset(memory, 0xA5, sizeof memory);
        const TConfigData *record = new (memory) TConfigData{};
        PLAIN_COMPARE(bytesOf(record, sizeof *record), std::string(sizeof *record, '\0'));
    }

    // The layout is proven at compile time; this shows the compiler placed
    // every field where the file has it, packing and all.
    static void fieldsSitAtTheirFileOffsets()
    {
        TConfigData record{};
        const auto *base = reinterpret_cast<const char *>(&record);
        const auto at = [&](const void *field) {
            return static_cast<std::size_t>(static_cast<const char *>(field) - base);
        };
        PLAIN_COMPARE(sizeof record, std::size_t(18700));
        PLAIN_COMPARE(at(&record.keys[0]), std::size_t(31));
        PLAIN_COMPARE(at(&record.screens[0]), std::size_t(127));
        // A screen takes 85 bytes: one flag and four lines of 21, each a length byte and 20
        // characters. The last line starts at 8181 and ends at 8202, just where reserved begins.
        PLAIN_COMPARE(at(&record.screens[94].lines[3]), std::size_t(127 + 94 * 85 + 1 + 3 * 21));
        PLAIN_COMPARE(at(&record.reserved), std::size_t(8202));
        // A character takes 164 bytes: 4 before the pixels and 40 pixels of 4. Index [7][7] is
        // number 7 * 8 + 7 = 63, so the last pixel starts at 18696 and ends at 18700, the size of
        // the record.
        PLAIN_COMPARE(at(&record.chars[7][7].pixels[39]),
                      std::size_t(8204 + 164 * 63 + 4 + 4 * 39));
    }

    static void shortStringAssign()
    {
        struct Case
        {
            const char *name;
            std::string before;
            // Assigned in turn to the same field; when empty, the case only tests how value reads
            // the bytes given.
            std::vector<std::string> texts;
            std::string after;
            std::string value;
        };
        const std::string fresh = bytes({0, 0, 0, 0});
        // Each field is a length byte and three characters. "100" makes it 3, '1', '0', '0';
        // assigning "5" then sets the length to 1 and overwrites only the '1', which leaves 1,
        // '5', '0', '0'.
        const std::vector<Case> cases = {
            {"fresh field keeps zeros behind the text", fresh, {"7"}, bytes({1, '7', 0, 0}), "7"},
            {"100 then 5 keeps the 00 of the longer text",
             fresh,
             {"100", "5"},
             bytes({1, '5', '0', '0'}),
             "5"},
            {"empty text keeps every character byte",
             fresh,
             {"abc", ""},
             bytes({0, 'a', 'b', 'c'}),
             ""},
            {"text longer than the capacity is cut",
             fresh,
             {"12345"},
             bytes({3, '1', '2', '3'}),
             "123"},
            {"bytes from a file stay behind a short text",
             bytes({3, 'x', 'y', 'z'}),
             {"a"},
             bytes({1, 'a', 'y', 'z'}),
             "a"},
            {"any byte value is stored as it is",
             fresh,
             {bytes({0xFF, 0, 0x80})},
             bytes({3, 0xFF, 0, 0x80}),
             bytes({0xFF, 0, 0x80})},
            {"foreign length byte 4 reads as the capacity",
             bytes({4, 'x', 'y', 'z'}),
             {},
             bytes({4, 'x', 'y', 'z'}),
             "xyz"},
            {"foreign length byte 255 reads as the capacity",
             bytes({0xFF, 'x', 'y', 'z'}),
             {},
             bytes({0xFF, 'x', 'y', 'z'}),
             "xyz"},
        };
        for (const Case &c : cases) {
            const plain::Row row(c.name);
            ShortString<3> field;
            PLAIN_COMPARE(c.before.size(), sizeof field);
            // Copied in as raw bytes, because assign caps the length at 3 and so could never
            // produce a length byte of 4 or 255.
            std::memcpy(&field, c.before.data(), sizeof field);
            for (const std::string &text : c.texts)
                field.assign(text);

            PLAIN_COMPARE(bytesOf(&field, sizeof field), c.after);
            PLAIN_COMPARE(field.value(), c.value);
        }
    }
};

int main(int argc, char *argv[])
{
    return plain::Run(argc, argv,
                      {
                          {"newRecordIsAllZero", TestRecord::newRecordIsAllZero},
                          {"fieldsSitAtTheirFileOffsets", TestRecord::fieldsSitAtTheirFileOffsets},
                          {"shortStringAssign", TestRecord::shortStringAssign},
                      });
}
