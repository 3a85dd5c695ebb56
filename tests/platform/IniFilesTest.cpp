// SPDX-License-Identifier: MIT
#include "IniFiles.h"

#include "ScratchFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

// The text converts as a whole or not at all. The default of 77 equals none of the convertible
// results, so a fallback cannot pass for a conversion.
TEST(IniParseInteger, IntegerForms) {
    constexpr std::int32_t kDefault = 77;
    // Blanks are accepted in front but not behind, and a sign comes before the hexadecimal prefix:
    // "-$10" is -16, while "0x-5" gives the default. Hexadecimal digits are taken as a 32-bit
    // pattern, so "$FFFFFFFF" is -1 and "$80000000" is INT32_MIN, but nine digits are too many.
    // Decimal text must lie within the signed range, so "2147483648" gives the default although
    // the same bits written as "$80000000" are accepted.
    const struct {
        const char* text;
        std::int32_t expected;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"007", 7},
        {"+7", 7},
        {"-7", -7},
        {"  42", 42},
        {"\t42", 42},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"$10", 16},
        {"0x3E8", 1000},
        {"0X3e8", 1000},
        {"x1F", 31},
        {"X1f", 31},
        {"$FFFFFFFF", -1},
        {"$7FFFFFFF", INT32_MAX},
        {"$80000000", INT32_MIN},
        {"$00000001", 1},
        {"-$10", -16},
        {"+0x10", 16},
        // Everything below gives the default.
        {"", kDefault},
        {"   ", kDefault},
        {"abc", kDefault},
        {"12x", kDefault},
        {"42 ", kDefault},
        {"1e3", kDefault},
        {"1.5", kDefault},
        {"2147483648", kDefault},
        {"-2147483649", kDefault},
        {"99999999999999999999", kDefault},
        {"-", kDefault},
        {"+", kDefault},
        {"--5", kDefault},
        {"- 5", kDefault},
        {"$", kDefault},
        {"0x", kDefault},
        {"$123456789", kDefault},
        {"$FG", kDefault},
        {"0x-5", kDefault},
        {"true", kDefault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        EXPECT_EQ(IniParseInteger(c.text, kDefault), c.expected);
    }
}

