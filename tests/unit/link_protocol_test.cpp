// Connect handshake, identity query, version texts and keep-alives, byte for byte.
#include "support/link_fixture.h"

#include <gmock/gmock.h>

#include <ostream>

using namespace testing_support;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Drives the link's connect handshake, identity query and keep-alive byte by byte against fake
// serial and HID devices, one WorkerPass at a time on the fixture's manual clock. LinkProtocolTest
// attaches the controls. AnswerIdentity plays the device side of a query: it checks the 0x27
// written, answers with the count byte and the first record, then answers each 0xF7 with the next
// record and ends the last record with 0xF1. After each step the tests inspect the bytes written,
// the log, the posted link states, the labels and the link's fields. LinkIdentityTest runs the
// same connect-and-query path over a table of records and the version text each must produce.
class LinkProtocolTest : public LinkFixture {
protected:
    LinkProtocolTest() { AttachControls(); }

    // Sends the identity query and answers it with these records (count byte first).
    void AnswerIdentity(const std::shared_ptr<platform::sim::FakeSerialDevice>& device,
                        const std::vector<Bytes>& records) {
        Passes(2);  // query started, 0x27 written
        ASSERT_EQ(device->Written(), Bytes({0x27}));
        device->ClearWritten();
        // The count byte is the number of records, so with a single record the first answer ends
        // at once with 0xF1 and no 0xF7 is asked for.
        Bytes first = {static_cast<std::uint8_t>(records.size())};
        first.insert(first.end(), records[0].begin(), records[0].end());
        if (records.size() == 1) first.push_back(0xF1);
        DeviceSays(device, first);
        // Each further record is sent only after the link has written exactly one 0xF7 asking for
        // it, and the last record carries the closing 0xF1.
        for (std::size_t i = 1; i < records.size(); ++i) {
            ASSERT_EQ(device->Written(), Bytes({0xF7})) << "record " << i + 1 << " is asked for";
            device->ClearWritten();
            Bytes next = records[i];
            if (i + 1 == records.size()) next.push_back(0xF1);
            DeviceSays(device, next);
        }
    }
};

TEST_F(LinkProtocolTest, ComHandshake_ConnectsPostsReadyAndStartsTheQuery) {
    // A non-null image is what makes the connection post a link state; the test without an image
    // below shows nothing posted.
    link->m_pImage = std::make_unique<std::uint8_t[]>(4);
    auto device = OpenCom();
    window.Clear();
    // The 0x13 greeting is answered with 0xF7 within DeviceSays, and the link then waits in
    // ConnectConfirm for the device's 0xFA.
    DeviceSays(device, {0x13});
    EXPECT_EQ(device->Written(), Bytes({0xF7}));
    EXPECT_EQ(link->m_step, ConnectConfirm);
    device->Deliver({0xFA});
    link->WorkerPass();
    EXPECT_THAT(Log(), ElementsAre(u"COM3 standby ready.", u"ESC connected."));
    EXPECT_EQ(window.Posted().front(), LinkState(1, 0));
    EXPECT_EQ(link->m_mode, ModeReady);
    // m_step is back at ConnectHello while m_mode holds ModeReady.
    EXPECT_EQ(link->m_step, ConnectHello);
    // The pass after the connection starts the identity query.
    link->WorkerPass();
    // One pass switches to ModeIdentify and only the next pass writes 0x27, so starting the query
    // takes two passes, which is what Passes(2) elsewhere relies on.
    EXPECT_EQ(link->m_mode, ModeIdentify);
    link->WorkerPass();
    EXPECT_EQ(device->Written(), Bytes({0xF7, 0x27}));
}

TEST_F(LinkProtocolTest, ComHandshakeWithoutImage_PostsNothingOnConnect) {
    auto device = OpenCom();
    window.Clear();
    DeviceSays(device, {0x13});
    device->Deliver({0xFA});
    link->WorkerPass();
    EXPECT_EQ(link->m_mode, ModeReady);
    EXPECT_THAT(window.Posted(), IsEmpty());
}

TEST_F(LinkProtocolTest, UnexpectedGreeting_LogsConnectFailAndKeepsWaiting) {
    auto device = OpenCom();
    // Each unexpected byte logs its own failure line, so two bytes give two lines, and nothing is
    // written back.
    DeviceSays(device, {0x55, 0xF7});  // 0xF7 is no greeting on a COM port
    EXPECT_THAT(Log(), ElementsAre(u"COM3 standby ready.", u"ESC connect fail.", u"ESC connect fail."));
    EXPECT_EQ(link->m_mode, ModeConnect);
    EXPECT_EQ(link->m_step, ConnectHello);
    EXPECT_THAT(device->Written(), IsEmpty());
}

