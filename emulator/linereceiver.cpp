#include "emulator/linereceiver.h"

#include "link/serialport.h"

#include <cstddef>

namespace kvl {
namespace {

// The sent line: time counts in units of 1 / (2 * senderSpeed * receiverSpeed)
// seconds, so that both bit lengths and half a receiver bit are whole numbers.
class SentLine
{
public:
    SentLine(std::span<const std::uint8_t> bytes, std::int64_t bitLength)
        : m_bytes(bytes), m_bitLength(bitLength)
    {
    }

    bool level(std::int64_t time) const { return bitLevel(time / m_bitLength); }

    // The first change from high to low at or after time, if the line has one.
    bool fallingEdge(std::int64_t time, std::int64_t &edge) const
    {
        const std::int64_t end = static_cast<std::int64_t>(m_bytes.size()) * FrameBits;
        for (std::int64_t bit = (time + m_bitLength - 1) / m_bitLength; bit < end; ++bit)
            if (!bitLevel(bit) && (bit == 0 || bitLevel(bit - 1))) {
                edge = bit * m_bitLength;
                return true;
            }
        return false;
    }

private:
    bool bitLevel(std::int64_t bit) const
    {
        const std::size_t frame = static_cast<std::size_t>(bit / FrameBits);
        if (frame >= m_bytes.size())
            return true;
        const int inFrame = static_cast<int>(bit % FrameBits);
        if (inFrame == 0)
            return false;
        if (inFrame == FrameBits - 1)
            return true;
        return (m_bytes[frame] >> (inFrame - 1)) & 1;
    }

    std::span<const std::uint8_t> m_bytes;
    std::int64_t m_bitLength;
};

} // namespace

std::vector<std::uint8_t> MisreadBytes(std::span<const std::uint8_t> bytes, int senderSpeed,
                                       int receiverSpeed)
{
    if (senderSpeed == receiverSpeed || senderSpeed <= 0 || receiverSpeed <= 0)
        return {bytes.begin(), bytes.end()};
    const SentLine line(bytes, 2 * std::int64_t{receiverSpeed});
    const std::int64_t bit = 2 * std::int64_t{senderSpeed};
    const std::int64_t half = senderSpeed;

    std::vector<std::uint8_t> read;
    std::int64_t edge = 0;
    for (std::int64_t ready = 0; line.fallingEdge(ready, edge);) {
        if (line.level(edge + half)) {
            ready = edge + half; // a glitch, not a start bit
            continue;
        }
        std::uint8_t byte = 0;
        for (int k = 0; k < 8; ++k)
            if (line.level(edge + bit * (k + 1) + half))
                byte |= static_cast<std::uint8_t>(1u << k);
        read.push_back(byte);
        ready = edge + bit * (FrameBits - 1) + half;
    }
    return read;
}

} // namespace kvl