TEST(IniFindValue, ReadingRules) {
    // One text holds all the special lines, so each lookup also has to pass over the others. The
    // second "[options]" block matches the first in all but case, yet its key Late is not found:
    // the search ends with the first section of that name.
    const std::string file = "; settings\n"
                             "orphan=before any section\n"
                             "[Position]\n"
                             "Left=10\n"
                             "width = 640 \n"
                             "\tTop\t=\t-3\t\n"
                             "[Options]\n"
                             "HostAddress=\"  spaced  \"\n"
                             "Single='quoted'\n"
                             "Mixed=\"half'\n"
                             "Twice=\"\"x\"\"\n"
                             "Lone=\"\n"
                             "Empty=\n"
                             "Blanks=   \n"
                             "Equation=a=b\n"
                             ";Commented=1\n"
                             "NoEquals\n"
                             "Dup=first\n"
                             "Dup=second\n"
                             "[ Spaced Section ]\n"
                             "k=v\n"
                             "[options]\n"
                             "Late=from a second section of the same name\n";
    // Blanks around a value go first, then one pair of matching quotes: "\"  spaced  \"" keeps its
    // inner blanks, and the doubly quoted x loses only its outer pair. Quotes that differ, or a
    // single one, stay as text. Only the first equals sign divides key from value, so Equation
    // reads as "a=b".
    const struct {
        const char* section;
        const char* key;
        // Keeps a key that is absent (nullopt) apart from a key that is there with nothing after
        // its equals sign (an empty string).
        std::optional<std::string> expected;
    } cases[] = {
        {"Position", "Left", "10"},
        {"position", "LEFT", "10"},
        {"POSITION", "Width", "640"},
        {"Position", "Top", "-3"},
        {"Options", "HostAddress", "  spaced  "},
        {"Options", "Single", "quoted"},
        {"Options", "Mixed", "\"half'"},
        {"Options", "Twice", "\"x\""},
        {"Options", "Lone", "\""},
        {"Options", "Empty", ""},
        {"Options", "Blanks", ""},
        {"Options", "Equation", "a=b"},
        {"Spaced Section", "k", "v"},
        {"Options", "Dup", "first"},
        {"Options", "Commented", std::nullopt},
        {"Options", ";Commented", std::nullopt},
        {"Options", "NoEquals", std::nullopt},
        {"Options", "Left", std::nullopt},
        {"Options", "Late", std::nullopt},
        {"Position", "HostAddress", std::nullopt},
        {"Missing", "Left", std::nullopt},
        {"", "orphan", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(IniFindValue(file, c.section, c.key), c.expected);
    }
}

TEST(IniFindValue, LineBreaksAndEmptyText) {
    // The carriage return belongs to the line break and not to the value, so "m= w " before CRLF
    // reads as just "w" in the next check.
    EXPECT_EQ(IniFindValue("[A]\r\nk=v\r\nm= w \r\n", "A", "k"), "v");
    EXPECT_EQ(IniFindValue("[A]\r\nk=v\r\nm= w \r\n", "a", "M"), "w");
    EXPECT_EQ(IniFindValue("[A]\nk=last line without break", "A", "k"), "last line without break");
    EXPECT_EQ(IniFindValue("", "A", "k"), std::nullopt);
    // A header without its closing bracket still opens the section. Here no key follows it, so
    // nothing is found; in the next check the key below such a header is.
    EXPECT_EQ(IniFindValue("[A", "A", "k"), std::nullopt);
    EXPECT_EQ(IniFindValue("[A\nk=unclosed header", "A", "k"), "unclosed header");
}

TEST(IniFindValue, LongValuesAreCutToTheReadLimit) {
    const std::string ascii(3000, 'a');
    EXPECT_EQ(*IniFindValue("[S]\nk=" + ascii + "\n", "S", "k"), ascii.substr(0, 2047));
    // The quotes are removed before the cut. Cutting first would keep the opening quote and only
    // 2046 letters, with no closing quote left to match it.
    EXPECT_EQ(*IniFindValue("[S]\nk=\"" + ascii + "\"\n", "S", "k"), ascii.substr(0, 2047));
    const std::string exact(2047, 'b');
    // A value of exactly 2047 bytes is not shortened; the limit counts the bytes that may stay.
    EXPECT_EQ(*IniFindValue("[S]\nk=" + exact + "\n", "S", "k"), exact);

    // A two-byte character that the limit would split is left out whole.
    const std::string split = std::string(2046, 'c') + "\xC3\xA9" + "tail";
    // The character takes bytes 2047 and 2048. A plain cut at 2047 would leave its first byte
    // alone, which is invalid UTF-8, so the result ends after 2046.
    EXPECT_EQ(*IniFindValue("[S]\nk=" + split + "\n", "S", "k"), std::string(2046, 'c'));
    // One that ends at the limit stays.
    const std::string fits = std::string(2045, 'c') + "\xC3\xA9" + "tail";
    // 2045 letters and two bytes make exactly 2047, so the character stays and only "tail" is
    // lost.
    EXPECT_EQ(*IniFindValue("[S]\nk=" + fits + "\n", "S", "k"),
              std::string(2045, 'c') + "\xC3\xA9");
}

TEST(IniSetValue, WritingRules) {
    // Carries what a rewrite could easily disturb: comments, a blank line, odd spacing around a
    // key and a section that no case writes to.
    const std::string handEdited = "; my comments\n"
                                   "[Position]\n"
                                   "  LEFT = 1 \n"
                                   "Top=2\n"
                                   "\n"
                                   "; about options\n"
                                   "[Options]\n"
                                   "HostAddress=x\n"
                                   "[Unknown]\n"
                                   "Keep=this\n";
    // Whole texts are compared, not single values, so a change to any other line fails the case.
    // An in-place write keeps everything up to the equals sign and replaces the rest: "  LEFT = 1
    // " becomes "  LEFT =300". An appended key goes right after the section's last key, before the
    // blank line, so that the comment below stays with the next section. A new section is set off
    // by one blank line, unless the text is empty or already ends in one.
    const struct {
        const char* name;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    } cases[] = {
        {"in place keeps the key's spelling, the other lines and their blanks", handEdited,
         "position", "left", "300",
         "; my comments\n[Position]\n  LEFT =300\nTop=2\n\n; about options\n[Options]\n"
         "HostAddress=x\n[Unknown]\nKeep=this\n"},
        {"appended key after the section's last key", handEdited, "Position", "Height", "400",
         "; my comments\n[Position]\n  LEFT = 1 \nTop=2\nHeight=400\n\n; about options\n"
         "[Options]\nHostAddress=x\n[Unknown]\nKeep=this\n"},
        {"appended section at the end of the file", handEdited, "Extra", "k", "v",
         handEdited + "\n[Extra]\nk=v\n"},
        {"new file", "", "Position", "Left", "5", "[Position]\nLeft=5\n"},
        {"key in an empty section follows its header", "[Position]\n[Options]\n", "Position",
         "Left", "5", "[Position]\nLeft=5\n[Options]\n"},
        {"last line without a line break, in place", "[A]\nk=1", "A", "k", "2", "[A]\nk=2"},
        {"last line without a line break, appended key", "[A]\nk=1", "A", "m", "2",
         "[A]\nk=1\nm=2\n"},
        {"last line without a line break, appended section", "[A]\nk=1", "B", "m", "2",
         "[A]\nk=1\n\n[B]\nm=2\n"},
        {"a file ending in a blank line gets no second one", "[A]\nk=1\n\n", "B", "m", "2",
         "[A]\nk=1\n\n[B]\nm=2\n"},
        {"CRLF lines keep CRLF", "[A]\r\nk=1\r\n", "A", "m", "2", "[A]\r\nk=1\r\nm=2\r\n"},
        {"a final carriage return without line feed", "[A]\r", "A", "k", "1", "[A]\r\nk=1\r\n"},
        {"CRLF in place", "[A]\r\nk=1\r\nz=9\r\n", "A", "k", "22", "[A]\r\nk=22\r\nz=9\r\n"},
        {"value blanks written as given", "[A]\nk=1\n", "A", "k", "  padded  ",
         "[A]\nk=  padded  \n"},
        {"line breaks in a value cannot add lines", "[A]\nk=1\n", "A", "k", "a\r\n[B]\nc=d",
         "[A]\nk=a  [B] c=d\n"},
        {"empty value", "[A]\nk=1\n", "A", "k", "", "[A]\nk=\n"},
        {"the first of duplicate keys", "[A]\nk=1\nk=2\n", "A", "k", "3", "[A]\nk=3\nk=2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the line-break case each carriage return or line feed becomes one space, so
        // "a\r\n[B]\nc=d" is written as "a  [B] c=d". Without that, the value would open a section
        // of its own. Added lines use the line break that the text already has, and even a lone
        // final carriage return is completed to CRLF.
        EXPECT_EQ(IniSetValue(c.before, c.section, c.key, c.value), c.after);
    }
}

TEST(IniSetValue, RejectsNamesThatDoNotFitOnALine) {
    // Names like these would not be found again under the same name: reading trims the blanks of "
    // a", splits "a=b" at its equals sign, and takes a line starting with a semicolon as a
    // comment.
    for (const char* bad : {"", "a=b", "[a", "a]", "a\nb", " a", "a ", ";a", "#a"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(IniValidName(bad));
        // The same rule holds for both names, so each bad one is tried first as the section and
        // then as the key. It is refused by an exception, not quietly altered.
        EXPECT_THROW(IniSetValue("", bad, "k", "v"), std::invalid_argument);
        EXPECT_THROW(IniSetValue("", "S", bad, "v"), std::invalid_argument);
    }
    EXPECT_TRUE(IniValidName("Position"));
    // A blank inside a name is allowed; only those at its ends are refused.
    EXPECT_TRUE(IniValidName("Spaced Name"));
}

TEST(IniSetValue, WrittenValuesReadBack) {
    // The text read back is not always the text written: writing stores blanks and quotes as
    // given, while reading removes them. So "  x  " comes back as "x", and "\"q\"" as "q".
    const struct {
        const char* section;
        const char* key;
        const char* value;
        const char* readBack;
    } writes[] = {
        {"Position", "Left", "-12", "-12"},
        {"Position", "Top", "7", "7"},
        {"Options", "HostAddress", "host.example", "host.example"},
        {"Options", "Padded", "  x  ", "x"},
        {"Options", "Quoted", "\"q\"", "q"},
        {"Options", "Empty", "", ""},
    };
    std::string text;
    // Starts from an empty text and feeds each result into the next write, so sections and keys
    // gather in the order of the table.
    for (const auto& w : writes)
        text = IniSetValue(text, w.section, w.key, w.value);
    // Names in another case must find the existing Top and change it in place; a second Top line
    // would show in the full comparison at the end.
    text = IniSetValue(text, "POSITION", "TOP", "8");
    for (const auto& w : writes) {
        SCOPED_TRACE(std::string(w.section) + "/" + w.key);
        // Top was written as 7 by the loop and then changed to 8, so the table's own value no
        // longer holds for it.
        const std::string expected = std::string(w.key) == "Top" ? "8" : w.readBack;
        EXPECT_EQ(IniFindValue(text, w.section, w.key), expected);
    }
    EXPECT_EQ(text, "[Position]\nLeft=-12\nTop=8\n\n[Options]\nHostAddress=host.example\n"
                    "Padded=  x  \nQuoted=\"q\"\nEmpty=\n");
}

TEST(TIniFileFile, RoundTripThroughTheFile) {
    ScratchDir dir;
    const fs::path path = dir / "settings.ini";
    TIniFile ini(path.string());
    // There is no file yet, so each read must hand back the default it was given.
    EXPECT_EQ(ini.ReadString("S", "text", "default"), "default");
    EXPECT_EQ(ini.ReadInteger("S", "int", 30), 30);
    EXPECT_TRUE(ini.ReadBool("S", "flag", true));
    EXPECT_FALSE(fs::exists(path)) << "reading never creates the file";

    ini.WriteString("S", "text", "a b c");
    // Written as a subtraction because 2147483648 does not fit an int, so its negative cannot be
    // spelled directly as an int literal.
    ini.WriteInteger("S", "int", -2147483647 - 1);
    ini.WriteBool("S", "flag", false);
    ini.WriteBool("S", "other", true);

    // Booleans are stored as 0 and 1, and the integer as plain decimal text, each on the line
    // where it was first written.
    EXPECT_EQ(ReadWholeFile(path), "[S]\ntext=a b c\nint=-2147483648\nflag=0\nother=1\n");
    // A second object on the same path has to get its values from the file, so this does not rest
    // on anything the writing object may remember.
    const TIniFile again(path.string());
    EXPECT_EQ(again.ReadString("s", "TEXT", "default"), "a b c");
    EXPECT_EQ(again.ReadInteger("S", "int", 30), INT32_MIN);
    EXPECT_FALSE(again.ReadBool("S", "flag", true));
    EXPECT_TRUE(again.ReadBool("S", "other", false));
    EXPECT_EQ(FileCount(dir.Path()), 1u) << "no temporary file is left beside it";
}

TEST(TIniFileFile, BooleanReading) {
    ScratchDir dir;
    const fs::path path = dir / "b.ini";
    // A boolean is read as an integer: any value but zero is true, -1 included, and "$0" is false.
    // The word "true" is no integer, so it gives the default, as an empty value or a missing key
    // does.
    WriteWholeFile(path, "[B]\none=1\ntwo=2\nminus=-1\nzero=0\nword=true\nempty=\nhex=$0\n");
    const TIniFile ini(path.string());
    const struct {
        const char* key;
        bool withFalseDefault;
        bool withTrueDefault;
    } cases[] = {
        {"one", true, true},    {"two", true, true},      {"minus", true, true},
        {"zero", false, false}, {"word", false, true},    {"empty", false, true},
        {"hex", false, false},  {"missing", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Each key is read with both defaults. Equal answers show that the file decided; answers
        // that follow the default show that the value was not usable.
        EXPECT_EQ(ini.ReadBool("B", c.key, false), c.withFalseDefault);
        EXPECT_EQ(ini.ReadBool("B", c.key, true), c.withTrueDefault);
    }
}

TEST(TIniFileFile, KeepsModeAndFollowsSymbolicLinks) {
    ScratchDir dir;
    const fs::path real = dir / "real.ini";
    const fs::path link = dir / "link.ini";
    WriteWholeFile(real, "[A]\nk=1\n");
    ::chmod(real.c_str(), 0640);
    fs::create_symlink(real, link);

    // The write goes through the link, while the checks below look at the link and at its target
    // separately.
    TIniFile(link.string()).WriteString("A", "k", "2");

    // Putting a new file at the given path would turn the link into a regular file and leave the
    // target with its old value.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadWholeFile(real), "[A]\nk=2\n");
    struct stat info {};
    ASSERT_EQ(::stat(real.c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the permission bits, which must
    // still be 0640 after the write.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(TIniFileFile, FailedWritesLeaveTheFileAsItWas) {
    const std::string original = "; mine\n[A]\nk=1\n";
    // Each case sets the rights of the folder and of the file separately. Creating or replacing a
    // file needs write access to the folder, while rewriting one in place needs it only on the
    // file. That is why the last case succeeds with a folder of 0555 and a file of 0666.
    const struct {
        const char* name;
        mode_t dirMode;
        mode_t fileMode; // 0: no file
        bool writes;
    } cases[] = {
        {"read-only file in a writable folder", 0777, 0444, false},
        {"read-only file in a read-only folder", 0555, 0444, false},
        {"no file in a read-only folder", 0555, 0, false},
        {"writable file in a read-only folder is rewritten in place", 0555, 0666, true},
    };
    // Every case gets a scratch folder of its own, since the modes set in one would spoil the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const fs::path dir = scratch / "folder";
        fs::create_directory(dir);
        const fs::path path = dir / "settings.ini";
        if (c.fileMode != 0) {
            WriteWholeFile(path, original);
            ::chmod(path.c_str(), c.fileMode);
        }
        ::chmod(dir.c_str(), c.dirMode);

        bool threw = false;
        std::string message;
        {
            // Permission bits do not hold back a privileged process, so the write runs within this
            // scope, and the test stops if it is not in force. The scope closes before the
            // folder's mode is changed back.
            UnprivilegedFiles asUser;
            ASSERT_TRUE(asUser.Active());
            // The outcome is only recorded here and judged after the scope has ended and the
            // folder's mode is restored.
            try {
                TIniFile(path.string()).WriteString("A", "k", "2");
            } catch (const EIniFileException& e) {
                threw = true;
                message = e.what();
            }
        }
        ::chmod(dir.c_str(), 0755);
        EXPECT_EQ(threw, !c.writes);
        if (!c.writes) {
            EXPECT_EQ(message, "Unable to write to " + path.string());
            // A failed write must not leave a new file behind where there was none, nor remove the
            // one that was there.
            EXPECT_EQ(fs::exists(path), c.fileMode != 0);
            if (c.fileMode != 0) {
                EXPECT_EQ(ReadWholeFile(path), original);
            }
        } else {
            EXPECT_EQ(ReadWholeFile(path), "; mine\n[A]\nk=2\n");
        }
        // Any helper file left in the folder would raise this count, whether the write succeeded
        // or not.
        EXPECT_EQ(FileCount(dir), c.fileMode != 0 ? 1u : 0u);
    }
}

TEST(TIniFileFile, FullDiskLeavesTheOldFileWhole) {
    ScratchDir dir;
    const fs::path path = dir / "settings.ini";
    // The old file has 607 bytes and the new one would have 707. Both exceed the limit of 256 set
    // below, so even writing the old content again could not succeed.
    const std::string original = "[A]\nk=" + std::string(600, 'o') + "\n";
    WriteWholeFile(path, original);

    // A file-size limit below the new file's size fails its write as a full disk would.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the code can report.
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit keeps its value, so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    // Nothing is checked until the limit is restored, because it holds for every file this process
    // writes, including test output sent to a file.
    try {
        TIniFile(path.string()).WriteString("A", "k", std::string(700, 'n'));
    } catch (const EIniFileException&) {
        threw = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);

    EXPECT_TRUE(threw);
    // The old content must be there in full: cutting the file short before the failing write would
    // have lost it.
    EXPECT_EQ(ReadWholeFile(path), original);
    EXPECT_EQ(FileCount(dir.Path()), 1u);
}

TEST(TIniFileFile, PathsThatAreNoRegularFile) {
    ScratchDir dir;
    const fs::path fifo = dir / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const fs::path folder = dir / "folder.ini";
    fs::create_directory(folder);
    // A regular file used as if it were a folder, so that "plain/settings.ini" can neither exist
    // nor be created.
    const fs::path underFile = dir / "plain";
    WriteWholeFile(underFile, "x");

    for (const fs::path& path : {fifo, folder, underFile / "settings.ini"}) {
        SCOPED_TRACE(path.string());
        TIniFile ini(path.string());
        // Reading gives defaults at once rather than blocking on a FIFO.
        EXPECT_EQ(ini.ReadString("A", "k", "def"), "def");
        EXPECT_EQ(ini.ReadInteger("A", "k", 5), 5);
        // Reading falls back to defaults without complaint, but a write that cannot be kept has to
        // be reported.
        EXPECT_THROW(ini.WriteString("A", "k", "v"), EIniFileException);
    }
    // The failed writes must not have put a regular file in place of the FIFO or the folder.
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_directory(folder));
}
