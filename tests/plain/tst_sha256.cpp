/*
 * Checks Sha256Hex against known digests: one table of messages and expected lowercase hex, walked
 * by a single test that main hands to the plain runner.
 */
#include "document/sha256.h"
#include "tests/plain/plaintest.h"

#include <string>

using namespace kvl;

class TestSha256
{
public:
    // The standard's test vectors, and lengths at the edges of the padding.
    static void vectors()
    {
        struct Case
        {
            const char *name;
            std::string bytes;
            const char *digest;
        };
        // Padding adds at least 9 bytes, one marker and an 8-byte length, to fill 64-byte blocks.
        // So 56 bytes need 65 and spill into a second block, 112 need 121 and fit in two, and
        // 1000000 bytes are exactly 15625 blocks, leaving the padding a block of its own.
        const Case cases[] = {
            {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
            {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
            {"448 bits, two blocks of padding",
             "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
             "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
            {"896 bits",
             "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnop"
             "jklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
             "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
            {"a million a", std::string(1000000, 'a'),
             "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        };
        for (const Case &c : cases) {
            const plain::Row row(c.name);
            PLAIN_COMPARE(Sha256Hex(c.bytes), std::string(c.digest));
        }
    }
};

int main(int argc, char *argv[])
{
    return plain::Run(argc, argv, {{"vectors", TestSha256::vectors}});
}
