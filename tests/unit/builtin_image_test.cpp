// Loading the image built into the program through a temporary file beside the executable, or
// straight from memory when that file cannot be made or read back.
#include "platform/resources.h"
#include "platform/sim/fake_files.h"
#include "platform/sim/fake_resources.h"
#include "support/link_fixture.h"

#include <gmock/gmock.h>

#include <optional>

using namespace testing_support;
using platform::sim::FileFault;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The temporary file's full path as every test here expects it; journals, Opened() and Exists()
// are compared against it character for character.
constexpr char16_t kTempPath[] = u"/opt/quelolink/bin/Korva_PCU_A16.qfu";

// Reads resource "FW" 136 from the test program's own resources, so the expectations below are
// checked against the image that is really built in; yields an empty Bytes when the resource is
// absent.
Bytes EmbeddedImage() {
    auto resource = platform::ProgramResources().Find(u"FW", 136);
    return resource ? Bytes(resource->begin(), resource->end()) : Bytes{};
}

class BuiltInImageTest : public LinkFixture {
protected:
    // MakeLink runs in the initializer list and uses files and resources; that works because both
    // members are declared above fixtureLink and are therefore constructed first.
    BuiltInImageTest() : fixtureLink(MakeLink()) { AttachTo(*fixtureLink); }

    std::unique_ptr<ESCLink> MakeLink() {
        // The fake resources get a copy of the embedded image, so ESCLink loads the same bytes
        // that EmbeddedImage() returns for comparison.
        resources.Put(u"FW", 136, EmbeddedImage());
        platform::Services services{&clock, &serial, &hid, &threads, &files, &resources};
        return std::make_unique<ESCLink>(services);
    }
    // Points the link's status log and main window at the fixture's, so the link's log lines land
    // in statusLog.
    void AttachTo(ESCLink& target) {
        target.m_pStatusLog = &statusLog;
        target.m_hMainWnd = &window;
    }

    platform::sim::FakeFileSystem files;
    platform::sim::FakeResources resources;
    std::unique_ptr<ESCLink> fixtureLink;
};

// 2580 is five blocks of 516 bytes; the journal order create, open, delete shows the image written
// out, read back and then removed, and the loaded bytes are the embedded image without its first 9
// bytes.
TEST_F(BuiltInImageTest, LoadsFiveBlocksThroughATemporaryFileThatIsGoneAfterwards) {
    fixtureLink->LoadBuiltInImage();
    EXPECT_EQ(fixtureLink->m_blockSize, 516);
    EXPECT_EQ(fixtureLink->m_imageLength, 2580);
    EXPECT_THAT(statusLog.Lines(), ElementsAre(u"Upgrade file selected."));
    EXPECT_THAT(files.Journal(),
                ElementsAre(std::u16string(u"create ") + kTempPath, std::u16string(u"open ") + kTempPath,
                            std::u16string(u"delete ") + kTempPath));
    EXPECT_FALSE(files.Exists(kTempPath));
    const auto image = EmbeddedImage();
    EXPECT_EQ(Bytes(fixtureLink->m_pImage.get(), fixtureLink->m_pImage.get() + 2580),
              Bytes(image.begin() + 9, image.end()));
}

TEST_F(BuiltInImageTest, DirectoryNotWritable_LoadsTheImageFromTheProgramItself) {
    // Whether creating or writing fails, the image must come from the resource: 516 and 2580 show
    // it, because the stale file, when it is what gets read, gives 4 and 4 as ResourceMissing
    // shows.
    for (auto fault : {FileFault::CreateFails, FileFault::WriteFails}) {
        platform::sim::FakeFileSystem readOnly;
        readOnly.Set(fault);
        readOnly.Put(kTempPath, {0x04, 0x00, 0x04, 0x00, 1, 2, 3, 4});  // a stale file of that name
        platform::Services services{&clock, &serial, &hid, &threads, &readOnly, &resources};
        ESCLink link(services);
        link.LoadBuiltInImage();
        EXPECT_EQ(link.m_blockSize, 516);
        EXPECT_EQ(link.m_imageLength, 2580);
    }
}

