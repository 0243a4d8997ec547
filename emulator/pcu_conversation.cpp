// The device's side of the conversation: one received byte at a time, by the step it is in.
#include "emulator/pcu.h"

#include <algorithm>
#include <limits>

namespace emulator {
namespace {

// The count byte of the identity query can announce at most 255 records.
std::size_t RecordCount(const PcuConfig& config) {
    // Caps the count, so with 300 configured records StartQuery announces 255 and SendNextRecord
    // stops after the 255th; the other 45 records are never sent.
    return std::min<std::size_t>(config.records.size(), std::numeric_limits<std::uint8_t>::max());
}

}  // namespace

// Each byte is handled by the step the device is in. A byte that the current step does not expect
// is dropped without changing the step. For example, in ReadCommand anything but kReadCommand
// leaves the device still waiting for it.
void Pcu::HandleByte(std::uint8_t value, Nanoseconds at) {
    switch (m_step) {
        case Step::AwaitAnswer:
            HandleAnswer(value, at);
            break;
        case Step::Idle:
            HandleIdle(value, at);
            break;
        case Step::Query:
            HandleQuery(value, at);
            break;
        case Step::WriteCommand:
            // After kOpenWrite was acknowledged in Idle, this is the command byte; acknowledging
            // it moves on to collect the block's two leading bytes.
            if (value == code::kWriteCommand) {
                Send(code::kAck, at);
                m_step = Step::WriteByte0;
            } else if (value == code::kAbort) {
                // The abort is counted and the write is abandoned without an answer; the block was
                // cleared when the write was opened, so nothing has been collected yet.
                ++m_aborts;
                m_step = Step::Idle;
            }
            break;
        case Step::WriteByte0:
        case Step::WriteByte1:
        case Step::WriteBody:
            // All three block steps share TakeBlockByte, which reads m_step itself to decide
            // whether to acknowledge.
            TakeBlockByte(value, at);
            break;
        case Step::ReadCommand:
            if (value == code::kReadCommand) {
                // The whole reply is queued in one call, with one timestamp, before the device
                // goes back to Idle.
                AnswerRead(at);
                m_step = Step::Idle;
            }
            break;
    }
}

void Pcu::HandleAnswer(std::uint8_t value, Nanoseconds at) {
    // After a 0xF7 greeting the PC's 0xFA connects; after any other greeting the PC answers
    // 0xF7 and the device confirms with 0xFA.
    const bool connects = m_config.greeting == code::kAck ? value == code::kReady : value == code::kAck;
    // Any other byte is ignored, and the device keeps waiting in AwaitAnswer.
    if (!connects) {
        return;
    }
    if (m_config.greeting != code::kAck) {
        Send(code::kReady, at);
    }
    m_connected = true;
    ++m_handshakes;
    Record(PcuEventKind::Connected);
    m_step = Step::Idle;
}

// In Idle only the three opening bytes change the step; kAbort is only counted, and every other
// byte is ignored.
void Pcu::HandleIdle(std::uint8_t value, Nanoseconds at) {
    switch (value) {
        case code::kQuery:
            StartQuery(at);
            break;
        case code::kOpenWrite:
            Send(code::kAck, at);
            // Drops any bytes left from an unfinished block, so the new block's first byte lands
            // at index 0, where PlaceOf reads it.
            m_block.clear();
            m_step = Step::WriteCommand;
            break;
        case code::kOpenRead:
            Send(code::kAck, at);
            m_step = Step::ReadCommand;
            break;
        case code::kAbort:
            ++m_aborts;
            break;
        default:
            break;
    }
}

// Each kAck from the PC pulls the next record, and kQuery starts the whole answer over from the
// first record; other bytes are ignored.
void Pcu::HandleQuery(std::uint8_t value, Nanoseconds at) {
    if (value == code::kAck) {
        SendNextRecord(at);
    } else if (value == code::kEnd) {
        // The PC cut the query short.
        m_step = Step::Idle;
    } else if (value == code::kQuery) {
        StartQuery(at);
    }
}

// Sends the count and then the first record at once, without waiting for an acknowledgement;
// m_recordsSent must be reset before SendNextRecord. With 2 records: count 2 and record 0 go out,
// the PC's kAck sends record 1, and m_recordsSent reaches 2, so kEnd follows and the step is Idle.
// With 0 records, kEnd follows the count at once.
void Pcu::StartQuery(Nanoseconds at) {
    ++m_queries;
    Record(PcuEventKind::Query);
    Send(static_cast<std::uint8_t>(RecordCount(m_config)), at);
    m_recordsSent = 0;
    m_step = Step::Query;
    SendNextRecord(at);
}

void Pcu::SendNextRecord(Nanoseconds at) {
    const std::size_t count = RecordCount(m_config);
    if (m_recordsSent < count) {
        for (const std::uint8_t byte : m_config.records[m_recordsSent]) {
            Send(byte, at);
        }
        ++m_recordsSent;
    }
    // This is a separate check, not an else, so kEnd goes out in the same call as the last record.
    if (m_recordsSent >= count) {
        Send(code::kEnd, at);
        m_step = Step::Idle;
    }
}

// blockSize counts the two place bytes, so 516 gives a 514-byte body; 2 or less gives 0, and then
// a block is only its two place bytes.
std::size_t Pcu::BodySize() const { return m_config.blockSize > 2 ? m_config.blockSize - 2U : 0U; }

// The first byte and the second byte are each acknowledged, but body bytes are not. A block is
// complete at 2 + BodySize bytes, so with a body of 0 it finishes on the second byte, right after
// that byte's acknowledgement.
void Pcu::TakeBlockByte(std::uint8_t value, Nanoseconds at) {
    m_block.push_back(value);
    if (m_step == Step::WriteByte0) {
        Send(code::kAck, at);
        m_step = Step::WriteByte1;
        return;
    }
    if (m_step == Step::WriteByte1) {
        // The fourth acknowledgement asks for the body, which comes as one burst.
        Send(code::kAck, at);
        m_step = Step::WriteBody;
    }
    if (m_block.size() >= 2 + BodySize()) {
        FinishBlock(at);
    }
}

// The place is little-endian, with missing bytes read as 0: the bytes 0x34, 0x12 give 0x1234.
std::uint16_t Pcu::PlaceOf(const std::vector<std::uint8_t>& block) const {
    const std::uint8_t low = block.empty() ? 0 : block[0];
    const std::uint8_t high = block.size() < 2 ? 0 : block[1];
    return static_cast<std::uint16_t>(low | (high << 8));
}

// Returns the index of the first m_flash entry with this place, or m_flash.size() when there is
// none, which is exactly the index a new entry would get. Positions therefore follow the order in
// which places were first accepted.
std::uint32_t Pcu::PositionOf(std::uint16_t place) const {
    const auto found =
        std::find_if(m_flash.begin(), m_flash.end(), [place](const auto& entry) { return entry.first == place; });
    return static_cast<std::uint32_t>(found - m_flash.begin());
}

// Uses up one refusal from the first matching entry that has any left. "--refuse 2:1" refuses
// position 2 once and then accepts it; two entries for the same position add up and are used in
// order.
bool Pcu::RefuseThisAttempt(std::uint32_t block) {
    for (BlockRefusal& refusal : m_refusalsLeft) {
        if (refusal.block == block && refusal.times > 0) {
            --refusal.times;
            return true;
        }
    }
    return false;
}

void Pcu::FinishBlock(Nanoseconds at) {
    // The block's first two bytes say where it goes: a block written again at its place
    // replaces the one there.
    const std::uint16_t place = PlaceOf(m_block);
    const std::uint32_t position = PositionOf(place);
    // Refusals go by position, not by the place value. A refused new place adds nothing to
    // m_flash, so its retry gets the same position again.
    const bool accepted = !RefuseThisAttempt(position);
    // m_attempts keeps every attempt with its verdict, while m_accepted keeps only the accepted
    // blocks, in order.
    m_attempts.push_back(BlockAttempt{position, m_block, accepted});
    if (accepted) {
        m_accepted.push_back(m_block);
        if (position < m_flash.size()) {
            m_flash[position].second = m_block;
        } else {
            m_flash.emplace_back(place, m_block);
        }
    }
    Record(accepted ? PcuEventKind::BlockAccepted : PcuEventKind::BlockRefused, position);
    m_block.clear();
    m_step = Step::Idle;
    // The verdict is sent flashMsPerBlock later: with 20 ms it is due at at + 20,000,000 ns. The
    // step is already Idle, so bytes that arrive before the verdict are handled as Idle bytes.
    const Nanoseconds verdictAt = at + static_cast<Nanoseconds>(m_config.flashMsPerBlock) * kNanosecondsPerMillisecond;
    Send(accepted ? code::kBlockDone : code::kBlockError, verdictAt);
}

// A configured readMemory replaces the flash. Otherwise the reply joins the stored blocks in
// position order, each with its two place bytes. The length goes high byte first: 516 bytes are
// announced as 0x02, 0x04.
void Pcu::AnswerRead(Nanoseconds at) {
    std::vector<std::uint8_t> memory;
    if (m_config.readMemory) {
        memory = *m_config.readMemory;
    } else {
        for (const auto& [place, block] : m_flash) {
            memory.insert(memory.end(), block.begin(), block.end());
        }
    }
    if (memory.size() > 0xFFFF) {
        memory.resize(0xFFFF);  // the header can announce at most 65535 bytes
    }
    ++m_reads;
    Record(PcuEventKind::Read);
    Send(code::kReadHeader, at);
    for (const std::uint8_t byte : m_config.readHeader) {
        Send(byte, at);
    }
    Send(static_cast<std::uint8_t>(memory.size() >> 8), at);
    Send(static_cast<std::uint8_t>(memory.size() & 0xFF), at);
    for (const std::uint8_t byte : memory) {
        Send(byte, at);
    }
    Send(code::kReadEnd, at);
}

}  // namespace emulator
