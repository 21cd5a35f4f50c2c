// INI files: a line "[name]" opens a section, a line "name<sep>value" sets an option
// of the current section.  A file is read into an IniTree, queried and changed
// there, and written back.  Names are unique within their list and compared exactly.
#pragma once

#include <cstddef>

constexpr int kIniSectionNameMax = 511;  // characters of a section name
constexpr int kIniOptionNameMax = 510;   // characters of an option name
constexpr int kIniOptionValueMax = 512;  // characters of an option value
constexpr int kIniValueBufSize = 534;    // the tree's value buffer
constexpr int kIniReadPiece = 510;       // characters taken by one read of a line

struct IniOption {
    char name[kIniOptionNameMax + 1];
    char value[kIniOptionValueMax + 1];
    IniOption* next;
};

struct IniSection {
    char name[kIniSectionNameMax + 1];
    IniOption* options;  // in the order first added
    IniSection* next;
};

struct IniTree {
    char comment;  // 0: none
    char separator;
    char value[kIniValueBufSize];  // the text found by the last successful cnf_get_value
    IniSection* sections;          // in the order first added
};

// A new tree read from the file; an empty tree for a null or empty path; null when
// the file cannot be opened or memory runs out.
IniTree* cnf_read_config(const char* path, char comment, char separator);
// 1 stored; 0 for a null argument, an empty or over-long text, or no memory.
int cnf_add_option(IniTree* tree, const char* section, const char* name, const char* value);
// 1 and the value in tree->value; 0 when the section or the option is absent.
int cnf_get_value(IniTree* tree, const char* section, const char* name);
IniSection* cnf_has_section(const IniTree* tree, const char* section);
IniOption* cnf_has_option(const IniTree* tree, const char* section, const char* name);
int cnf_remove_option(IniTree* tree, const char* section, const char* name);  // 1 removed, 0 absent
int cnf_remove_section(IniTree* tree, const char* section);                   // 1 removed, 0 absent
// 1 written, 0 when the file cannot be opened for writing.  A non-empty header is
// written first as a comment line, unless the tree has no comment character.
int cnf_write_file(const IniTree* tree, const char* path, const char* header);
void print_config(const IniTree* tree);  // the same lines through trace, level 1
void cnf_free(IniTree* tree);
