/*
 * Checks the reading, querying, changing and writing of INI files held as a tree of sections and
 * options. The cases write small texts into a temporary directory, read them into a tree, look
 * values up and compare written files byte for byte. A lookup leaves its result in the tree
 * itself, so the helper copies it out at once. Trees are released by the test that read them,
 * while the directory goes with the fixture.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "runtime/ini.h"

namespace {

// Gives every test a fresh directory, so files of the same name in different tests cannot meet.
class IniFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp puts the generated name over the X characters in
        // place.
        char tmpl[] = "/tmp/ini_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Write(const std::string& text, const char* name = "in.ini") {
        std::string path = dir_ + "/" + name;
        // Binary mode keeps CR and LF exactly as given. The unnamed stream is destroyed at the end
        // of the statement, so the text is in the file before the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // A file that cannot be opened reads as an empty string, which then fails the comparison with
    // the expected text.
    std::string Read(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::string dir_;
};

// A nonzero result means that the value now stands in t->value. The copy keeps it from being
// overwritten by a later lookup, and "<absent>" keeps a missing option apart from any stored text.
std::string Value(IniTree* t, const char* section, const char* name) {
    return cnf_get_value(t, section, name) ? std::string(t->value) : std::string("<absent>");
}

TEST_F(IniFiles, ParsesLinesIntoSectionsAndOptions) {
    // A comment character of 0 turns comments off, so "1 ; note" is then an ordinary value. Blanks
    // around names and values are trimmed while those inside a value or a section's brackets stay.
    // Lines with an empty name, value or section store nothing.
    struct Case {
        const char* text;
        char comment;
        const char* section;
        const char* name;
        const char* expect;  // "<absent>" when nothing may be stored
    } cases[] = {
        {"[s]\n   name   =   value with  spaces   \n", 0, "s", "name", "value with  spaces"},
        {"[ sp ]\nx=1\n", 0, " sp ", "x", "1"},
        {"[s]\nk\t=\tv\r\n", 0, "s", "k", "v"},  // TAB and CR dropped
        {"[s]\nk=a=b\n", 0, "s", "k", "a=b"},    // only the first separator splits
        {"[s]\nempty=\n", 0, "s", "empty", "<absent>"},
        {"[s]\n=value\n", 0, "s", "", "<absent>"},
        {"x=1\n[s]\n", 0, "s", "x", "<absent>"},  // before the first section
        {"[s]\nno separator\n", 0, "s", "no separator", "<absent>"},
        {"[s]\nk=1 ; note\n", ';', "s", "k", "1"},
        {"; [c]\n[s]\nk=2\n", ';', "c", "k", "<absent>"},
        {"[s]\nk=1 ; note\n", 0, "s", "k", "1 ; note"},
        {"[s]\nk=1\nk=2\n", 0, "s", "k", "2"},
        {"[]\nk=1\n", 0, "", "k", "<absent>"},
        {"\n\r\n[s]\n\n   \nk=v\n", 0, "s", "k", "v"},
        {"[Case]\nk=1\n", 0, "case", "k", "<absent>"},  // names are case-sensitive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        IniTree* t = cnf_read_config(Write(c.text).c_str(), c.comment, '=');
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(Value(t, c.section, c.name), c.expect);
        cnf_free(t);
    }
}

TEST_F(IniFiles, RepeatedSectionsMergeAndWriteBackInFirstOrder) {
    // The second [A] adds to the first one: x=3 replaces x=1, and A keeps its place before B.
    IniTree* t = cnf_read_config(Write("[A]\nx=1\n[B]\nx=2\n[A]\nx=3\n").c_str(), 0, '=');
    ASSERT_NE(t, nullptr);
    std::string out = dir_ + "/out.ini";
    ASSERT_EQ(cnf_write_file(t, out.c_str(), ""), 1);
    // The writer puts blanks around the separator, and the reader trims them again, which is why
    // the round trip below gives equal values.
    EXPECT_EQ(Read(out), "[A]\nx = 3\n[B]\nx = 2\n");

    // A file written back reads into the same tree.
    IniTree* again = cnf_read_config(out.c_str(), 0, '=');
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Value(again, "A", "x"), "3");
    EXPECT_EQ(Value(again, "B", "x"), "2");
    cnf_free(again);
    cnf_free(t);
}

TEST_F(IniFiles, HeaderLineNeedsHeaderTextAndCommentCharacter) {
    struct Case {
        char comment;
        const char* header;
        const char* expect;
    } cases[] = {
        {'#', "saved", "# saved\n\n[s]\nk = v\n"},
        {'#', "", "[s]\nk = v\n"},
        {'#', nullptr, "[s]\nk = v\n"},
        {0, "saved", "[s]\nk = v\n"},  // no comment character: no header at all
    };
    for (const Case& c : cases) {
        // A null path is not an error: it gives an empty tree that still remembers the comment
        // character for writing.
        IniTree* t = cnf_read_config(nullptr, c.comment, '=');
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(cnf_add_option(t, "s", "k", "v"), 1);
        // The same file is used for all four cases, so the exact comparison also shows that
        // writing replaces old content and does not append.
        std::string out = dir_ + "/h.ini";
        ASSERT_EQ(cnf_write_file(t, out.c_str(), c.header), 1);
        EXPECT_EQ(Read(out), c.expect);
        cnf_free(t);
    }
}

TEST_F(IniFiles, LongLinesAreReadInPiecesOf510) {
    // 600 characters: the second piece (from character 511 on) is parsed as its own line.
    std::string first = "a=" + std::string(508, 'x');
    // The first part is 2 + 508 = 510 characters, exactly one piece, and this one is 2 + 88 = 90.
    // The break thus falls just before "b=", which becomes an option of the section still open.
    std::string second = "b=" + std::string(88, 'y');
    IniTree* t = cnf_read_config(Write("[s]\n" + first + second + "\n").c_str(), 0, '=');
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Value(t, "s", "a"), std::string(508, 'x'));
    EXPECT_EQ(Value(t, "s", "b"), std::string(88, 'y'));
    cnf_free(t);
}

TEST_F(IniFiles, QueriesChangesAndBadInput) {
    // An empty path gives an empty tree, as a null one does.
    IniTree* t = cnf_read_config("", 0, '=');
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->sections, nullptr);

    EXPECT_EQ(cnf_add_option(t, "s", "a", "1"), 1);
    EXPECT_EQ(cnf_add_option(t, "s", "b", "2"), 1);
    EXPECT_EQ(cnf_add_option(t, "s", "a", "3"), 1);  // replaces
    EXPECT_EQ(cnf_add_option(t, "u", "c", "4"), 1);
    EXPECT_EQ(Value(t, "s", "a"), "3");
    EXPECT_NE(cnf_has_section(t, "u"), nullptr);
    EXPECT_NE(cnf_has_option(t, "s", "b"), nullptr);
    // Option b exists in section s, so this shows that the search stays inside the named section.
    EXPECT_EQ(cnf_has_option(t, "u", "b"), nullptr);

    // Refused additions change nothing.
    std::string longValue(kIniOptionValueMax + 1, 'v');
    // Both strings are one character over their limit. A value of exactly kIniOptionValueMax is
    // accepted further down, so the limit itself is still allowed.
    std::string longName(kIniOptionNameMax + 1, 'n');
    const char* refused[][3] = {{nullptr, "x", "1"},
                                {"s", nullptr, "1"},
                                {"s", "x", nullptr},
                                {"", "x", "1"},
                                {"s", "", "1"},
                                {"s", "x", ""},
                                {"s", "x", longValue.c_str()},
                                {"s", longName.c_str(), "1"}};
    for (auto& r : refused) EXPECT_EQ(cnf_add_option(t, r[0], r[1], r[2]), 0);
    EXPECT_EQ(cnf_add_option(nullptr, "s", "x", "1"), 0);
    EXPECT_EQ(cnf_has_section(t, ""), nullptr);
    EXPECT_EQ(cnf_add_option(t, "s", "x", std::string(kIniOptionValueMax, 'v').c_str()), 1);

    EXPECT_EQ(cnf_remove_option(t, "s", "a"), 1);
    // Removing something that is already gone returns 0 and leaves the rest as it was.
    EXPECT_EQ(cnf_remove_option(t, "s", "a"), 0);
    EXPECT_EQ(Value(t, "s", "a"), "<absent>");
    EXPECT_EQ(Value(t, "s", "b"), "2");
    // The options left in the section, b and the long x, go with it; section u is untouched.
    EXPECT_EQ(cnf_remove_section(t, "s"), 1);
    EXPECT_EQ(cnf_remove_section(t, "s"), 0);
    EXPECT_EQ(cnf_remove_section(t, ""), 0);
    EXPECT_EQ(cnf_remove_section(t, nullptr), 0);
    EXPECT_EQ(Value(t, "s", "b"), "<absent>");
    EXPECT_EQ(Value(t, "u", "c"), "4");
    EXPECT_EQ(cnf_get_value(t, nullptr, "c"), 0);
    EXPECT_EQ(cnf_get_value(t, "u", nullptr), 0);
    EXPECT_EQ(cnf_get_value(nullptr, "u", "c"), 0);

    std::string out = dir_ + "/q.ini";
    ASSERT_EQ(cnf_write_file(t, out.c_str(), nullptr), 1);
    // With s removed, only u is written, and a null header adds no line before it.
    EXPECT_EQ(Read(out), "[u]\nc = 4\n");
    // The directory "missing" does not exist, so the file cannot be opened and the result is 0.
    EXPECT_EQ(cnf_write_file(t, (dir_ + "/missing/dir.ini").c_str(), nullptr), 0);
    EXPECT_EQ(cnf_write_file(nullptr, out.c_str(), nullptr), 0);
    cnf_free(t);
    cnf_free(nullptr);
    print_config(nullptr);
}

TEST_F(IniFiles, MissingFileGivesNull) {
    // A path that names no file gives null, in contrast to a null or empty path, which gives an
    // empty tree.
    EXPECT_EQ(cnf_read_config((dir_ + "/none.ini").c_str(), 0, '='), nullptr);
}

}  // namespace
