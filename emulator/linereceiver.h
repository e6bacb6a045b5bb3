#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kvl {

// What a receiver set to receiverSpeed reads when bytes are sent back to back
// at senderSpeed (bit/s), each as a start bit, eight data bits from the lowest
// and a stop bit, after an idle line. At equal speeds that is the bytes
// themselves; at others it is the garbage a real line gives, sampled in the
// middle of each bit the receiver expects. A byte whose stop bit reads low is
// still delivered, as a receiver that ignores framing errors does.
std::vector<std::uint8_t> MisreadBytes(std::span<const std::uint8_t> bytes, int senderSpeed,
                                       int receiverSpeed);

} // namespace kvl
