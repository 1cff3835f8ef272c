// Many files: good ones are processed whatever happens to the bad ones, the
// bad ones are reported, and the exit status says so.

#include <set>
#include <string>
#include <vector>

#include "HostFixture.h"

namespace {

using namespace sondrell::test;

// Each test starts with the same tree of six files: three readable sounds, two .wav files that
// can't be read and one file skipped for its name. The counts and exit codes expected below depend
// on that mix, so adding a file here changes them.
class BatchTest : public HostTest {
protected:
    void SetUp() override {
        // The three sounds differ in container, encoding, channels, rate and length, so a setting
        // carried over from one file to another would show.
        WriteSound("in/a.wav", kWav16, 1, 44100, 9000);
        WriteSound("in/b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 22050, 7000);
        WriteSound("in/deeper/c.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, 5000);
        // A header that breaks off inside its format chunk, and text.
        WriteText("in/corrupt.wav", std::string("RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00", 22));
        // The extension makes this file a candidate, so it counts as failed, whereas readme.txt is
        // never tried and counts as skipped.
        WriteText("in/notes.wav", "not a sound\n");
        WriteText("in/readme.txt", "skipped: not a sound file by name\n");
    }

    // Returns paths relative to the folder in a set, because directory iteration has no fixed
    // order. A folder that doesn't exist makes the iterator throw, which fails the test.
    std::set<std::string> FilesBelow(const std::string& folder) const {
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(Path(folder)))
            if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(Path(folder)).string());
        return files;
    }
};

TEST_F(BatchTest, GoodFilesAreProcessedAndBadOnesReported) {
    const Outcome outcome = Run({"process", "in", "-r", "-o", "out", "-p", "-4", "-j", "4"});
    EXPECT_EQ(outcome.exitCode, 1) << outcome.errors;
    // Comparing the whole set also shows that the failed inputs left no output behind.
    EXPECT_EQ(FilesBelow("out"), (std::set<std::string>{"a.wav", "b.flac", "deeper/c.wav"}));
    EXPECT_NE(outcome.errors.find("cannot read in/corrupt.wav"), std::string::npos) << outcome.errors;
    EXPECT_NE(outcome.errors.find("cannot read in/notes.wav"), std::string::npos) << outcome.errors;
    EXPECT_NE(outcome.errors.find("3 of 5 files written to out, 2 failed, 1 skipped"), std::string::npos)
        << outcome.errors;
    EXPECT_EQ(PartialFiles(), 0);
    for (const char* name : {"a.wav", "b.flac", "deeper/c.wav"}) {
        const Sound in = ReadSound(std::string("in/") + name);
        const Sound out = ReadSound(std::string("out/") + name);
        ASSERT_TRUE(out.ok) << name;
        EXPECT_EQ(out.info.format, in.info.format) << name;
        // The pitch changes but the length must not: each output has as many frames as its input.
        EXPECT_EQ(out.info.frames, in.info.frames) << name;
        EXPECT_EQ(out.info.samplerate, in.info.samplerate) << name;
    }
}

TEST_F(BatchTest, OneJobAndFourJobsGiveIdenticalFiles) {
    const std::vector<std::string> common = {"process", "in", "-r", "-q", "--semitones", "5", "--gain=-3"};
    std::vector<std::string> one = common, four = common;
    one.insert(one.end(), {"-o", "one", "-j", "1"});
    four.insert(four.end(), {"-o", "four", "--jobs=4"});
    // Exit code 1 is expected from both runs, since the two unreadable files are part of the
    // folder.
    EXPECT_EQ(Run(one).exitCode, 1);
    EXPECT_EQ(Run(four).exitCode, 1);
    ASSERT_EQ(FilesBelow("one"), FilesBelow("four"));
    // Without this check, two equally empty folders would pass the comparison.
    ASSERT_EQ(FilesBelow("one").size(), 3u);
    for (const std::string& name : FilesBelow("one"))
        EXPECT_EQ(ReadText("one/" + name), ReadText("four/" + name)) << name;
}

TEST_F(BatchTest, FilesAndFoldersTogether) {
    // A folder without -r is an error of its own; the files still run.
    const Outcome outcome = Run({"process", "in/a.wav", "in/b.flac", "in/deeper", "-o", "out", "-t", "flac"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.errors.find("give -r"), std::string::npos) << outcome.errors;
    // With -t flac the output of a.wav is named a.flac. Nothing from in/deeper appears, since that
    // folder was refused.
    EXPECT_EQ(FilesBelow("out"), (std::set<std::string>{"a.flac", "b.flac"}));
    // The mask removes the encoding bits, leaving only the container to compare.
    EXPECT_EQ(ReadSound("out/a.flac").info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
}

// Two inputs of one name would write one output: the first is written, the
// second is reported instead of replacing it.
TEST_F(BatchTest, TwoInputsOfOneNameAreNotWrittenOverEachOther) {
    WriteSound("other/a.wav", kWav16, 1, 44100, 3000);
    const Outcome outcome = Run({"process", "in/a.wav", "other/a.wav", "-o", "out", "-q"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.errors.find("cannot write out/a.wav twice (other/a.wav has the name of another input)"),
              std::string::npos)
        << outcome.errors;
    // The lengths tell the two inputs apart: 9000 frames come from in/a.wav, 3000 would come from
    // other/a.wav.
    EXPECT_EQ(ReadSound("out/a.wav").info.frames, 9000);
}

TEST_F(BatchTest, AllGoodIsExitZero) {
    const Outcome outcome = Run({"process", "in/a.wav", "in/deeper/c.wav", "-o", "out/nested"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
    // A file named directly lands straight in the output folder, so c.wav loses the "deeper" part
    // that a recursive run keeps.
    EXPECT_EQ(FilesBelow("out"), (std::set<std::string>{"nested/a.wav", "nested/c.wav"}));
    EXPECT_NE(outcome.errors.find("2 of 2 files written to out/nested"), std::string::npos) << outcome.errors;
}

}  // namespace