TEST_F(LinkProtocolTest, EchoingLine_EchoInSameReadAsReady_Connects) {
    auto device = OpenCom();
    DeviceSays(device, {0x13});
    device->Deliver({0xF7, 0xFA});  // the echo of the PC's 0xF7, then the device's 0xFA
    link->WorkerPass();
    EXPECT_EQ(link->m_mode, ModeReady);
    // Seeing the echo ahead of 0xFA in one read both switches echo cancelling on and completes the
    // connection.
    EXPECT_EQ(link->m_echoCancel, 1);
}

TEST_F(LinkProtocolTest, EchoingLine_ReadyAloneInALaterRead_StillConnects) {
    auto device = OpenCom();
    DeviceSays(device, {0x13});
    DeviceSays(device, {0xF7});  // the echo alone switches echo cancelling on
    EXPECT_EQ(link->m_echoCancel, 1);
    // The echo of 0xF7 is already consumed here, so the later 0xFA is taken as the device's own
    // answer.
    EXPECT_EQ(link->m_echoPending, 0);
    device->Deliver({0xFA});
    link->WorkerPass();
    EXPECT_EQ(link->m_mode, ModeReady);
    EXPECT_THAT(Log(), ElementsAre(u"COM3 standby ready.", u"ESC connected."));
    // From now on the echo of every write is dropped: the query's echo does not reach the machine.
    Passes(2);
    // The leading 0x27 is the echo of the query and is dropped. The count 0x02 and the signature
    // follow, so m_recordCount is 2 and the signature's third byte is 0x34.
    DeviceSays(device, {0x27, 0x02, 0x11, 0x10, 0x34});
    EXPECT_EQ(link->m_recordCount, 2);
    EXPECT_EQ(link->m_deviceSignature[2], 0x34);
}

TEST_F(LinkProtocolTest, HidAckGreeting_AnswersReadyAndConnectsSilently) {
    auto adapter = OpenHid();
    // On HID an incoming 0xF7 is taken as a greeting, unlike on a COM port, and is answered in the
    // same pass.
    adapter->DeliverReport({0x02, 0x01, 0xF7});
    link->WorkerPass();  // reads the greeting and writes the answer
    EXPECT_EQ(link->m_mode, ModeReady);
    // This path logs no "ESC connected." line, only the ready line.
    EXPECT_THAT(Log(), ElementsAre(u"USB0 standby ready."));
    const auto reports = adapter->WrittenReports();
    ASSERT_EQ(reports.size(), 1u);
    // Only the first three bytes of the single written report are compared.
    EXPECT_EQ(Bytes(reports[0].begin(), reports[0].begin() + 3), Bytes({0x01, 0x01, 0xFA}));
}

TEST_F(LinkProtocolTest, HidAcceptsTheComExchangeToo) {
    auto adapter = OpenHid();
    adapter->DeliverReport({0x02, 0x01, 0x13});
    // The COM-style exchange of 0x13 then 0xFA also connects over HID, and it logs the connect
    // line that the 0xF7 path leaves out.
    Passes(2);
    adapter->DeliverReport({0x02, 0x01, 0xFA});
    link->WorkerPass();
    EXPECT_EQ(link->m_mode, ModeReady);
    EXPECT_THAT(Log(), ElementsAre(u"USB0 standby ready.", u"ESC connected."));
}

// One row of the identity table: the name used as the test name, the records in the order the
// device sends them, and the text expected in infoText.
struct IdentityCase {
    const char* name;
    std::vector<Bytes> records;
    std::u16string text;
};

// Shown by its name in test lists, the same in every build (not as the struct's bytes).
void PrintTo(const IdentityCase& identity, std::ostream* out) { *out << identity.name; }

class LinkIdentityTest : public LinkProtocolTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(LinkIdentityTest, RecordsGiveTheVersionText) {
    // ConnectCom leaves the link connected, so AnswerIdentity can start straight from the query.
    auto device = ConnectCom();
    AnswerIdentity(device, GetParam().records);
    EXPECT_EQ(link->m_mode, ModeReady);
    EXPECT_EQ(lineLabel.GetWindowText(), u"On-line");
    EXPECT_EQ(infoText.GetWindowText(), GetParam().text);
    // After a good query both flags are cleared and the port stays open.
    EXPECT_EQ(link->m_identifyPending, 0);
    EXPECT_EQ(link->m_fullQuery, 0);
    EXPECT_TRUE(link->m_hPort.IsOpen());
}