// The machine's files as a second copy of the program, started at the same moment from the same
// folder, leaves them to this one: it deletes the temporary file (after reading its own copy)
// just before this one reads it back.
class FileDeletedBeforeReadBack final : public platform::FileSystem {
public:
    explicit FileDeletedBeforeReadBack(platform::sim::FakeFileSystem& files) : m_files(files) {}
    std::u16string ModulePath() override { return m_files.ModulePath(); }
    char16_t PathSeparator() const override { return m_files.PathSeparator(); }
    std::unique_ptr<platform::File> CreateForWriting(std::u16string_view path) override {
        return m_files.CreateForWriting(path);
    }
    std::unique_ptr<platform::File> OpenForReading(std::u16string_view path) override {
        m_files.Delete(path);
        return m_files.OpenForReading(path);
    }
    bool Delete(std::u16string_view path) override { return m_files.Delete(path); }

private:
    platform::sim::FakeFileSystem& m_files;
};

TEST_F(BuiltInImageTest, TemporaryFileGoneOrCutBeforeItIsReadBack_LoadsTheImageFromTheProgramItself) {
    struct Case {
        const char* name;
        std::optional<FileFault> fault;  // none: the other copy deletes the file
    };
    const Case cases[] = {
        {"deleted by the other copy", std::nullopt},
        {"cannot be opened", FileFault::OpenFails},
        {"no size", FileFault::SizeFails},
        {"cut short", FileFault::ReadShort},
    };
    const auto image = EmbeddedImage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::sim::FakeFileSystem machine;
        // With a fault, the fake file system itself fails for kTempPath; without one, the services
        // are pointed at racing, whose open deletes the file first. Either way every call is
        // recorded in machine's journal.
        if (c.fault) machine.SetForPath(*c.fault, kTempPath);
        FileDeletedBeforeReadBack racing(machine);
        platform::Services services{&clock, &serial, &hid, &threads, &machine, &resources};
        if (!c.fault) services.files = &racing;
        // A fresh log per case, checked after each load, so lines from earlier cases cannot pile
        // up.
        platform::CListBox log;
        ESCLink link(services);
        link.m_pStatusLog = &log;
        link.LoadBuiltInImage();

        // The temporary file was the first way, as always.
        EXPECT_EQ(machine.Journal().front(), std::u16string(u"create ") + kTempPath);
        // kTempPath is opened once: the read-back is tried a single time before the image is taken
        // from the resource.
        EXPECT_THAT(machine.Opened(), ElementsAre(std::u16string(kTempPath)));
        ASSERT_NE(link.m_pImage, nullptr);
        EXPECT_EQ(link.m_blockSize, 516);
        EXPECT_EQ(link.m_imageLength, 2580);
        EXPECT_EQ(Bytes(link.m_pImage.get(), link.m_pImage.get() + 2580), Bytes(image.begin() + 9, image.end()));
        EXPECT_THAT(log.Lines(), ElementsAre(u"Upgrade file selected."));
        // Even after a failed read-back, no temporary file may be left behind.
        EXPECT_FALSE(machine.Exists(kTempPath));
    }
}

// With no resource, the 4 and 4 differ from the built-in 516 and 2580, so they can only come from
// the file already at kTempPath.
TEST_F(BuiltInImageTest, ResourceMissing_LoadsAFileOfThatNameIfThereIsOne) {
    platform::sim::FakeResources none;
    files.Put(kTempPath, {0x04, 0x00, 0x04, 0x00, 1, 2, 3, 4});
    platform::Services services{&clock, &serial, &hid, &threads, &files, &none};
    ESCLink link(services);
    link.LoadBuiltInImage();
    EXPECT_EQ(link.m_blockSize, 4);
    EXPECT_EQ(link.m_imageLength, 4);
    EXPECT_FALSE(files.Exists(kTempPath));  // its deletion is attempted as always
}

// With neither a resource nor a file, m_pImage stays null and "Upgrade file selected." is not
// logged.
TEST_F(BuiltInImageTest, NothingReadable_LeavesNoImageAndLogsNothing) {
    platform::sim::FakeResources none;
    platform::Services services{&clock, &serial, &hid, &threads, &files, &none};
    ESCLink link(services);
    link.m_pStatusLog = &statusLog;
    link.LoadBuiltInImage();
    EXPECT_EQ(link.m_pImage, nullptr);
    EXPECT_THAT(statusLog.Lines(), IsEmpty());
}

TEST_F(BuiltInImageTest, ExecutableWithoutDirectory_PutsTheFileBesideIt) {
    // The fake gets a bare name with no separator in it; the first journal entry checks where the
    // create then lands.
    platform::sim::FakeFileSystem bare(u"quelolink");
    platform::Services services{&clock, &serial, &hid, &threads, &bare, &resources};
    ESCLink link(services);
    link.LoadBuiltInImage();
    EXPECT_EQ(bare.Journal().front(), u"create quelolink/Korva_PCU_A16.qfu");
}

}  // namespace
