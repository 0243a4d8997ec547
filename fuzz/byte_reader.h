// Reads a fuzzer's input from the front, a field at a time, so that seed files can be written
// by hand (fuzz/make_seeds.py) in the order the fuzzer reads them. Past the end every field reads
// as zero and every byte string as empty.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzing {

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool AtEnd() const { return m_position >= m_size; }
    std::size_t Left() const { return m_size - m_position; }

    std::uint8_t Byte() { return AtEnd() ? 0 : m_data[m_position++]; }
    bool Bool() { return (Byte() & 1) != 0; }
    // Little-endian, as every field of the seed files.
    std::uint16_t Uint16() {
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | (Byte() << 8));
    }
    std::uint32_t Uint32() {
        const std::uint32_t low = Uint16();
        return low | (static_cast<std::uint32_t>(Uint16()) << 16);
    }
    // Up to `count` bytes (fewer at the end of the input).
    std::vector<std::uint8_t> Bytes(std::size_t count) {
        const std::size_t taken = std::min(count, Left());
        std::vector<std::uint8_t> bytes(m_data + m_position, m_data + m_position + taken);
        m_position += taken;
        return bytes;
    }
    std::vector<std::uint8_t> Rest() { return Bytes(Left()); }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

}  // namespace fuzzing