// The rows cover a reversed record order, an unrecognised model signature, hex letters in the
// version, and a device that sends only its signature, which gives the text with nothing after
// "Version ".
INSTANTIATE_TEST_SUITE_P(
    Versions, LinkIdentityTest,
    ::testing::Values(
        IdentityCase{"A16", {{0x11, 0x10, 0x34}, {0x41, 0x41, 0x10}}, u"KORVA MultiCopter PCU, F/W Version A16"},
        IdentityCase{"A14i", {{0x11, 0x10, 0x34}, {0x13, 0x13, 0x99}}, u"KORVA MultiCopter PCU, F/W Version A14(i)"},
        IdentityCase{
            "UnknownModel", {{0x11, 0x20, 0x34}, {0x41, 0x01, 0x0A}}, u"KORVA unknown model, F/W Version:  1. a"},
        IdentityCase{"WideHex", {{0x11, 0x20, 0x34}, {0x41, 0xAB, 0x10}}, u"KORVA unknown model, F/W Version: ab.10"},
        IdentityCase{"B7", {{0x11, 0x10, 0x34}, {0x41, 0x42, 0x07}}, u"KORVA MultiCopter PCU, F/W Version B7"},
        IdentityCase{
            "VersionFirst", {{0x41, 0x41, 0x10}, {0x11, 0x10, 0x34}}, u"KORVA MultiCopter PCU, F/W Version A16"},
        IdentityCase{"SignatureOnly", {{0x11, 0x10, 0x34}}, u"KORVA MultiCopter PCU, F/W Version "}),
    [](const auto& info) { return std::string(info.param.name); });

// The signature differs from the accepted one only in its last byte, 0x35 against 0x34, and that
// alone gets the device dropped.
TEST_F(LinkProtocolTest, UnsupportedDevice_IsDroppedAndThePortClosed) {
    auto device = ConnectCom();
    window.Clear();
    AnswerIdentity(device, {{0x11, 0x10, 0x35}, {0x41, 0x41, 0x10}});
    EXPECT_EQ(link->m_mode, ModeOffline);
    EXPECT_FALSE(link->m_hPort.IsOpen());
    EXPECT_FALSE(device->IsOpen());
    // Exactly one LinkState(0, 0) is posted for the drop.
    EXPECT_THAT(window.Posted(), ElementsAre(LinkState(0, 0)));
    EXPECT_EQ(lineLabel.GetWindowText(), u"Off-line");
    EXPECT_EQ(infoText.GetWindowText(), u"");
    EXPECT_EQ(link->m_identifyPending, 1);
    // The link stays off line: no reopen, whatever time passes.
    clock.Advance(5000);
    Passes(3);
    EXPECT_EQ(device->OpenCount(), 1);
}

TEST_F(LinkProtocolTest, DeviceWithoutSignatureRecord_IsDropped) {
    auto device = ConnectCom();
    AnswerIdentity(device, {{0x41, 0x41, 0x10}});
    EXPECT_EQ(link->m_mode, ModeOffline);
    EXPECT_FALSE(device->IsOpen());
}

TEST_F(LinkProtocolTest, QueryDetails_ZeroCountIsNoCountAndCodeInsideRecordIsData) {
    auto device = ConnectCom();
    Passes(2);
    // The leading 0x00 is not taken as the count, so 0x02 is; the three bytes after it fill the
    // signature, 0x41 included.
    DeviceSays(device, {0x00, 0x02, 0x11, 0x41, 0x34});  // 0x41 arrives as data of the signature
    EXPECT_EQ(link->m_recordCount, 2);
    EXPECT_EQ(link->m_deviceSignature, (std::array<std::uint8_t, 3>{0x11, 0x41, 0x34}));
    // With two records counted, the link asks for the next one with 0xF7 right after the
    // signature.
    EXPECT_EQ(device->Written(), Bytes({0x27, 0xF7}));
}

