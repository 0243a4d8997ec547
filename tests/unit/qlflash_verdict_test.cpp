// How qlflash tells the end of an update from the link's events, as sequences of events; the
// exit status of each end; the version names; and the messages that say what to do.
#include "tools/qlflash/advice.h"
#include "tools/qlflash/verdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qlflash {
namespace {

using Kind = LinkEvent::Kind;

// Builds an event with only its kind and open-failure reason set; every other field keeps
// LinkEvent's defaults, so cases that need a signature, version or holder set them on the returned
// copy.
LinkEvent Event(Kind kind, platform::OpenFailure reason = platform::OpenFailure::None) {
    LinkEvent event;
    event.kind = kind;
    event.openError.reason = reason;
    return event;
}

// Each case's events go into a fresh VerdictWatch in order, optionally followed by a time-out, and
// the verdict and the seen flag are checked. Pending means no end yet; a time-out turns it into
// Lost, while a verdict already reached stays, as the completed-then-unplugged case shows.
TEST(QlflashVerdictTest, EventSequences_EndInTheirVerdicts) {
    struct Case {
        const char* name;
        std::vector<LinkEvent> events;
        bool timeOut;
        Verdict expected;
        // In these cases true exactly where a Connected event is among the events, false
        // otherwise, even when Completed was seen.
        bool deviceSeen;
    };
    const std::vector<Case> cases{
        {"nothing yet", {Event(Kind::PortOpened)}, false, Verdict::Pending, false},
        {"connected and identified",
         {Event(Kind::PortOpened), Event(Kind::Connected), Event(Kind::Identified)},
         false,
         Verdict::Pending,
         true},
        {"completed",
         {Event(Kind::Connected), Event(Kind::BlockAccepted), Event(Kind::Completed)},
         false,
         Verdict::Completed,
         true},
        {"refused to the end",
         {Event(Kind::Connected), Event(Kind::BlockRefused), Event(Kind::Failed)},
         false,
         Verdict::Failed,
         true},
        {"unsupported", {Event(Kind::Connected), Event(Kind::Unsupported)}, false, Verdict::Unsupported, true},
        {"port not opened",
         {Event(Kind::PortNotOpened, platform::OpenFailure::Busy)},
         false,
         Verdict::PortUnavailable,
         false},
        {"lost and not back in time", {Event(Kind::Connected), Event(Kind::OffLine)}, true, Verdict::Lost, true},
        {"never connected", {Event(Kind::PortOpened)}, true, Verdict::Lost, false},
        {"the first verdict stays", {Event(Kind::Completed), Event(Kind::Failed)}, true, Verdict::Completed, false},
        {"a port that no longer opens after a completed update",
         {Event(Kind::Completed), Event(Kind::OffLine), Event(Kind::PortNotOpened, platform::OpenFailure::NotFound)},
         false,
         Verdict::Completed,
         false},
    };
    // A new watch per case, so no verdict or seen flag carries over from the previous case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VerdictWatch watch;
        for (const auto& event : c.events) watch.See(event);
        // The time-out comes after every event, as for a session whose wait ran out after the last
        // event it took.
        if (c.timeOut) watch.SeeTimeOut();
        EXPECT_EQ(watch.Current(), c.expected);
        EXPECT_EQ(watch.DeviceSeen(), c.deviceSeen);
    }
}

// Of two PortNotOpened events the first one's reason and holder are kept: Busy with its holder,
// not the later NotFound.
TEST(QlflashVerdictTest, PortNotOpened_KeepsTheReasonOfTheFirst) {
    VerdictWatch watch;
    LinkEvent busy = Event(Kind::PortNotOpened, platform::OpenFailure::Busy);
    busy.openError.heldBy = "minicom (pid 4711)";
    watch.See(busy);
    watch.See(Event(Kind::PortNotOpened, platform::OpenFailure::NotFound));
    EXPECT_EQ(watch.OpenError().reason, platform::OpenFailure::Busy);
    EXPECT_EQ(watch.OpenError().heldBy, "minicom (pid 4711)");
}

// Each verdict gets its own status. Interrupted gives 130, which is 128 plus SIGINT's 2, the
// status shells report for a program ended by Ctrl-C.
TEST(QlflashVerdictTest, ExitStatuses_TellEveryEndApart) {
    const std::vector<std::pair<Verdict, int>> cases{
        {Verdict::Completed, 0},   {Verdict::Failed, 1},          {Verdict::Lost, 3},
        {Verdict::Unsupported, 4}, {Verdict::PortUnavailable, 5}, {Verdict::Interrupted, 130},
    };
    // VerdictName goes into the failure message so a mismatch names the verdict rather than its
    // number.
    for (const auto& [verdict, status] : cases) EXPECT_EQ(ExitStatus(verdict), status) << VerdictName(verdict);
}

// Each case sets the signature's first byte to the model, with a second byte of 0x34, and the
// version's letter and number.
TEST(QlflashVerdictTest, VersionNames_AsPeopleWriteThem) {
    struct Case {
        std::uint8_t model, letter, number;
        std::string expected;
    };
    const std::vector<Case> cases{
        {0x10, 'A', 16, "A16"}, {0x10, 'B', 7, "B7"},     {0x10, 0x13, 0, "A14(i)"},
        {0x10, 0, 5, "00.05"},  {0x22, 'A', 16, "41.10"},  // another model: the two bytes in hexadecimal
    };
    for (const auto& c : cases) {
        LinkEvent event = Event(Kind::Identified);
        event.signature = {c.model, 0x34};
        event.version = {c.letter, c.number};
        EXPECT_EQ(VersionName(event), c.expected);
    }
}

