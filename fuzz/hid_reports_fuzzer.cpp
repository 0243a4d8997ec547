// The HID side of the link: unpacking input reports (ReadHidPort) and framing the transmit queue
// into output reports (WriteHidPort), on the fake HID link adapter with fuzzed report lengths.
//
// Input: the adapter's input and output report lengths (two 16-bit numbers), then steps, each a
// byte that picks it and its fields:
//   0 an input report: a 16-bit length and its bytes; the link reads it at once
//   1 bytes queued: a 16-bit count and the bytes
//   2 the report ID of the next output report
//   3 a worker pass, which writes what is queued when it may
//   4 the adapter's write fails at once, or works again
//   5 the clock moves on by a byte of milliseconds
//
// Checked: the link opens the adapter exactly when its lengths can carry the link's reports and
// its input reports fit the receive buffer; the bytes unpacked from a report are the report's own
// (its payload for a data report, no more than its length byte says and the report holds),
// never more than the report held; every output report is the adapter's output length long, has
// the ID set, a length byte within the room of the report and of the length byte, the next bytes
// of the queue as payload and zeros after it; the queue loses exactly what was sent.
#include "fuzz/byte_reader.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/sim_link.h"

#include <algorithm>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::sim::HidFault;

Bytes Queued(const ESCLink& link) {
    const auto begin = link.m_txBuffer.begin() + link.m_txOffset;
    return Bytes(begin, begin + link.m_txCount);
}

void CheckQueueBounds(const ESCLink& link) {
    FUZZ_CHECK(link.m_txOffset >= 0 && link.m_txCount >= 0);
    FUZZ_CHECK(link.m_txOffset + link.m_txCount <= kTxBufferSize);
}

// Delivers `report` and has the link read it, as a pass does after its wait.
void ReadReport(fuzzing::SimLink& sim, const Bytes& report, std::uint16_t inputLength) {
    ESCLink& link = *sim.link;
    sim.adapter->DeliverReport(report);
    const std::uint32_t count = link.ReadPort(link.m_rxBuffer.data());
    // What the adapter hands over of the report: at most the input report length.
    const std::size_t held = std::min<std::size_t>(report.size(), inputLength);
    FUZZ_CHECK(count <= held);
    FUZZ_CHECK(count <= link.m_rxBuffer.size());
    if (count == 0) return;
    const auto unpacked = link.m_rxBuffer.begin();
    if (report[0] == HidReportInput) {
        FUZZ_CHECK(held >= kReportHeaderLength);
        FUZZ_CHECK(count <= report[1] && count <= held - kReportHeaderLength);
        FUZZ_CHECK(std::equal(unpacked, unpacked + count, report.begin() + kReportHeaderLength));
    } else {
        FUZZ_CHECK(std::equal(unpacked, unpacked + count, report.begin()));
    }
}

// Queues `bytes` one at a time, as the machines do; what does not fit the queue is dropped.
void Queue(ESCLink& link, const Bytes& bytes) {
    Bytes expected = Queued(link);
    const std::size_t room = static_cast<std::size_t>(kTxBufferSize - link.m_txOffset - link.m_txCount);
    expected.insert(expected.end(), bytes.begin(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(std::min(room, bytes.size())));
    for (const std::uint8_t b : bytes) link.QueueByte(b);
    CheckQueueBounds(link);
    FUZZ_CHECK(Queued(link) == expected);
}

// One worker pass; checks the report it wrote, if any, against the queue before it.
void WritePass(fuzzing::SimLink& sim, std::uint16_t outputLength) {
    ESCLink& link = *sim.link;
    const Bytes queued = Queued(link);
    const std::uint8_t reportId = link.m_hidReportId;
    sim.adapter->ClearWritten();
    link.WorkerPass();
    CheckQueueBounds(link);
    const auto reports = sim.adapter->WrittenReports();
    FUZZ_CHECK(reports.size() <= 1);
    const Bytes left = Queued(link);
    if (reports.empty()) {
        FUZZ_CHECK(left == queued);
        return;
    }
    const Bytes& report = reports.front();
    FUZZ_CHECK(!queued.empty());
    FUZZ_CHECK(report.size() == outputLength);
    FUZZ_CHECK(report[0] == reportId);
    const std::size_t payload = report[1];
    FUZZ_CHECK(payload >= 1);
    FUZZ_CHECK(payload <= std::size_t{outputLength} - kReportHeaderLength);
    FUZZ_CHECK(payload <= std::size_t{kMaxReportPayload} && payload <= queued.size());
    const auto body = report.begin() + kReportHeaderLength;
    FUZZ_CHECK(std::equal(body, body + static_cast<std::ptrdiff_t>(payload), queued.begin()));
    FUZZ_CHECK(
        std::all_of(body + static_cast<std::ptrdiff_t>(payload), report.end(), [](std::uint8_t b) { return b == 0; }));
    FUZZ_CHECK(left == Bytes(queued.begin() + static_cast<std::ptrdiff_t>(payload), queued.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::ByteReader in(data, size);
    const platform::HidCaps caps{in.Uint16(), in.Uint16()};
    fuzzing::SimLink sim;
    sim.clock.SetWaitStep(0);
    const bool usable = caps.outputReportByteLength >= kMinOutputReportLength && caps.inputReportByteLength >= 1 &&
                        caps.inputReportByteLength <= kRxBufferSize;
    const bool opened = sim.OpenHid(caps);
    FUZZ_CHECK(opened == usable);
    if (!opened) return 0;
    ESCLink& link = *sim.link;
    FUZZ_CHECK(link.m_inputReportLength == caps.inputReportByteLength);
    FUZZ_CHECK(link.m_outputReportLength == caps.outputReportByteLength);

    for (int step = 0; step < 256 && !in.AtEnd(); ++step) {
        switch (in.Byte() % 6) {
            case 0:
                ReadReport(sim, in.Bytes(in.Uint16()), caps.inputReportByteLength);
                break;
            case 1:
                Queue(link, in.Bytes(in.Uint16()));
                break;
            case 2:
                link.m_hidReportId = in.Byte();
                break;
            case 3:
                WritePass(sim, caps.outputReportByteLength);
                break;
            case 4:
                sim.adapter->Set(HidFault::WriteSendsNothing, in.Bool());
                break;
            default:
                sim.clock.Advance(in.Byte());
                break;
        }
        CheckQueueBounds(link);
        FUZZ_CHECK(link.m_echoPending >= 0);
    }
    return 0;
}