TEST_F(LinkProtocolTest, KeepAliveAfterVersionShown_ReadsFirstRecordAndCutsShort) {
    auto device = ConnectCom();
    AnswerIdentity(device, {{0x11, 0x10, 0x34}, {0x41, 0x41, 0x10}});
    device->ClearWritten();
    // Made stale so that the keep-alive is seen to write "On-line" again.
    lineLabel.SetWindowText(u"stale");
    clock.Advance(1001);
    Passes(2);  // keep-alive started, 0x27 written
    EXPECT_EQ(link->m_mode, ModeKeepAlive);
    DeviceSays(device, {0x02, 0x11, 0x10, 0x34});
    // Once the version is shown, a keep-alive reads only the signature record and ends with 0xF1
    // instead of asking for the second record with 0xF7.
    EXPECT_EQ(device->Written(), Bytes({0x27, 0xF1}));
    EXPECT_EQ(link->m_mode, ModeReady);
    EXPECT_EQ(lineLabel.GetWindowText(), u"On-line");
}

TEST_F(LinkProtocolTest, KeepAliveWithOneRecord_EndsOnTheDevicesEndAndShowsVersionAgain) {
    auto device = ConnectCom();
    AnswerIdentity(device, {{0x11, 0x10, 0x34}, {0x41, 0x41, 0x10}});
    device->ClearWritten();
    infoText.SetWindowText(u"stale");
    clock.Advance(1001);
    Passes(2);
    // With a count of one, the device ends the record itself with 0xF1.
    DeviceSays(device, {0x01, 0x11, 0x10, 0x34, 0xF1});
    EXPECT_EQ(device->Written(), Bytes({0x27}));  // neither 0xF7 nor 0xF1 from the PC
    EXPECT_EQ(link->m_mode, ModeReady);
    EXPECT_EQ(infoText.GetWindowText(), u"KORVA MultiCopter PCU, F/W Version A16");
}

TEST_F(LinkProtocolTest, FullKeepAlive_ReadsEveryRecord) {
    auto device = ConnectCom();
    AnswerIdentity(device, {{0x11, 0x10, 0x34}, {0x41, 0x41, 0x10}});
    link->m_fullQuery = 1;  // as after a block write
    device->ClearWritten();
    clock.Advance(1001);
    Passes(2);
    DeviceSays(device, {0x02, 0x11, 0x10, 0x34});
    EXPECT_EQ(device->Written(), Bytes({0x27, 0xF7}));
    EXPECT_EQ(link->m_mode, ModeKeepAlive);
    // The second record carries a newer version, and the text follows it, which shows every record
    // was read; m_fullQuery is cleared afterwards.
    DeviceSays(device, {0x41, 0x41, 0x11, 0xF1});
    EXPECT_EQ(infoText.GetWindowText(), u"KORVA MultiCopter PCU, F/W Version A17");
    EXPECT_EQ(link->m_fullQuery, 0);
}

TEST_F(LinkProtocolTest, DeviceSilentInTheQuery_GoesOfflineAfterOneSecond) {
    auto device = ConnectCom();
    Passes(2);
    // The 0x27 goes unanswered and the clock moves past the one-second mark, so the next pass
    // takes the link off line.
    clock.Advance(1001);
    link->WorkerPass();
    auto added = statusLog.AddedHistory();
    EXPECT_NE(std::find(added.begin(), added.end(), u"ESC off-lined."), added.end());
    EXPECT_EQ(infoText.TextHistory().at(infoText.TextHistory().size() - 2), u"Please select or reset COM port...");
    // Going off line here returns the link to ModeConnect to wait for a new greeting, unlike a
    // dropped device, which stays in ModeOffline.
    EXPECT_EQ(link->m_mode, ModeConnect);
}

TEST_F(LinkProtocolTest, MachineCalls_ArmTheSilenceRuleAndSwitchToDataReports) {
    OpenCom();
    // Set to a different value so that the greeting can be seen to reset it to 1.
    link->m_hidReportId = 3;
    clock.Set(4242);
    const std::uint8_t greeting = 0x13;
    // Called directly with the clock at 4242, so the receive stamp can be checked exactly.
    link->DispatchReceived(&greeting, 1);
    EXPECT_EQ(link->m_lastRxTick, 4242u);
    EXPECT_EQ(link->m_hidReportId, 1);
    EXPECT_EQ(link->m_rxByte, 0x13);
    // A zero-length call must leave the greeting's state untouched, so m_step stays
    // ConnectConfirm.
    link->DispatchReceived(&greeting, 0);  // nothing to hand over
    EXPECT_EQ(link->m_step, ConnectConfirm);
}

}  // namespace