// The expected texts show the pattern: the system's own text follows in parentheses when given, a
// known holder is named, NotFound lists the other ports or says there are none, and Other with no
// text says the system gave no reason.
TEST(QlflashAdviceTest, PortUnavailable_SaysWhyAndWhatToDo) {
    PortFacts serial;
    serial.port = "ttyUSB0";
    serial.knownPorts = {"pts/3", "ttyS0"};
    serial.accessAdvice = "join the dialout group";
    // The adapter starts as a copy of the serial facts, so only the port, the hid flag and the
    // port list differ.
    PortFacts adapter = serial;
    adapter.port = "USB1";
    adapter.hid = true;
    // The empty list is what makes the adapter's NotFound message say there are no ports to update
    // through.
    adapter.knownPorts = {};
    struct Case {
        platform::OpenError error;
        const PortFacts* facts;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{platform::OpenFailure::NotFound, "No such file or directory", {}},
         &serial,
         "cannot open port ttyUSB0: there is no such port; the ports here are pts/3, ttyS0 (qlflash --list tells "
         "more)"},
        {{platform::OpenFailure::NotFound, {}, {}},
         &adapter,
         "cannot open the HID link adapter USB1: no such adapter is plugged in; this machine has no ports to update "
         "through"},
        {{platform::OpenFailure::PermissionDenied, "Permission denied", {}},
         &serial,
         "cannot open port ttyUSB0: permission denied; join the dialout group (Permission denied)"},
        {{platform::OpenFailure::Busy, "Resource temporarily unavailable", "minicom (pid 4711)"},
         &serial,
         "cannot open port ttyUSB0: it is busy: another program holds it (minicom (pid 4711)); close that program "
         "and try again (Resource temporarily unavailable)"},
        {{platform::OpenFailure::Busy, {}, {}},
         &adapter,
         "cannot open the HID link adapter USB1: it is busy: another program holds it; close that program and try "
         "again"},
        {{platform::OpenFailure::NotSerial, "Inappropriate ioctl for device", {}},
         &serial,
         "cannot open port ttyUSB0: it is not a serial port (Inappropriate ioctl for device)"},
        {{platform::OpenFailure::Other, "I/O error", {}}, &serial, "cannot open port ttyUSB0: I/O error"},
        {{platform::OpenFailure::Other, {}, {}}, &serial, "cannot open port ttyUSB0: the system gave no reason"},
    };
    for (const auto& c : cases) EXPECT_EQ(PortUnavailableMessage(c.error, *c.facts), c.expected);
}

// One result is walked through several states: Lost with nothing started, then with other holders
// of the port, then with blocks written while on line, then after going off line.
TEST(QlflashAdviceTest, NoDevice_NamesAnotherProgramThatHasThePortOpen) {
    PortFacts facts;
    facts.port = "ttyUSB0";
    SessionResult result;
    result.verdict = Verdict::Lost;
    EXPECT_EQ(VerdictMessage(result, facts, 30),
              "no device connected on ttyUSB0 within 30 s (open the port, then power the device on; check --port and "
              "the cable)");
    // Other holders replace the generic advice with their names, since one of them may be taking
    // the device's greeting.
    facts.otherHolders = {"screen (pid 77)", "cat (pid 78)"};
    EXPECT_EQ(VerdictMessage(result, facts, 30),
              "no device connected on ttyUSB0 within 30 s: another program also has the port open (screen (pid 77), "
              "cat (pid 78)) and may be taking the device's greeting; close it and try again");
    // The wait ran out while the device was still taking blocks: not a lost device.
    result.downloadStarted = true;
    result.blocksWritten = 2;
    result.blocks = 5;
    result.onLine = true;
    EXPECT_EQ(VerdictMessage(result, facts, 30),
              "the update did not finish within 30 s (2 of 5 blocks written) though the device was still taking "
              "blocks; run the update again with a longer --wait");
    result.onLine = false;
    EXPECT_NE(VerdictMessage(result, facts, 30).find("was lost and did not come back within 30 s"), std::string::npos);
    // Reset to defaults so Interrupted is seen with nothing written; a Completed verdict then
    // gives an empty message.
    result = SessionResult{};
    result.verdict = Verdict::Interrupted;
    EXPECT_EQ(VerdictMessage(result, facts, 30), "interrupted before anything was written");
    result.verdict = Verdict::Completed;
    EXPECT_EQ(VerdictMessage(result, facts, 30), "");
}

}  // namespace
}  // namespace qlflash

namespace qlflash {
namespace {

// OnLine turns true at Connected and false at OffLine. A later Identified sets it true again
// without a new Connected, and DeviceSeen stays true through the off-line spell.
TEST(QlflashVerdictTest, OnLine_FromConnectionToTheNextOffLine) {
    VerdictWatch watch;
    EXPECT_FALSE(watch.OnLine());
    watch.See(Event(Kind::Connected));
    EXPECT_TRUE(watch.OnLine());
    watch.See(Event(Kind::OffLine));
    EXPECT_FALSE(watch.OnLine());
    EXPECT_TRUE(watch.DeviceSeen());
    watch.See(Event(Kind::Identified));
    EXPECT_TRUE(watch.OnLine());
}

}  // namespace
}  // namespace qlflash
